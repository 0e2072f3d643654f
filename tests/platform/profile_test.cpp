// Profile files on disk: GetPrivateProfileStringA's parsing rules, buffer
// cuts and enumerations, GetPrivateProfileIntA's number reading, and reading
// afresh at every call.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Each test gets a fresh temporary folder holding at most one file, settings.ini, which the test
// writes through its slash path and reads back only through the Windows-form name kept in
// windowsFileName.
class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the trailing XXXXXX in place, so the template has to be a writable
        // buffer, which data() of a non-const std::string provides.
        std::string folderTemplate = (std::filesystem::temp_directory_path() / "profile-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(folderTemplate.data()), nullptr);
        folder = folderTemplate;
        // The tests expect this backslash name to reach the same file that write() creates under
        // folder with a slash; the profile calls are handed only this form.
        windowsFileName = folder + "\\settings.ini";
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // The trunc flag replaces the whole file, so each table row starts from its own text alone;
    // the temporary ofstream is flushed and closed at the end of the statement, before the next
    // read.
    void write(const std::string& text)
    {
        std::ofstream(folder + "/settings.ini", std::ios::binary | std::ios::trunc) << text;
    }

    // The default size of 256 is larger than every value in the tables, so no read through this
    // helper is cut short by the buffer.
    std::string readString(const char* section, const char* key, const char* fallback, DWORD size = 256)
    {
        std::string buffer(size, '#');
        DWORD count =
            GetPrivateProfileStringA(section, key, fallback, buffer.data(), size, windowsFileName.c_str());
        // The result is cut at the returned count, not at a NUL, so bytes the call did not count
        // never reach the comparison; for "k=a\0b" the count is 1 and the answer is "a".
        return buffer.substr(0, count);
    }

    std::string folder;
    std::string windowsFileName; // in Windows form, as the module passes it
};

} // namespace

TEST_F(ProfileTest, StringReadsFollowWindowsRules)
{
    // text is a std::string rather than a C string so that a row can carry NUL bytes inside the
    // file's content.
    struct Row {
        const char* name;
        std::string text;
        const char* section;
        const char* key;
        const char* fallback;
        const char* expected;
    };
    // Rows with embedded NULs give their byte length explicitly: "[S]\nk=a\0b\nm=w\n" is
    // 3+1+3+1+1+1+3+1 = 14 bytes, and a bare literal would stop at the first NUL.
    const Row rows[] = {
        {"plain", "[Storage]\nFolder=D:\\images\n", "Storage", "Folder", "none", "D:\\images"},
        {"names ignore case", "[sToRaGe]\nfOlDeR=x\n", "STORAGE", "folder", "none", "x"},
        {"blanks trimmed", "  [ Storage\t]  \n \tFolder \t=  a b \t\n", "Storage", "Folder", "none", "a b"},
        {"requested names trimmed", "[Storage]\nFolder=x\n", " Storage ", "\tFolder ", "none", "x"},
        {"double quotes stripped", "[S]\nk=\" padded \"\n", "S", "k", "none", " padded "},
        {"single quotes stripped", "[S]\nk='v'\n", "S", "k", "none", "v"},
        {"one pair only", "[S]\nk=\"\"v\"\"\n", "S", "k", "none", "\"v\""},
        {"unmatched quotes kept", "[S]\nk=\"v'\n", "S", "k", "none", "\"v'"},
        {"lone quote kept", "[S]\nk=\"\n", "S", "k", "none", "\""},
        {"equals in value", "[S]\nk=a=b\n", "S", "k", "none", "a=b"},
        {"comment line", "[S]\n;k=commented\n  ; k=too\nk=live\n", "S", "k", "none", "live"},
        {"no inline comments", "[S]\nk=v ; tail\n", "S", "k", "none", "v ; tail"},
        {"line without equals has no value", "[S]\n k \n", "S", "k", "none", "none"},
        {"line without equals hides later lines of its key", "[S]\nk\nk=v\n", "S", "k", "none", "none"},
        {"line without equals is no key of another name", "[S]\nkey\nk=v\n", "S", "k", "none", "v"},
        {"keys before any section ignored", "k=outside\n[S]\n", "S", "k", "none", "none"},
        {"first key wins", "[S]\nk=first\nK=second\n", "S", "k", "none", "first"},
        {"first section wins", "[S]\nk=first\n[T]\n[s]\nk=second\n", "S", "k", "none", "first"},
        {"repeated section not merged", "[S]\na=1\n[s]\nk=late\n", "S", "k", "none", "none"},
        {"CRLF", "[S]\r\nk=v\r\nm=w\r\n", "S", "k", "none", "v"},
        {"CR alone ends a line", "[S]\rk=v\rm=w\r", "S", "m", "none", "w"},
        {"a NUL ends the line's text", std::string("[S]\nk=a\0b\nm=w\n", 14), "S", "k", "none", "a"},
        {"lines after a NUL are read", std::string("[S]\nk=a\0b\nm=w\n", 14), "S", "m", "none", "w"},
        {"UTF-16 little-endian with its mark, answered in UTF-8",
         std::string("\xFF\xFE[\0S\0]\0\r\0\n\0k\0=\0\xE9\0\x3D\xD8\x00\xDE\n\0", 24), "S", "k", "none",
         "\xC3\xA9\xF0\x9F\x98\x80"},
        {"UTF-16 big-endian with its mark", std::string("\xFE\xFF\0[\0S\0]\0\n\0k\0=\0v\0\n", 18), "S", "k",
         "none", "v"},
        {"BOM", "\xEF\xBB\xBF[S]\nk=v\n", "S", "k", "none", "v"},
        {"bytes kept", "[S]\nk=caf\xC3\xA9\xFF\n", "S", "k", "none", "caf\xC3\xA9\xFF"},
        {"no final line end", "[S]\nk=v", "S", "k", "none", "v"},
        {"empty value", "[S]\nk=\n", "S", "k", "none", ""},
        {"empty quoted value", "[S]\nk=\"\"\n", "S", "k", "none", ""},
        {"absent key", "[S]\nother=v\n", "S", "k", "fallback", "fallback"},
        {"absent section", "[T]\nk=v\n", "S", "k", "fallback", "fallback"},
        {"null default", "[T]\n", "S", "k", nullptr, ""},
        {"default loses trailing spaces", "[T]\n", "S", "k", " pad  ", " pad"},
        {"key in the next section", "[S]\n[T]\nk=v\n", "S", "k", "none", "none"},
    };
    // All rows share one file, rewritten before each read, so no row sees text left over from the
    // one before it.
    for (const Row& row : rows) {
        write(row.text);
        EXPECT_EQ(readString(row.section, row.key, row.fallback), row.expected) << row.name;
    }
}

// Nothing is written here, so settings.ini does not exist and every read falls back to its
// default.
TEST_F(ProfileTest, AbsentFileGivesTheDefault)
{
    EXPECT_EQ(readString("S", "k", "fallback"), "fallback");
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(GetPrivateProfileIntA("S", "k", 7, windowsFileName.c_str()), 7u);

    char buffer[16];
    // The last error is cleared first so that the check below sees the value set by this call with
    // a null file name, not one left over from earlier.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(GetPrivateProfileStringA("S", "k", "d", buffer, sizeof buffer, nullptr), 1u);
    EXPECT_STREQ(buffer, "d");
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

// The returned count never includes the terminating NUL. With size 4 the buffer holds "abc" and a
// NUL, and the call returns 3; size 7 fits all 6 characters and a NUL.
TEST_F(ProfileTest, LongValuesAreCutToTheBuffer)
{
    write("[S]\nk=abcdef\n");
    char buffer[8];
    // Prefilling with '#' makes any byte the call writes visible, which the size-0 check relies
    // on.
    memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(GetPrivateProfileStringA("S", "k", "", buffer, 4, windowsFileName.c_str()), 3u);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(GetPrivateProfileStringA("S", "k", "", buffer, 7, windowsFileName.c_str()), 6u);
    EXPECT_STREQ(buffer, "abcdef");
    buffer[0] = '#';
    EXPECT_EQ(GetPrivateProfileStringA("S", "k", "", buffer, 0, windowsFileName.c_str()), 0u);
    EXPECT_EQ(buffer[0], '#') << "size 0 writes nothing";
}

// A null key lists the keys of a section and a null section lists the section names. "ONE" matches
// "one" without regard to case and is listed once, and the repeated "[alpha]" adds neither a name
// nor its key "three".
TEST_F(ProfileTest, EnumeratesKeysAndSections)
{
    // "bare" has no '=': it is listed nowhere.
    write("[Alpha]\none=1\nbare\nTwo=2\nONE=dup\n[Beta]\n[alpha]\nthree=3\n");
    using namespace std::string_literals;
    struct Row {
        const char* name;
        const char* section; // null: section names
        DWORD size;
        std::string expected; // including the final NUL; the answer is its size - 1
    };
    const Row rows[] = {
        {"keys", "ALPHA", 64, "one\0Two\0\0"s},
        {"sections", nullptr, 64, "Alpha\0Beta\0\0"s},
        {"keys of an empty section", "Beta", 64, "\0"s},
        {"keys of an absent section", "Gamma", 64, "\0"s},
        {"keys exact fit", "Alpha", 9, "one\0Two\0\0"s},
    };
    for (const Row& row : rows) {
        std::string buffer(row.size, '#');
        DWORD count =
            GetPrivateProfileStringA(row.section, nullptr, "dflt", buffer.data(), row.size, windowsFileName.c_str());
        // For a list that fits, only the final NUL is left out of the count: "one\0Two\0\0" is 9
        // bytes and the call returns 8, which is also why size 9 is an exact fit.
        EXPECT_EQ(count, row.expected.size() - 1) << row.name;
        EXPECT_EQ(buffer.substr(0, row.expected.size()), row.expected) << row.name;
    }

    // When the list does not fit, the buffer is filled to its size and ends in two NULs; with size
    // 7 that is "one\0" plus "T" plus "\0\0", and the call returns 5.
    struct Cut {
        const char* name;
        const char* section;
        DWORD size;
        std::string expected; // size characters, ending in two NULs; the answer is size - 2
    };
    const Cut cuts[] = {
        {"keys cut inside a name", "Alpha", 7, "one\0T\0\0"s},
        {"keys one short", "Alpha", 8, "one\0Tw\0\0"s},
        {"sections cut", nullptr, 5, "Alp\0\0"s},
    };
    for (const Cut& cut : cuts) {
        std::string buffer(cut.size, '#');
        DWORD count =
            GetPrivateProfileStringA(cut.section, nullptr, "", buffer.data(), cut.size, windowsFileName.c_str());
        // The whole buffer is compared, so any '#' left in it or any byte past the final NUL would
        // fail the row.
        EXPECT_EQ(count, cut.size - 2) << cut.name;
        EXPECT_EQ(buffer, cut.expected.substr(0, cut.size)) << cut.name;
    }
}

TEST_F(ProfileTest, IntegerReadsFollowWindowsRules)
{
    struct Row {
        const char* name;
        const char* line; // null: no key
        INT fallback;
        INT expected;
    };
    // Some traced rows: "0o78" stops at the 8 and gives 7; 4294967297 is 2^32+1 and wraps to 1;
    // 4294967295 reads as -1 once cast to INT; "0XfF" reads the 0 and stops at the X. A value with
    // no digits gives 0, while an empty value gives the default.
    const Row rows[] = {
        {"decimal", "n=42", 7, 42},
        {"blanks before", "n=  \t42", 7, 42},
        {"plus sign", "n=+42", 7, 42},
        {"minus sign", "n=-5", 7, -5},
        {"hex", "n=0x1F", 7, 31},
        {"upper-case prefix is no prefix", "n=0XfF", 7, 0},
        {"octal", "n=0o17", 7, 15},
        {"binary", "n=0b101", 7, 5},
        {"negative binary", "n=-0b1", 7, -1},
        {"digits beyond the base stop", "n=0o78", 7, 7},
        {"upper-case hex digits", "n=0xfF", 7, 255},
        {"negative hex", "n=-0x10", 7, -16},
        {"stops at other characters", "n=12abc", 7, 12},
        {"decimal stops at hex digits", "n=12ab", 7, 12},
        {"no digits", "n=abc", 7, 0},
        {"sign only", "n=-", 7, 0},
        {"quoted", "n=\"15\"", 7, 15},
        {"empty value", "n=", 7, 7},
        {"absent key", nullptr, 7, 7},
        {"negative default", nullptr, -3, -3},
        {"wraps past 32 bits", "n=4294967297", 7, 1},
        {"large unsigned", "n=4294967295", 7, -1},
    };
    for (const Row& row : rows) {
        // A row without a line writes other=1 instead, so section S exists but key n is absent.
        write(std::string("[S]\n") + (row.line ? row.line : "other=1") + "\n");
        UINT value = GetPrivateProfileIntA("S", "n", row.fallback, windowsFileName.c_str());
        // The function returns a UINT, so the value is cast to INT before negative results can be
        // compared.
        EXPECT_EQ(static_cast<INT>(value), row.expected) << row.name;
    }
}

// Each call reads the file again: an edit shows at once, and once the file is removed the default
// comes back.
TEST_F(ProfileTest, EditsShowAtTheNextRead)
{
    write("[S]\nk=before\n");
    EXPECT_EQ(readString("S", "k", ""), "before");
    write("[S]\nk=after\n");
    EXPECT_EQ(readString("S", "k", ""), "after");
    std::filesystem::remove(folder + "/settings.ini");
    EXPECT_EQ(readString("S", "k", "gone"), "gone");
}
