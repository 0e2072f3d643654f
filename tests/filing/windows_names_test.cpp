// What the names that the name check refuses (safe_name.h) do to the file
// functions filing uses, shown under wine, where a device cannot be harmed:
// none of them names an ordinary file. The stand-in has no devices, and on
// Windows itself a move into a device reaches the device (a move into NUL
// with copying allowed empties the file into it and reports success), so the
// cases run under wine only. docs/windows.md says where wine and Windows
// differ.
#include <gtest/gtest.h>

#include <set>

#include "temp_dir.h"
#include "test_platform.h"

namespace {

namespace fs = std::filesystem;

constexpr DWORD kFilingMove = MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED;

std::set<std::string> entriesOf(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

class WindowsNames : public ::testing::Test {
protected:
    void SetUp() override
    {
        wine_ = test_platform::wineVersion();
        if (wine_.empty())
            GTEST_SKIP() << "shown under wine only: the stand-in has no devices, and on Windows a move into a "
                            "device reaches the device";
    }

    std::string wine_;
    TempDir folder_;
};

TEST_F(WindowsNames, AMoveOntoADeviceNameFilesNothing)
{
    const struct {
        const char* name;
        const char* target;
    } rows[] = {
        {"NUL", "NUL"},
        {"NUL with an extension", "nul.dcm"},
        {"CON", "CON"},
        {"CON with an extension", "con.dcm"},
        {"COM1 with a trailing space", "COM1 "},
        {"AUX", "AUX"},
        {"PRN", "PRN"},
        {"LPT1", "LPT1"},
        {"CONIN$", "CONIN$"},
        {"CONOUT$", "CONOUT$"},
        {"a space before the extension", "NUL .dcm"},
        {"a control character", "PAT\tID"},
    };
    writeTextFile(folder_.path() / "received", "object");
    const std::set<std::string> before = entriesOf(folder_.path());
    for (const auto& row : rows) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(MoveFileExA(folder_.windowsPath("received").c_str(), folder_.windowsPath(row.target).c_str(),
                                 kFilingMove))
            << row.name << " (wine " << wine_ << ")";
        EXPECT_NE(GetLastError(), DWORD(ERROR_SUCCESS)) << row.name;
        EXPECT_EQ(readTextFile(folder_.path() / "received"), "object") << row.name << ": the source stays";
        EXPECT_EQ(entriesOf(folder_.path()), before) << row.name << ": no file of that name appears";
    }
}

// The module creates the folders of a name, then moves the file into them.
// A folder named after a device is no folder: its creation makes nothing,
// the move into it fails, and filing would then delete the received file.
TEST_F(WindowsNames, AFolderNamedAfterADeviceHoldsNoFile)
{
    for (const char* device : {"NUL", "con.dcm", "COM1 ", "AUX"}) {
        const std::string folder = folder_.windowsPath(device);
        CreateDirectoryA(folder.c_str(), nullptr);
        EXPECT_EQ(entriesOf(folder_.path()).count(device), 0u) << device << ": no folder made";
        writeTextFile(folder_.path() / "received", "object");
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(MoveFileExA(folder_.windowsPath("received").c_str(), (folder + "\\x.dcm").c_str(), kFilingMove))
            << device;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND)) << device;
    }
}

} // namespace
