// kernel32 code-page conversions of the stand-in. CP_ACP, CP_THREAD_ACP and
// CP_UTF8 all mean UTF-8 (a system whose ANSI code page is UTF-8); wide text
// is wchar_t holding one code point per element. Argument checks, counts,
// size queries and last-error values follow Windows.
//
// Thread-safety: stateless; safe from any thread.
#include "platform/utf8.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cwchar>
#include <type_traits>

namespace {

// Each ill-formed UTF-8 sequence, and each wide element that is not a Unicode scalar value,
// becomes this one character when the call is not strict.
constexpr char32_t kReplacement = 0xFFFD;

bool isUtf8CodePage(UINT codePage)
{
    return codePage == CP_ACP || codePage == CP_THREAD_ACP || codePage == CP_UTF8;
}

// Both conversions answer 0 for every failure. No success can be 0, because an empty input (a
// count of 0) is refused up front.
int fail(DWORD error)
{
    SetLastError(error);
    return 0;
}

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes one character of `text[0, length)`, advancing `used` past it.
// Answers false for an ill-formed sequence, consuming its maximal
// well-formed prefix (at least one byte), which stands for one U+FFFD.
bool decodeUtf8(const unsigned char* text, size_t length, size_t& used, char32_t& codePoint)
{
    const unsigned char lead = text[0];
    used = 1;
    if (lead < 0x80) {
        codePoint = lead;
        return true;
    }
    size_t trailing;
    // The bounds of the second byte shut out overlong forms, surrogates and values above U+10FFFF.
    // For example, E0 80 80 fails at 0x80 < 0xA0 and consumes only the lead, and ED A0 80 (a
    // surrogate) fails at 0xA0 > 0x9F.
    unsigned char secondLow = 0x80;
    unsigned char secondHigh = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        trailing = 1;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trailing = 2;
        codePoint = lead & 0x0F;
        if (lead == 0xE0)
            secondLow = 0xA0;
        else if (lead == 0xED)
            secondHigh = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        trailing = 3;
        codePoint = lead & 0x07;
        if (lead == 0xF0)
            secondLow = 0x90;
        else if (lead == 0xF4)
            secondHigh = 0x8F;
    } else {
        return false;
    }
    for (size_t i = 1; i <= trailing; ++i) {
        // A sequence cut short by the end of input keeps the bytes it has already accepted. For E2
        // 82 at the end, used is 2 when i reaches 2, so both bytes give one U+FFFD.
        if (i >= length)
            return false;
        const unsigned char byte = text[i];
        const bool inRange = i == 1 ? byte >= secondLow && byte <= secondHigh : isContinuation(byte);
        if (!inRange)
            return false;
        // Six payload bits are added per trailing byte. For C3 A9: (0x03 << 6) | 0x29 = 0xE9.
        codePoint = (codePoint << 6) | (byte & 0x3F);
        used = i + 1;
    }
    return true;
}

// How many characters at the start of `text[0, length)` are ASCII.
template <class Char>
size_t asciiPrefix(const Char* text, size_t length)
{
    size_t ascii = 0;
    // The unsigned cast makes a negative char or wchar_t compare as large, so it ends the prefix.
    while (ascii < length && static_cast<std::make_unsigned_t<Char>>(text[ascii]) < 0x80)
        ++ascii;
    return ascii;
}

using platform::encodeUtf8;
using platform::utf8Length;

bool isScalarValue(char32_t codePoint)
{
    // A wide element holds a whole code point, so it can exceed 0x10FFFF. It can also be a lone
    // surrogate. Neither has a UTF-8 form.
    return codePoint <= 0x10FFFF && (codePoint < 0xD800 || codePoint > 0xDFFF);
}

} // namespace

PLATFORM_API int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                                            LPWSTR lpWideCharStr, int cchWideChar)
{
    // An output pointer is checked only when output is asked for; a size query with cchWideChar 0
    // ignores it.
    if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
        (cchWideChar > 0 && !lpWideCharStr) ||
        (cchWideChar > 0 && static_cast<const void*>(lpMultiByteStr) == static_cast<const void*>(lpWideCharStr)))
        return fail(ERROR_INVALID_PARAMETER);
    if (!isUtf8CodePage(CodePage))
        return fail(ERROR_INVALID_PARAMETER);
    if (dwFlags & ~static_cast<DWORD>(MB_ERR_INVALID_CHARS))
        return fail(ERROR_INVALID_FLAGS);
    const bool strict = dwFlags & MB_ERR_INVALID_CHARS;

    const auto* source = reinterpret_cast<const unsigned char*>(lpMultiByteStr);
    // With -1 the terminating NUL is counted and converted too, so "ab" answers 3.
    const size_t length = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);

    // A leading run of ASCII, one character per byte, is counted and copied
    // without decoding.
    const size_t ascii = asciiPrefix(source, length);
    size_t needed = ascii;
    // The first pass only counts, one output element per decode, valid or not. Because of that, a
    // strict failure happens before any element is written.
    for (size_t i = ascii; i < length;) {
        size_t used = 0;
        char32_t codePoint = 0;
        if (!decodeUtf8(source + i, length - i, used, codePoint) && strict)
            return fail(ERROR_NO_UNICODE_TRANSLATION);
        i += used;
        ++needed;
    }
    if (cchWideChar == 0)
        return static_cast<int>(needed);
    // A buffer that is too small gets nothing written at all; no partial output is ever produced.
    if (needed > static_cast<size_t>(cchWideChar))
        return fail(ERROR_INSUFFICIENT_BUFFER);

    std::copy(source, source + ascii, lpWideCharStr);
    size_t written = ascii;
    // Decoding runs a second time instead of keeping the first pass's results. No strict failure
    // can happen here, since the first pass would already have failed.
    for (size_t i = ascii; i < length;) {
        size_t used = 0;
        char32_t codePoint = 0;
        const bool valid = decodeUtf8(source + i, length - i, used, codePoint);
        lpWideCharStr[written++] = static_cast<WCHAR>(valid ? codePoint : kReplacement);
        i += used;
    }
    return static_cast<int>(written);
}

PLATFORM_API int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                                            LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                                            LPBOOL lpUsedDefaultChar)
{
    if (!lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
        (cbMultiByte > 0 && !lpMultiByteStr) ||
        (cbMultiByte > 0 && static_cast<const void*>(lpMultiByteStr) == static_cast<const void*>(lpWideCharStr)))
        return fail(ERROR_INVALID_PARAMETER);
    // Any default-character argument is refused, whatever its value.
    if (!isUtf8CodePage(CodePage) || lpDefaultChar || lpUsedDefaultChar)
        return fail(ERROR_INVALID_PARAMETER);
    if (dwFlags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS))
        return fail(ERROR_INVALID_FLAGS);
    const bool strict = dwFlags & WC_ERR_INVALID_CHARS;

    const size_t length = cchWideChar == -1 ? std::wcslen(lpWideCharStr) + 1 : static_cast<size_t>(cchWideChar);

    // A leading run of ASCII, one byte per character, is counted and copied
    // without encoding.
    const size_t ascii = asciiPrefix(lpWideCharStr, length);
    size_t needed = ascii;
    // The count needs no buffer. For example, L"é€" counts 2 + 3 = 5 bytes, and each non-scalar
    // element counts as the 3 bytes of U+FFFD.
    for (size_t i = ascii; i < length; ++i) {
        const auto codePoint = static_cast<char32_t>(lpWideCharStr[i]);
        if (isScalarValue(codePoint))
            needed += utf8Length(codePoint);
        else if (strict)
            return fail(ERROR_NO_UNICODE_TRANSLATION);
        else
            needed += utf8Length(kReplacement);
    }
    // An element can need up to four bytes, so a long input's byte count can outgrow the int this
    // function answers.
    if (needed > static_cast<size_t>(INT_MAX))
        return fail(ERROR_INSUFFICIENT_BUFFER);
    if (cbMultiByte == 0)
        return static_cast<int>(needed);
    if (needed > static_cast<size_t>(cbMultiByte))
        return fail(ERROR_INSUFFICIENT_BUFFER);

    // The ASCII prefix is copied by narrowing each element to a single byte.
    std::transform(lpWideCharStr, lpWideCharStr + ascii, lpMultiByteStr,
                   [](WCHAR c) { return static_cast<char>(c); });
    size_t written = ascii;
    for (size_t i = ascii; i < length; ++i) {
        auto codePoint = static_cast<char32_t>(lpWideCharStr[i]);
        if (!isScalarValue(codePoint))
            codePoint = kReplacement;
        encodeUtf8(codePoint, lpMultiByteStr + written);
        // Each step advances by the same length the first pass counted for this code point, so the
        // total written equals needed.
        written += utf8Length(codePoint);
    }
    return static_cast<int>(written);
}
