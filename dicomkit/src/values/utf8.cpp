// UTF-8 conversions; see utf8.h.
#include "utf8.h"

#include <cstdint>

#include <platform/utf8.h>

namespace dicomkit {

// Decodes sequences of one to four bytes by their lead byte; a lead that is a continuation byte or
// above 0xF7, a sequence cut off by the end, or a trail byte that is no continuation byte yields
// the lead byte as one character and decoding resumes at the next byte.
std::wstring widen(std::string_view utf8)
{
    std::wstring out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<uint8_t>(utf8[i]);
        const int extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : -1;
        uint32_t code = extra <= 0 ? lead : lead & (0x3F >> extra);
        bool valid = extra >= 0 && i + static_cast<size_t>(extra) < utf8.size();
        for (int k = 1; valid && k <= extra; ++k) {
            const auto next = static_cast<uint8_t>(utf8[i + static_cast<size_t>(k)]);
            valid = (next & 0xC0) == 0x80;
            // E.g. C3 A9: the lead keeps bits 0x03, then 0x03 << 6 | 0x29 gives 0xE9 (é).
            code = code << 6 | (next & 0x3F);
        }
        if (!valid) {
            out.push_back(static_cast<wchar_t>(lead));
            ++i;
            continue;
        }
        out.push_back(static_cast<wchar_t>(code));
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

std::string narrow(std::wstring_view wide)
{
    // ASCII, one byte per character, straight into place; from the first
    // other character on, character by character.
    std::string out(wide.size(), '\0');
    size_t ascii = 0;
    while (ascii < wide.size() && static_cast<uint32_t>(wide[ascii]) < 0x80) {
        out[ascii] = static_cast<char>(wide[ascii]);
        ++ascii;
    }
    // Drops the unused presized tail so that appendUtf8 appends right after the ASCII prefix.
    out.resize(ascii);
    for (wchar_t c : wide.substr(ascii))
        platform::appendUtf8(out, static_cast<char32_t>(static_cast<uint32_t>(c)));
    return out;
}

} // namespace dicomkit
