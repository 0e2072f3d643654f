// File functions on the real file system: Windows error codes, the
// read-only attribute (also for root), replace and no-replace moves, moves
// across file systems (the temporary folder to /dev/shm), and the
// CreateDirectoryA observer. Scratch folders live under the temporary folder
// that the environment names (TMPDIR).
#include <platform/testing.h>
#include <windows.h>
#include <platform/windows_path.h>

#include "scratch_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Runs CreateDirectoryA, DeleteFileA, MoveFileA and MoveFileExA against real folders and checks
// both their results and the Windows codes that GetLastError reports. Each FilesTest gets a fresh
// mkdtemp folder holding a writable file, a mode 0444 file and a folder with one file;
// makeScratchFolder answers an empty string when mkdtemp fails, which SetUp turns into a failed
// assertion. The at helper converts relative paths to the Windows form the platform takes. Failure
// rows run in order on one shared folder and must leave its contents untouched.
// CrossDeviceMoveTest adds a second folder under /dev/shm and skips itself when both folders are
// on one device.
std::string makeScratchFolder(const fs::path& under)
{
    std::string folderTemplate = (under / "files-test-XXXXXX").string();
    return mkdtemp(folderTemplate.data()) ? folderTemplate : std::string();
}

// Sets the mode with chmod after writing, so the umask cannot change the 0444 or 0640 that tests
// rely on. trunc makes rewriting an existing file replace its content.
void writeFile(const std::string& path, const std::string& content, mode_t mode = 0644)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    chmod(path.c_str(), mode);
}

// A scratch folder holding "file" (writable), "readonly" (mode 0444) and
// "folder" (holding "inner"). Paths given to the platform are Windows form.
class FilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = makeScratchFolder(fs::temp_directory_path());
        ASSERT_FALSE(root.empty());
        writeFile(root + "/file", "file content");
        writeFile(root + "/readonly", "read-only content", 0444);
        fs::create_directory(root + "/folder");
        writeFile(root + "/folder/inner", "inner content");
    }
    void TearDown() override
    {
        // Removes any observer a test installed before deleting the folder, so a test that fails
        // midway cannot leave its hook for the next one.
        PlatformObserveCreateDirectory(nullptr, nullptr);
        fs::remove_all(root);
    }

public: // for the rows of a table, which are not members
    // Returns the Windows-form path of a scratch entry. It is public because the row lambdas get a
    // const FilesTest& instead of capturing this.
    std::string at(const std::string& relative) const { return platform::toWindowsForm(root + "/" + relative); }

    std::string root;
};

} // namespace

TEST_F(FilesTest, FailuresSetWindowsCodes)
{
    struct Row {
        const char* name;
        // A plain function pointer, so the lambdas capture nothing and receive the fixture as an
        // argument.
        BOOL (*call)(const FilesTest& t);
        DWORD code;
    };
    const Row rows[] = {
        {"create over a folder", [](const FilesTest& t) { return CreateDirectoryA(t.at("folder").c_str(), nullptr); },
         ERROR_ALREADY_EXISTS},
        {"create over a file", [](const FilesTest& t) { return CreateDirectoryA(t.at("file").c_str(), nullptr); },
         ERROR_ALREADY_EXISTS},
        {"create in a missing folder",
         [](const FilesTest& t) { return CreateDirectoryA(t.at("missing/new").c_str(), nullptr); },
         ERROR_PATH_NOT_FOUND},
        {"create empty text", [](const FilesTest&) { return CreateDirectoryA("", nullptr); }, ERROR_PATH_NOT_FOUND},
        {"create too long a name",
         [](const FilesTest& t) { return CreateDirectoryA(t.at(std::string(300, 'n')).c_str(), nullptr); },
         ERROR_FILENAME_EXCED_RANGE},
        {"delete missing file", [](const FilesTest& t) { return DeleteFileA(t.at("missing").c_str()); },
         ERROR_FILE_NOT_FOUND},
        {"delete in a missing folder", [](const FilesTest& t) { return DeleteFileA(t.at("missing/x").c_str()); },
         ERROR_PATH_NOT_FOUND},
        {"delete through a file", [](const FilesTest& t) { return DeleteFileA(t.at("file/x").c_str()); },
         ERROR_PATH_NOT_FOUND},
        {"delete a folder", [](const FilesTest& t) { return DeleteFileA(t.at("folder").c_str()); },
         ERROR_ACCESS_DENIED},
        {"delete a read-only file", [](const FilesTest& t) { return DeleteFileA(t.at("readonly").c_str()); },
         ERROR_ACCESS_DENIED},
        {"move missing source",
         [](const FilesTest& t) { return MoveFileExA(t.at("missing").c_str(), t.at("new").c_str(), 0); },
         ERROR_FILE_NOT_FOUND},
        {"move from a missing folder",
         [](const FilesTest& t) { return MoveFileExA(t.at("missing/x").c_str(), t.at("new").c_str(), 0); },
         ERROR_PATH_NOT_FOUND},
        {"move into a missing folder",
         [](const FilesTest& t) { return MoveFileExA(t.at("file").c_str(), t.at("missing/new").c_str(), 0); },
         ERROR_PATH_NOT_FOUND},
        {"move onto a file", [](const FilesTest& t) { return MoveFileA(t.at("file").c_str(), t.at("readonly").c_str()); },
         ERROR_ALREADY_EXISTS},
        {"move onto a folder",
         [](const FilesTest& t) { return MoveFileExA(t.at("file").c_str(), t.at("folder").c_str(), 0); },
         ERROR_ALREADY_EXISTS},
        {"move a folder onto a folder",
         [](const FilesTest& t) {
             // An empty source folder, so the failure can only come from the existing target.
             fs::create_directory(t.root + "/empty");
             return MoveFileExA(t.at("empty").c_str(), t.at("folder").c_str(), 0);
         },
         ERROR_ALREADY_EXISTS},
        {"replace a folder",
         [](const FilesTest& t) {
             // Even with replace allowed, a folder target is refused with ERROR_ACCESS_DENIED
             // rather than overwritten.
             return MoveFileExA(t.at("file").c_str(), t.at("folder").c_str(), MOVEFILE_REPLACE_EXISTING);
         },
         ERROR_ACCESS_DENIED},
        {"replace a read-only file",
         [](const FilesTest& t) {
             // A read-only target is refused even with replace allowed.
             return MoveFileExA(t.at("file").c_str(), t.at("readonly").c_str(), MOVEFILE_REPLACE_EXISTING);
         },
         ERROR_ACCESS_DENIED},
        {"replace with a folder",
         [](const FilesTest& t) {
             return MoveFileExA(t.at("folder").c_str(), t.at("file").c_str(), MOVEFILE_REPLACE_EXISTING);
         },
         ERROR_ACCESS_DENIED},
        {"unknown move flag",
         [](const FilesTest& t) { return MoveFileExA(t.at("file").c_str(), t.at("new").c_str(), 0x4); },
         ERROR_INVALID_PARAMETER},
    };
    for (const Row& row : rows) {
        // Cleared before each row, so the code checked is the one this call set.
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(row.call(*this)) << row.name;
        EXPECT_EQ(GetLastError(), row.code) << row.name;
    }
    // Later rows reuse the same files, so every failed call must have left them as they were.
    EXPECT_EQ(readFile(root + "/file"), "file content") << "failed moves leave the source";
    EXPECT_EQ(readFile(root + "/readonly"), "read-only content") << "failed moves leave the target";
    EXPECT_EQ(readFile(root + "/folder/inner"), "inner content");
}

TEST_F(FilesTest, SuccessesActAndLeaveTheLastError)
{
    // A successful call must not touch the last error, so a marker value is set first and checked
    // at the end.
    SetLastError(1234);
    EXPECT_TRUE(CreateDirectoryA(at("made").c_str(), nullptr));
    // Doubled and trailing separators are accepted, and the call creates made/nested.
    EXPECT_TRUE(CreateDirectoryA((at("made") + "\\\\nested\\").c_str(), nullptr)) << "doubled and trailing '\\'";
    EXPECT_TRUE(fs::is_directory(root + "/made/nested"));

    EXPECT_TRUE(MoveFileExA(at("file").c_str(), at("made/moved").c_str(), 0));
    EXPECT_EQ(readFile(root + "/made/moved"), "file content");
    EXPECT_FALSE(fs::exists(root + "/file"));

    writeFile(root + "/newer", "newer content");
    // Replacing an existing target succeeds, and MOVEFILE_WRITE_THROUGH is accepted alongside the
    // replace flag.
    EXPECT_TRUE(MoveFileExA(at("newer").c_str(), at("made/moved").c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
    EXPECT_EQ(readFile(root + "/made/moved"), "newer content");

    // Folders can be renamed, and their contents move with them.
    EXPECT_TRUE(MoveFileA(at("folder").c_str(), at("renamed").c_str()));
    EXPECT_EQ(readFile(root + "/renamed/inner"), "inner content");

    EXPECT_TRUE(DeleteFileA(at("made/moved").c_str()));
    EXPECT_FALSE(fs::exists(root + "/made/moved"));
    EXPECT_EQ(GetLastError(), 1234u);
}

TEST_F(FilesTest, CreateDirectoryObserverSeesTheArgumentAndMayVeto)
{
    struct Seen {
        std::vector<std::string> paths;
        BOOL answer = TRUE;
    } seen;
    // The observer gets the path exactly as passed, in Windows form, and its answer decides
    // whether the folder is made.
    PlatformObserveCreateDirectory(
        [](const char* path, void* context) {
            Seen* s = static_cast<Seen*>(context);
            s->paths.push_back(path ? path : "(null)");
            return s->answer;
        },
        &seen);

    const std::string allowed = at("allowed");
    EXPECT_TRUE(CreateDirectoryA(allowed.c_str(), nullptr));
    EXPECT_TRUE(fs::is_directory(root + "/allowed"));
    // A FALSE answer vetoes the call: nothing is created and the last error is
    // ERROR_ACCESS_DENIED.
    seen.answer = FALSE;
    SetLastError(ERROR_SUCCESS);
    const std::string vetoed = at("vetoed");
    EXPECT_FALSE(CreateDirectoryA(vetoed.c_str(), nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(fs::exists(root + "/vetoed"));

    PlatformObserveCreateDirectory(nullptr, nullptr);
    EXPECT_TRUE(CreateDirectoryA(at("unobserved").c_str(), nullptr));
    // Only the two observed calls were recorded; after removal the observer is no longer called.
    EXPECT_EQ(seen.paths, (std::vector<std::string>{allowed, vetoed}));
}

// Across file systems: a scratch folder under the temporary folder and one
// under /dev/shm.
class CrossDeviceMoveTest : public FilesTest {
protected:
    void SetUp() override
    {
        FilesTest::SetUp();
        struct stat tmp, shm;
        // Compares the device numbers of the scratch folder and /dev/shm. If either stat fails or
        // both share a device, there is no cross-device move to test, so the test is skipped
        // rather than failed.
        if (stat(root.c_str(), &tmp) != 0 || stat("/dev/shm", &shm) != 0 || tmp.st_dev == shm.st_dev)
            GTEST_SKIP() << root << " and /dev/shm are not on different file systems here";
        other = makeScratchFolder("/dev/shm");
        ASSERT_FALSE(other.empty());
    }
    void TearDown() override
    {
        // Still empty when SetUp skipped before making the second folder.
        if (!other.empty())
            fs::remove_all(other);
        FilesTest::TearDown();
    }

    std::string there(const std::string& relative) const { return platform::toWindowsForm(other + "/" + relative); }

    std::string other;
};

TEST_F(CrossDeviceMoveTest, CopiesWholeFilesAndLeavesNoTrace)
{
    // A 300000-byte file with mode 0640, to check that the whole content and the permissions
    // arrive on the other device.
    writeFile(root + "/image.dcm", std::string(300000, 'p'), 0640);
    // Plain MoveFileA succeeds across devices without the caller passing MOVEFILE_COPY_ALLOWED.
    ASSERT_TRUE(MoveFileA(at("image.dcm").c_str(), there("image.dcm").c_str()));
    EXPECT_EQ(readFile(other + "/image.dcm"), std::string(300000, 'p'));
    EXPECT_EQ(fs::status(other + "/image.dcm").permissions(), fs::perms(0640));
    EXPECT_FALSE(fs::exists(root + "/image.dcm"));

    writeFile(root + "/second", "second content");
    writeFile(other + "/kept", "kept content");
    SetLastError(ERROR_SUCCESS);
    // Without the replace flag, an existing target is refused, and both files stay as they were.
    EXPECT_FALSE(MoveFileA(at("second").c_str(), there("kept").c_str()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(readFile(other + "/kept"), "kept content");
    EXPECT_EQ(readFile(root + "/second"), "second content");

    ASSERT_TRUE(MoveFileExA(at("second").c_str(), there("kept").c_str(),
                            MOVEFILE_COPY_ALLOWED | MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(readFile(other + "/kept"), "second content");
    EXPECT_FALSE(fs::exists(root + "/second"));
    // Only the two expected names are present, so the copy left no partly written temporary file
    // beside its target.
    EXPECT_EQ(namesIn(other), (std::vector<std::string>{"image.dcm", "kept"})) << "no temporary file left";
}

TEST_F(CrossDeviceMoveTest, RefusesWhatCannotBeCopied)
{
    struct Row {
        const char* name;
        const char* source;
        const char* target;
        DWORD flags;
        DWORD code;
    };
    // MoveFileExA cannot cross devices without MOVEFILE_COPY_ALLOWED, and folders cannot be moved
    // across even with it.
    const Row rows[] = {
        {"copying not allowed", "file", "file", 0, ERROR_NOT_SAME_DEVICE},
        {"a folder", "folder", "folder", MOVEFILE_COPY_ALLOWED, ERROR_NOT_SAME_DEVICE},
        {"into a missing folder", "file", "missing/file", MOVEFILE_COPY_ALLOWED, ERROR_PATH_NOT_FOUND},
        {"onto a read-only file", "file", "readonly", MOVEFILE_COPY_ALLOWED | MOVEFILE_REPLACE_EXISTING,
         ERROR_ACCESS_DENIED},
    };
    // A read-only target on the far side for the last row.
    writeFile(other + "/readonly", "theirs", 0444);
    for (const Row& row : rows) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(MoveFileExA(at(row.source).c_str(), there(row.target).c_str(), row.flags)) << row.name;
        EXPECT_EQ(GetLastError(), row.code) << row.name;
    }
    EXPECT_EQ(readFile(root + "/file"), "file content");
    EXPECT_EQ(readFile(other + "/readonly"), "theirs");
    // The refused moves left nothing on the far side except the read-only file written above.
    EXPECT_EQ(namesIn(other), std::vector<std::string>{"readonly"}) << "no temporary file left";
}
