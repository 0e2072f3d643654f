// MOVEFILE_WRITE_THROUGH in the stand-in: a move across file systems (/tmp to
// /dev/shm) has its copy (an unnamed file, or where those are missing a
// hidden temporary one) and the new name's folder synced before the source
// is removed; without the flag, or for a rename within one file system,
// nothing is synced. The test program defines fsync and unlink itself, so the
// platform library's calls reach these recorders before the C library.
#include <platform/testing.h>
#include <platform/windows_path.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The mutex guards both recording and events, so the fixture's start and stop and the recorders
// see the flag and the list change together.
std::mutex eventsMutex;
// The flag is off outside move(), so the fsync and unlink calls made while setting up or cleaning
// up are never recorded.
bool recording = false;
std::vector<std::string> events; // "fsync <path>", "unlink <path>"

void record(const std::string& event)
{
    std::lock_guard<std::mutex> lock(eventsMutex);
    if (recording)
        events.push_back(event);
}

// readlink does not add a terminating NUL, so its returned length alone bounds the string; "?"
// stands in for a descriptor whose link cannot be read.
std::string pathOf(int fd)
{
    char target[PATH_MAX];
    const ssize_t length = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string("?");
}

} // namespace

// A C-linkage fsync defined in the test program is found before the C library's; dlsym with
// RTLD_NEXT looks up the next definition once, and each call is recorded before being passed on,
// so events keep the order of the calls.
extern "C" int fsync(int fd)
{
    static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    record("fsync " + pathOf(fd));
    return real(fd);
}

extern "C" int unlink(const char* path)
{
    static const auto real = reinterpret_cast<int (*)(const char*)>(dlsym(RTLD_NEXT, "unlink"));
    record(std::string("unlink ") + path);
    return real(path);
}

namespace {

namespace fs = std::filesystem;

class WriteThroughTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        struct stat tmp, shm;
        // On a single device a move needs no copy, so the sync order under test would never happen
        // there.
        if (stat("/tmp", &tmp) != 0 || stat("/dev/shm", &shm) != 0 || tmp.st_dev == shm.st_dev)
            GTEST_SKIP() << "/tmp and /dev/shm are not different file systems here";
        std::string hereTemplate = "/tmp/write-through-test-XXXXXX";
        std::string thereTemplate = "/dev/shm/write-through-test-XXXXXX";
        ASSERT_NE(mkdtemp(hereTemplate.data()), nullptr);
        here = hereTemplate;
        ASSERT_NE(mkdtemp(thereTemplate.data()), nullptr);
        there = thereTemplate;
        std::ofstream(here + "/object.dcm", std::ios::binary) << std::string(100000, 'o');
    }
    void TearDown() override
    {
        // Recording is turned off here as well, so a test that stops part way through does not
        // leave the recorders on.
        stopRecording();
        if (!here.empty())
            fs::remove_all(here);
        if (!there.empty())
            fs::remove_all(there);
    }

    // This clears and starts the log under the lock, makes one MoveFileExA call from
    // here/object.dcm in Windows form, and returns only what that call recorded.
    std::vector<std::string> move(const std::string& to, DWORD flags)
    {
        {
            std::lock_guard<std::mutex> lock(eventsMutex);
            events.clear();
            recording = true;
        }
        EXPECT_TRUE(MoveFileExA(platform::toWindowsForm(here + "/object.dcm").c_str(), platform::toWindowsForm(to).c_str(), flags));
        return stopRecording();
    }

    static std::vector<std::string> stopRecording()
    {
        std::lock_guard<std::mutex> lock(eventsMutex);
        recording = false;
        return events;
    }

    std::string here;
    std::string there;
};

TEST_F(WriteThroughTest, AMoveAcrossFileSystemsIsOnDiskBeforeTheSourceGoes)
{
    struct Row {
        const char* name;
        BOOL named;              // PlatformUseNamedTemporaryCopies
        std::string copyPrefix;  // what the copy's descriptor names while it is synced
    };
    const Row rows[] = {
        {"an unnamed file in the new name's folder", FALSE, "fsync " + there + "/#"},
        {"a hidden temporary name (no unnamed files)", TRUE, "fsync " + there + "/.platform-move-"},
    };
    for (const Row& row : rows) {
        // The source is rewritten for each row because the previous row moved it away; the setting
        // is turned back to FALSE right after the move so later rows and tests start from it.
        PlatformUseNamedTemporaryCopies(row.named);
        std::ofstream(here + "/object.dcm", std::ios::binary) << std::string(100000, 'o');
        const std::vector<std::string> seen = move(there + "/object.dcm", MOVEFILE_COPY_ALLOWED |
                                                                              MOVEFILE_REPLACE_EXISTING |
                                                                              MOVEFILE_WRITE_THROUGH);
        PlatformUseNamedTemporaryCopies(FALSE);

        // ASSERT stops the row before seen[0] to seen[2] are read when fewer than three events
        // were recorded. The expected order is the copy synced, then the folder, then the source
        // removed.
        ASSERT_EQ(seen.size(), 3u) << row.name << ": " << ::testing::PrintToString(seen);
        // rfind with a start of 0 checks only whether seen[0] begins with the prefix.
        EXPECT_EQ(seen[0].rfind(row.copyPrefix, 0), 0u) << row.name << ": the copy, before it has the new name: "
                                                        << seen[0];
        EXPECT_EQ(seen[1], "fsync " + there) << row.name << ": the folder, holding the new name";
        EXPECT_EQ(seen[2], "unlink " + here + "/object.dcm") << row.name << ": the source, last";
        EXPECT_EQ(fs::file_size(there + "/object.dcm"), 100000u) << row.name;
    }
}

// Without MOVEFILE_WRITE_THROUGH the cross-device move records only the removal of the source.
TEST_F(WriteThroughTest, NothingIsSyncedWithoutTheFlagOrWithinOneFileSystem)
{
    const std::vector<std::string> across = move(there + "/object.dcm", MOVEFILE_COPY_ALLOWED);
    EXPECT_EQ(across, std::vector<std::string>{"unlink " + here + "/object.dcm"});

    // Moving the file back happens outside move(), so it is not recorded; it only puts the source
    // back for the rename within /tmp, which records neither a sync nor an unlink.
    ASSERT_TRUE(MoveFileExA(platform::toWindowsForm(there + "/object.dcm").c_str(), platform::toWindowsForm(here + "/object.dcm").c_str(),
                            MOVEFILE_COPY_ALLOWED));
    const std::vector<std::string> within =
        move(here + "/renamed.dcm", MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    EXPECT_TRUE(within.empty()) << ::testing::PrintToString(within);
}

} // namespace
