// UTF-8 encoding of one code point, for the stand-in's text and profile
// functions and for the toolkit component's narrow text. Code points above
// U+10FFFF keep only the bits a four-byte sequence has room for. Pure
// functions, thread-safe.
#ifndef PLATFORM_UTF8_H
#define PLATFORM_UTF8_H

#include <cstddef>
#include <string>

namespace platform {

inline std::size_t utf8Length(char32_t codePoint)
{
    return codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
}

// Writes utf8Length(codePoint) bytes at `out`.
inline void encodeUtf8(char32_t codePoint, char* out)
{
    switch (utf8Length(codePoint)) {
    case 1:
        out[0] = static_cast<char>(codePoint);
        break;
    case 2:
        out[0] = static_cast<char>(0xC0 | (codePoint >> 6));
        out[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
        break;
    case 3:
        out[0] = static_cast<char>(0xE0 | (codePoint >> 12));
        out[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
        break;
    default:
        out[0] = static_cast<char>(0xF0 | ((codePoint >> 18) & 0x07));
        out[1] = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out[2] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out[3] = static_cast<char>(0x80 | (codePoint & 0x3F));
        break;
    }
}

inline void appendUtf8(std::string& out, char32_t codePoint)
{
    char bytes[4];
    encodeUtf8(codePoint, bytes);
    out.append(bytes, utf8Length(codePoint));
}

} // namespace platform

#endif // PLATFORM_UTF8_H
