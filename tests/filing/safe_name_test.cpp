// isSafeRelativeName: which built names are refused, and the ordinary names
// that look like them and stay accepted.
#include <gtest/gtest.h>

#include <string>

#include "filing/safe_name.h"

namespace {

// Each row pairs a label, printed with any failed expectation, with the name under test. The name
// is a std::string so that a row can carry an embedded NUL, as the last refused row does with its
// three-byte string.
struct NameRow {
    const char* name;
    std::string relativeName;
};

// The names refused here fall into three groups. Some have a component made only of dots and
// spaces. Some name a device in any spelling. The rest contain a colon or a control character.
// Both '\\' and '/' count as separators.
TEST(SafeName, RefusesNamesThatLeaveTheRootOrNameNoFile)
{
    // Device names are refused regardless of case and of what follows them: an extension, two
    // extensions, trailing dots or spaces, or spaces before the extension. Digit variants count
    // too, from 0 to 9 and in the superscript forms, both single-byte and UTF-8. A colon is
    // refused anywhere, including a drive-like start.
    const NameRow refused[] = {
        {"parent", ".."},
        {"climbing twice", "..\\..\\somewhere"},
        {"parent in the middle", "a\\..\\b"},
        {"current folder first", ".\\x"},
        {"current folder last", "a\\."},
        {"three dots", "a\\...\\b"},
        {"dots and a trailing space", "a\\.. \\b"},
        {"slashes climb too", "a/../b"},
        {"leading parent with slash", "../x"},
        {"space and dot", " .\\x"},
        {"dot space dot", "x\\. ."},
        {"parent last", "x\\.."},
        {"parent then separator", "..\\"},
        {"separator then parent", "\\.."},
        {"a lone space", "x\\ "},

        {"NUL as the file", "PAT\\NUL"},
        {"NUL as a folder", "NUL\\1.2.3.dcm"},
        {"lower case with extension", "20261211\\nul.dcm"},
        {"mixed case with extension", "Con.txt"},
        {"two extensions", "x\\con.tar.gz"},
        {"trailing space", "COM1 \\x.dcm"},
        {"trailing dots", "x\\PRN..\\y"},
        {"trailing dots and spaces", "aux. .\\y"},
        {"spaces before the extension", "x\\NUL .dcm"},
        {"extension with trailing dot", "x\\lpt1.dcm."},
        {"behind a slash", "x/AUX/y"},
        {"COM0", "COM0"},
        {"COM9", "x\\com9.dcm"},
        {"LPT0", "LPT0\\x"},
        {"LPT9", "x\\Lpt9"},
        {"COM superscript one, one byte", "x\\COM\xB9"},
        {"COM superscript two, one byte, extension", "x\\com\xB2.dcm"},
        {"LPT superscript three, one byte", "LPT\xB3\\x"},
        {"COM superscript one, UTF-8", "x\\COM\xC2\xB9"},
        {"LPT superscript two, UTF-8, extension", "lpt\xC2\xB2.dcm"},
        {"COM superscript three, UTF-8, trailing space", "com\xC2\xB3 \\x"},
        {"CONIN$", "x\\CONIN$"},
        {"conout$ with extension", "conout$.dcm\\x"},

        {"colon in a file name", "PAT\\a:b.dcm"},
        {"colon as a stream name", "PAT:x.dcm"},
        {"colon alone", "x\\:"},
        {"drive-like start", "C:\\x"},
        {"tab", "PAT\tID\\x.dcm"},
        {"newline", "a\nb\\x.dcm"},
        {"carriage return at the end", "x.dcm\r"},
        {"0x01", "a\x01"},
        {"0x1F", "a\x1F" "b"},
        {"DEL", "a\x7F"},
        {"embedded NUL", std::string("a\0b", 3)},
    };
    // Each row is checked on its own. A failure names its row, and the loop goes on to the rest.
    for (const NameRow& row : refused)
        EXPECT_FALSE(filing::isSafeRelativeName(row.relativeName)) << row.name;
}

// Each accepted name sits next to a refused case and differs from it in one way. For example,
// "x\\b." is accepted while "a\\." is refused: a dot after other characters is allowed, but a
// component of nothing but dots is not.
TEST(SafeName, AcceptsOrdinaryNames)
{
    // Device names are accepted only as part of a longer stem (CONSOLE, COM10, BACON) or after a
    // dot (file.nul). COM is also accepted with no digit, with a letter, with the UTF-8
    // superscript four, or with a lone UTF-8 lead byte. Empty components from doubled, leading or
    // trailing separators are accepted too.
    const NameRow accepted[] = {
        {"two levels", "a\\b.dcm"},
        {"doubled separator", "a\\\\b"},
        {"leading separator", "\\U.dcm"},
        {"dots inside", "a..b\\c"},
        {"leading dot", ".hidden\\x"},
        {"trailing dot on a name", "x\\b."},
        {"UIDs", "1.2.840\\3"},
        {"trailing separator", "a\\b\\"},
        {"trailing dots on a name", "x.."},
        {"leading dots on a name", "..x"},
        {"dot space letter", "a\\. a\\b"},

        {"CONSOLE", "CONSOLE\\x.dcm"},
        {"NULL", "NULL\\x.dcm"},
        {"COM10", "COM10.dcm"},
        {"LPT10", "x\\LPT10"},
        {"AUX1", "AUX1\\x"},
        {"xCON", "xCON.dcm"},
        {"CON as a suffix of a stem", "x\\BACON.dcm"},
        {"NUL inside", "ANNULUS\\x"},
        {"device name as an extension", "x\\file.nul"},
        {"device name after a dot", "x\\a.con.dcm"},
        {"COM without a digit", "COM\\x"},
        {"COM with a letter", "COMA"},
        {"COM superscript four (UTF-8)", "COM\xE2\x81\xB4"},
        {"COM with a lone UTF-8 lead byte", "COM\xC2"},
        {"CONIN without $", "CONIN\\x"},
        {"CONOUT$ with more", "CONOUT$X"},
        {"letters beyond ASCII", "M\xC3\xBCller\\\xE5\xB1\xB1\xE7\x94\xB0"},
        {"space and printable punctuation", "Doe Jane~!@#$%^&()[]{}',;=+"},
    };
    // Together the two lists fix the boundary from both sides: a change to the check that moves it
    // either way turns some row false.
    for (const NameRow& row : accepted)
        EXPECT_TRUE(filing::isSafeRelativeName(row.relativeName)) << row.name;
}

} // namespace
