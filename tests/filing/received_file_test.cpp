// fileReceivedFile on a real temporary file system: where the received file
// ends up on every path, and that hostile names and failed replacements lose
// nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "filing/name_refusal.h"
#include "filing/received_file.h"
#include "temp_dir.h"
#include "test_platform.h"
#include "win32/file_name_limits.h"

namespace {

namespace fs = std::filesystem;

class ReceivedFile : public ::testing::Test {
protected:
    ReceivedFile() : root_(folder_.path() / "root"), incoming_(folder_.path() / "incoming")
    {
        fs::create_directories(root_);
        fs::create_directories(incoming_);
    }

    // A received file with `content` in the incoming folder; its Windows path.
    std::string receive(const std::string& content, const std::string& name = "rx.dcm")
    {
        writeTextFile(incoming_ / name, content);
        return toWindowsPath((incoming_ / name).string());
    }

    bool file(const std::string& relativeName, const std::string& receivedPath)
    {
        ::testing::internal::CaptureStdout();
        const bool filed = filing::fileReceivedFile(toWindowsPath(root_.string()), relativeName, receivedPath);
        log_ = ::testing::internal::GetCapturedStdout();
        return filed;
    }

    bool rootIsEmpty() const { return fs::is_empty(root_); }

    TempDir folder_;
    fs::path root_;
    fs::path incoming_;
    std::string log_;
};

TEST_F(ReceivedFile, MovesIntoItsFoldersUnderTheRoot)
{
    const struct {
        const char* name;
        std::string relativeName;
        fs::path expected;  // under the root
    } rows[] = {
        {"three levels", "1.2\\3.4\\5.6.dcm", "1.2/3.4/5.6.dcm"},
        {"no backslash: straight into the root", "flat.dcm", "flat.dcm"},
        {"doubled backslashes", "a\\\\b.dcm", "a/b.dcm"},
        {"leading backslash", "\\lead.dcm", "lead.dcm"},
        {"multi-valued value made a level", "A\\B .dcm", "A/B .dcm"},
    };
    for (const auto& row : rows) {
        const std::string received = receive(row.name);
        EXPECT_TRUE(file(row.relativeName, received)) << row.name;
        EXPECT_EQ(readTextFile(root_ / row.expected), row.name) << row.name;
        EXPECT_FALSE(fs::exists(incoming_ / "rx.dcm")) << row.name << ": a move, not a copy";
        EXPECT_EQ(log_, "") << row.name;
    }
}

TEST_F(ReceivedFile, ReplacesAFileOfTheSameName)
{
    EXPECT_TRUE(file("same.dcm", receive("first")));
    EXPECT_TRUE(file("same.dcm", receive("second")));
    EXPECT_EQ(readTextFile(root_ / "same.dcm"), "second");
}

TEST_F(ReceivedFile, AnEmptyNameLeavesTheReceivedFileInPlace)
{
    const std::string received = receive("keep");
    EXPECT_FALSE(file("", received));
    EXPECT_EQ(readTextFile(incoming_ / "rx.dcm"), "keep");
    EXPECT_TRUE(rootIsEmpty());
    EXPECT_EQ(log_, "");
}

TEST_F(ReceivedFile, HostileNamesAreRefusedAndLoseNothing)
{
    const char* hostile[] = {
        "..\\..\\somewhere\\x.dcm", "..\\x.dcm", "a\\..\\..\\x.dcm", ".\\x.dcm", "a\\...\\x.dcm", "a\\.. \\x.dcm",
        "a/../../x.dcm",
        // Device names, a stream and control characters.
        "NUL\\x.dcm", "x\\con.dcm", "COM1 \\x.dcm", "x\\a:b.dcm", "PAT\tID\\x.dcm", "somewhere\n\\x.dcm",
    };
    for (const char* name : hostile) {
        const std::string received = receive(name);
        EXPECT_FALSE(file(name, received)) << name;
        EXPECT_EQ(log_, "Unsafe file name in storeReceivedFile\n") << name;
        EXPECT_EQ(readTextFile(incoming_ / "rx.dcm"), name) << name << ": the received file stays";
        EXPECT_TRUE(rootIsEmpty()) << name << ": nothing created";
        EXPECT_FALSE(fs::exists(folder_.path() / "somewhere")) << name;
        EXPECT_FALSE(fs::exists(folder_.path() / "x.dcm")) << name;
    }
}

TEST_F(ReceivedFile, RefusesANameNoFileSystemTakesAndKeepsTheReceivedFile)
{
    const std::string unit = win32::kLengthUnit;
    const std::string slashLine = "Unusable file name in storeReceivedFile: a '/' in a folder or file name\n";
    const std::string nameLine = "Unusable file name in storeReceivedFile: a folder or file name longer than " +
                                 std::to_string(win32::kMaxNameLength) + " " + unit + "\n";
    const std::string pathLine = "Unusable file name in storeReceivedFile: a path longer than " +
                                 std::to_string(win32::kMaxPathLength) + " " + unit + "\n";
    // What the relative name may hold before the full path reaches the
    // platform's limit, in ASCII, whose characters are one byte each.
    const size_t room = win32::kMaxPathLength - toWindowsPath(root_.string()).size() - 1;
    // A relative name of `length` characters in folders of 200 at most.
    const auto deepName = [](size_t length) {
        std::string name;
        while (length - name.size() > 200)
            name += std::string(199, 'd') + "\\";
        return name + std::string(length - name.size(), 'f');
    };
    const std::string longestName = std::string(win32::kMaxNameLength - 4, 'n') + ".dcm";

    struct Row {
        std::string name;
        std::string relativeName;
        std::string line; // empty: filed
    };
    std::vector<Row> rows = {
        {"a '/' in a value", "2023/12345\\x.dcm", slashLine},
        {"a '/' ending a value", "CT HEAD/\\x.dcm", slashLine},
        {"a name one too long", std::string(win32::kMaxNameLength - 3, 'n') + ".dcm", nameLine},
        {"a path one too long", deepName(room + 1), pathLine},
        {"a path of the longest length", deepName(room), ""},
    };
    if (room >= longestName.size()) // not on Windows, whose path limit leaves less room than that
        rows.push_back({"a name of the longest length", longestName, ""});
    for (const Row& row : rows) {
        fs::remove_all(root_);
        fs::create_directories(root_);
        const std::string received = receive(row.name);
        const bool filed = file(row.relativeName, received);
        EXPECT_EQ(log_, row.line) << row.name;
        EXPECT_EQ(filed, row.line.empty()) << row.name;
        if (row.line.empty()) {
            EXPECT_FALSE(fs::exists(incoming_ / "rx.dcm")) << row.name;
            continue;
        }
        EXPECT_EQ(readTextFile(incoming_ / "rx.dcm"), row.name) << row.name << ": the received file stays";
        EXPECT_TRUE(rootIsEmpty()) << row.name << ": nothing created";
    }
}

TEST(NameRefusal, CountsLengthsAsThePlatformsFileFunctionsDo)
{
    // 256 bytes in UTF-8, 128 characters in UTF-16 (the test programs' code
    // page is UTF-8 on Windows too): too long for Linux, whose limit is in
    // bytes, not for Windows, whose limit is in characters.
    std::string accented;
    for (int i = 0; i < 128; ++i)
        accented += "\xC3\xA9";
    const std::string relativeName = accented + "\\x.dcm";
    const std::optional<std::string> refusal = filing::nameRefusal(relativeName, "C:\\store\\" + relativeName);
    if (std::string(win32::kLengthUnit) == "characters")
        EXPECT_EQ(refusal, std::nullopt);
    else
        EXPECT_EQ(refusal, "Unusable file name in storeReceivedFile: a folder or file name longer than 255 bytes");
}

TEST_F(ReceivedFile, TheStorageRootIsNotChecked)
{
    // A root that holds a colon and a device name: on Windows the drive's
    // colon is always there; on Linux the folders' own names hold them.
    fs::path root = root_;
    if (toWindowsPath(root_.string()).find(':') == std::string::npos) {
        root = folder_.path() / "NUL" / "store:1";
        fs::create_directories(root);
    }
    const std::string received = receive("x");
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(filing::fileReceivedFile(toWindowsPath(root.string()), "a\\b.dcm", received));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(readTextFile(root / "a" / "b.dcm"), "x");
}

TEST_F(ReceivedFile, AReadOnlyFileAtTheFullPathIsKeptAndTheReceivedFileDeleted)
{
    if (const std::string wine = test_platform::wineVersion(); !wine.empty())
        GTEST_SKIP() << "wine " << wine << " replaces a read-only file; Windows refuses with ERROR_ACCESS_DENIED";
    writeTextFile(root_ / "locked.dcm", "earlier");
    fs::permissions(root_ / "locked.dcm", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const std::string received = receive("later");
    EXPECT_FALSE(file("locked.dcm", received));
    EXPECT_EQ(readTextFile(root_ / "locked.dcm"), "earlier") << "a failed replacement keeps the earlier file";
    EXPECT_FALSE(fs::exists(incoming_ / "rx.dcm"));
}

TEST_F(ReceivedFile, AFolderAtTheFullPathFailsTheMove)
{
    fs::create_directories(root_ / "taken.dcm" / "inner");
    const std::string received = receive("x");
    EXPECT_FALSE(file("taken.dcm", received));
    EXPECT_TRUE(fs::is_directory(root_ / "taken.dcm" / "inner"));
    EXPECT_FALSE(fs::exists(incoming_ / "rx.dcm"));
}

TEST_F(ReceivedFile, AMoveThatFailsDeletesTheReceivedFile)
{
    // A folder that cannot be made: a plain file stands where it would be.
    writeTextFile(root_ / "blocker", "");
    const std::string received = receive("x");
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(filing::fileReceivedFile(toWindowsPath(root_.string()), "blocker\\x.dcm", received));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND)) << "the move's error, for the host to log";
    EXPECT_FALSE(fs::exists(incoming_ / "rx.dcm"));
    EXPECT_EQ(readTextFile(root_ / "blocker"), "");
}

TEST_F(ReceivedFile, AnEmptyStorageRootJoinsWithALeadingBackslash)
{
    // The full path "\<relative name>" is root-relative: name a folder of the
    // test's own through it, from a current folder on the same drive.
    const fs::path previous = fs::current_path();
    fs::current_path(folder_.path());
    const std::string relative = toWindowsPath(root_.relative_path().string()) + "\\empty-root.dcm";
    const std::string received = receive("x");
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(filing::fileReceivedFile("", relative, received));
    ::testing::internal::GetCapturedStdout();
    fs::current_path(previous);
    EXPECT_EQ(readTextFile(root_ / "empty-root.dcm"), "x");
}

TEST_F(ReceivedFile, MovesAcrossFileSystems)
{
    if (!fs::is_directory("/dev/shm"))
        GTEST_SKIP() << "no /dev/shm";
    TempDir other("/dev/shm");
    struct stat a {}, b {};
    stat(root_.string().c_str(), &a);
    stat(other.path().string().c_str(), &b);
    if (a.st_dev == b.st_dev)
        GTEST_SKIP() << "/dev/shm is on the same file system as " << root_;
    writeTextFile(other.path() / "rx.dcm", "across");
    writeTextFile(root_ / "across.dcm", "earlier");
    EXPECT_TRUE(file("across.dcm", toWindowsPath((other.path() / "rx.dcm").string())));
    EXPECT_EQ(readTextFile(root_ / "across.dcm"), "across");
    EXPECT_FALSE(fs::exists(other.path() / "rx.dcm"));
    // No temporary file is left beside the filed one.
    EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
}

} // namespace
