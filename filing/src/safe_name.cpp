#include "filing/safe_name.h"

#include <algorithm>
#include <array>

namespace filing {

namespace {

constexpr bool isSeparator(char c) { return c == '\\' || c == '/'; }

// A character that no file name may hold on Windows: it would address a
// stream (':') or is a control character. NUL is one too: the file
// functions would end the name there.
constexpr bool isForbiddenCharacter(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte == ':' || byte < 0x20 || byte == 0x7F;
}

enum class CharacterKind : unsigned char { Ordinary, Forbidden, Separator };

// Every byte's kind, so that the pass over a name asks once per character.
constexpr std::array<CharacterKind, 256> kCharacterKinds = [] {
    std::array<CharacterKind, 256> kinds{};
    for (int byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        kinds[static_cast<size_t>(byte)] = isForbiddenCharacter(c) ? CharacterKind::Forbidden
                                           : isSeparator(c)        ? CharacterKind::Separator
                                                                   : CharacterKind::Ordinary;
    }
    return kinds;
}();

bool isDotsAndSpacesOnly(std::string_view component)
{
    return !component.empty() && component.find_first_not_of(". ") == std::string_view::npos;
}

std::string_view withoutTrailing(std::string_view text, std::string_view characters)
{
    const size_t last = text.find_last_not_of(characters);
    return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

bool equalsIgnoringCase(std::string_view text, std::string_view upperCase)
{
    return text.size() == upperCase.size() &&
           std::equal(text.begin(), text.end(), upperCase.begin(), [](char c, char upper) {
               return (c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) == upper;
           });
}

// A digit as the device names take it: 0 to 9, or a superscript 1, 2 or 3
// as one byte (Windows-1252 and its kin) or as its UTF-8 pair.
bool isDeviceDigit(std::string_view text)
{
    if (text.size() == 1)
        return (text[0] >= '0' && text[0] <= '9') || text == "\xB9" || text == "\xB2" || text == "\xB3";
    return text == "\xC2\xB9" || text == "\xC2\xB2" || text == "\xC2\xB3";
}

// The part of a component by which Windows tells a device: without trailing
// dots and spaces, up to its first dot, without the spaces before that dot.
std::string_view deviceStem(std::string_view component)
{
    std::string_view stem = withoutTrailing(component, ". ");
    stem = stem.substr(0, stem.find('.'));
    return withoutTrailing(stem, " ");
}

bool isReservedDeviceName(std::string_view component)
{
    static constexpr std::array<std::string_view, 6> kNames = {"NUL", "CON", "PRN", "AUX", "CONIN$", "CONOUT$"};
    const std::string_view stem = deviceStem(component);
    const auto isStem = [stem](std::string_view name) { return equalsIgnoringCase(stem, name); };
    if (std::any_of(kNames.begin(), kNames.end(), isStem))
        return true;
    if (stem.size() < 4)
        return false;
    const std::string_view port = stem.substr(0, 3);
    return (equalsIgnoringCase(port, "COM") || equalsIgnoringCase(port, "LPT")) && isDeviceDigit(stem.substr(3));
}

bool isSafeComponent(std::string_view component)
{
    return !isDotsAndSpacesOnly(component) && !isReservedDeviceName(component);
}

} // namespace

bool isSafeRelativeName(std::string_view relativeName)
{
    // One pass: each character is looked up once, and each component is
    // checked when its separator (or the end) is reached.
    size_t start = 0;
    for (size_t i = 0; i < relativeName.size(); ++i) {
        const CharacterKind kind = kCharacterKinds[static_cast<unsigned char>(relativeName[i])];
        if (kind == CharacterKind::Ordinary)
            continue;
        if (kind == CharacterKind::Forbidden || !isSafeComponent(relativeName.substr(start, i - start)))
            return false;
        start = i + 1;
    }
    return isSafeComponent(relativeName.substr(start));
}

} // namespace filing
