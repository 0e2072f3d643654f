// A process killed in the middle of a move across file systems leaves no
// trace of its copy: the new name shows nothing (or its earlier file), no
// hidden partial file stays in the new name's folder, and the source is
// whole. The new name's side is a tmpfs that the test mounts in a mount
// namespace of its own (so it vanishes with the test), under TMPDIR; the
// test is skipped where mounting is not allowed. move_child stops in the
// middle of its copy and says so, and is killed there.
#include <windows.h>

#include "scratch_files.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Runs move_child until it says `copying` (or ends), then kills it. Answers
// what it printed.
std::string runAndKillMidCopy(const fs::path& from, const fs::path& to, DWORD flags)
{
    int out[2];
    if (pipe(out) != 0)
        return "no pipe";
    const std::string child = MOVE_CHILD_PROGRAM;
    const std::string flagText = std::to_string(flags);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execl(child.c_str(), child.c_str(), from.c_str(), to.c_str(), flagText.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string said;
    char buffer[64];
    ssize_t got;
    while (said.find("copying\n") == std::string::npos && (got = read(out[0], buffer, sizeof buffer)) != 0)
        if (got > 0)
            said.append(buffer, static_cast<size_t>(got));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(out[0]);
    return said;
}

class MoveCrashTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string base = (fs::temp_directory_path() / "move-crash-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(base.data()), nullptr);
        scratch = base;
        fs::create_directories(scratch / "incoming");
        fs::create_directories(scratch / "store");
        if (unshare(CLONE_NEWNS) != 0)
            GTEST_SKIP() << "cannot make a mount namespace to mount a tmpfs in (" << std::strerror(errno)
                         << "; needs CAP_SYS_ADMIN)";
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", (scratch / "store").c_str(), "tmpfs", 0, "size=64m") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
        mounted = true;
    }
    void TearDown() override
    {
        if (mounted)
            umount2((scratch / "store").c_str(), MNT_DETACH);
        if (!scratch.empty())
            fs::remove_all(scratch);
    }

    fs::path scratch;
    bool mounted = false;
};

TEST_F(MoveCrashTest, AKillDuringTheCopyLeavesTheSourceWholeAndNothingPartialUnderTheNewName)
{
    struct Row {
        const char* name;
        DWORD flags;
        bool earlierFile;
    };
    const Row rows[] = {
        {"to a new name", MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH, false},
        {"replacing an earlier file",
         MOVEFILE_COPY_ALLOWED | MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH, true},
        {"replacing, without write-through", MOVEFILE_COPY_ALLOWED | MOVEFILE_REPLACE_EXISTING, true},
    };
    std::string object(4 << 20, '\0'); // many pieces of the copy
    for (size_t i = 0; i < object.size(); ++i)
        object[i] = static_cast<char>(i * 7 + i / 4093);
    const fs::path from = scratch / "incoming" / "object.dcm";
    const fs::path to = scratch / "store" / "object.dcm";
    for (const Row& row : rows) {
        std::ofstream(from, std::ios::binary) << object;
        fs::remove(to);
        if (row.earlierFile)
            std::ofstream(to, std::ios::binary) << "the earlier object";

        const std::string said = runAndKillMidCopy(from, to, row.flags);

        ASSERT_NE(said.find("copying"), std::string::npos) << row.name << ": the child did not stop mid-copy: " << said;
        EXPECT_EQ(namesIn(scratch / "store"),
                  row.earlierFile ? std::vector<std::string>{"object.dcm"} : std::vector<std::string>{})
            << row.name << ": nothing but what was there before";
        if (row.earlierFile) {
            EXPECT_EQ(readFile(to), "the earlier object") << row.name;
        }
        EXPECT_TRUE(readFile(from) == object) << row.name << ": the source is whole";
    }
}

} // namespace
