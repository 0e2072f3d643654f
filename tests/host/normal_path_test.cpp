// The normal form in which dicom-host compares the paths the platform's file
// functions report, and a filed file's name under the storage root: paths
// already absolute and normal (taken as they are) and every other kind
// (relative, ".", "..", doubled and trailing separators) give the same text.
#include "module/normal_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(NormalPathTest, AbsoluteNormalPathsStayAndOthersAreMadeSo)
{
    // Relative rows' expectations are built from the directory the test runs in, so they hold
    // wherever it is started.
    const std::string cwd = fs::current_path().native();
    const std::string parent = fs::current_path().parent_path().native();
    struct Row {
        const char* name;
        std::string path;
        std::string expected;
    };
    // "store/../../x" goes from cwd to cwd/store, back to cwd, then up to the parent, giving
    // parent + "/x"; ".." at the root stays at the root, so "/../srv" is "/srv".
    const Row rows[] = {
        {"absolute and normal", "/srv/store/1.2/3.dcm", "/srv/store/1.2/3.dcm"},
        {"names made of dots that are no dot components", "/srv/.a/b..c/...", "/srv/.a/b..c/..."},
        {"doubled separator", "/srv//store///x", "/srv/store/x"},
        {"trailing separator", "/srv/store/", "/srv/store"},
        {"dot component", "/srv/./store/.", "/srv/store"},
        {"dot-dot component", "/srv/in/../store/x/..", "/srv/store"},
        {"dot-dot above the root", "/../srv", "/srv"},
        {"the root", "/", "/"},
        {"relative", "store/x.dcm", cwd + "/store/x.dcm"},
        {"relative with dot-dot", "store/../../x", parent + "/x"},
        {"the current folder", ".", cwd},
    };
    for (const Row& row : rows)
        EXPECT_EQ(host::normalPath(row.path), row.expected) << row.name;
}

TEST(NormalPathTest, AFileUnderTheRootIsNamedRelativeToItInWhateverFormTheRootIsGiven)
{
    // Used to give the relative-root row a file path that is absolute and normal, as relativeUnder
    // expects its file to be.
    const fs::path cwd = fs::current_path();
    struct Row {
        const char* name;
        std::string file; // in normal form
        std::string root;
        std::string expected;
    };
    // "/srv/store2" begins with the text "/srv/store" but not with it as a component, so it is not
    // under the root and comes back whole; the root itself gives ".".
    const Row rows[] = {
        {"normal root", "/srv/store/1.2/3.dcm", "/srv/store", "1.2/3.dcm"},
        {"root with a trailing separator", "/srv/store/1.2/3.dcm", "/srv/store/", "1.2/3.dcm"},
        {"root with a doubled separator and a dot", "/srv/store/1.2/3.dcm", "/srv//./store", "1.2/3.dcm"},
        {"root with dot-dot", "/srv/store/3.dcm", "/srv/in/../store", "3.dcm"},
        {"the file system's root", "/srv/store/3.dcm", "/", "srv/store/3.dcm"},
        {"relative root", (cwd / "store/3.dcm").native(), "store", "3.dcm"},
        {"a root whose name begins the file's folder", "/srv/store2/3.dcm", "/srv/store", "/srv/store2/3.dcm"},
        {"outside the root", "/srv/other/3.dcm", "/srv/store", "/srv/other/3.dcm"},
        {"the root itself", "/srv/store", "/srv/store", "."},
    };
    for (const Row& row : rows)
        EXPECT_EQ(host::relativeUnder(row.file, row.root), row.expected) << row.name;
}

} // namespace
