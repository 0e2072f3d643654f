// Element values as VARIANTs; see value_conversion.h.
#include "value_conversion.h"

#include "character_set.h"
#include "dictionary.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace dicomkit {

namespace {

// Reads a T from possibly unaligned bytes through memcpy, reversing the byte order first when the
// value is stored big-endian.
template <class T>
T readNumber(const char* bytes, bool bigEndian)
{
    unsigned char raw[sizeof(T)];
    std::memcpy(raw, bytes, sizeof(T));
    if (bigEndian) {
        for (size_t i = 0; i < sizeof(T) / 2; ++i)
            std::swap(raw[i], raw[sizeof(T) - 1 - i]);
    }
    T value;
    std::memcpy(&value, raw, sizeof(T));
    return value;
}

HRESULT setBstr(VARIANT* value, std::wstring_view text)
{
    // The length is given, so embedded NULs are copied as they are; a null result is taken as
    // allocation failure.
    BSTR bstr = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!bstr)
        return E_OUTOFMEMORY;
    value->vt = VT_BSTR;
    value->bstrVal = bstr;
    return S_OK;
}

template <class Char>
bool isPadding(Char c)
{
    return c == Char(' ') || c == Char('\0');
}

// Removes the padding of one value in place: trailing spaces and NULs, and
// leading spaces where they are insignificant.
template <class Char>
void trimValue(std::basic_string_view<Char>& text, bool leading)
{
    // Trailing spaces and NULs always go; at the front only spaces do, so a leading NUL stays.
    while (!text.empty() && isPadding(text.back()))
        text.remove_suffix(1);
    if (leading) {
        while (!text.empty() && text.front() == Char(' '))
            text.remove_prefix(1);
    }
}

// The text of a multi-valued VR with each value's padding removed, the values
// still joined by '\'.
template <class Char>
std::basic_string<Char> valuesWithoutPadding(std::basic_string_view<Char> all, bool leading)
{
    std::basic_string<Char> result;
    result.reserve(all.size());
    for (size_t start = 0;;) {
        const size_t end = all.find(Char('\\'), start);
        std::basic_string_view<Char> part = all.substr(start, end == all.npos ? end : end - start);
        trimValue(part, leading);
        result.append(part);
        if (end == all.npos)
            break;
        result.push_back(Char('\\'));
        start = end + 1;
    }
    return result;
}

// `text` without its padding, as the VR has it: a view into `text`, or into
// `storage` where padding came off inside (between several values).
template <class Char>
std::basic_string_view<Char> withoutPadding(std::basic_string_view<Char> text, Vr vr,
                                            std::basic_string<Char>& storage)
{
    const bool leading = hasInsignificantLeadingSpaces(vr);
    // Only a multi-valued VR with a '\' needs a new string; otherwise the trimmed view points into
    // `text`, and a view into `storage` is valid only while the caller's storage lives.
    if (isMultiValuedText(vr) && text.find(Char('\\')) != text.npos) {
        storage = valuesWithoutPadding(text, leading);
        return storage;
    }
    trimValue(text, leading);
    return text;
}

// Bytes that every character set decodes one for one into the same
// characters: ASCII without ESC, which would start an ISO 2022 escape.
bool decodesAsItself(std::string_view bytes)
{
    // An empty value counts as decoding to itself.
    return std::all_of(bytes.begin(), bytes.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x80 && byte != 0x1B;
    });
}

// Text whose decoding maps each byte to one character (the default
// repertoire, or bytes that decode as themselves) and keeps the padding
// characters and '\' as they are: the padding comes off the bytes, which go
// straight into the BSTR.
HRESULT bytesAsText(std::string_view bytes, Vr vr, VARIANT* value)
{
    std::string storage;
    const std::string_view text = withoutPadding(bytes, vr, storage);
    // Allocates the length uninitialised and fills it byte for byte, a byte above 0x7F becoming
    // the character of the same number.
    BSTR bstr = SysAllocStringLen(nullptr, static_cast<UINT>(text.size()));
    if (!bstr)
        return E_OUTOFMEMORY;
    std::transform(text.begin(), text.end(), bstr, defaultRepertoireCharacter);
    value->vt = VT_BSTR;
    value->bstrVal = bstr;
    return S_OK;
}

HRESULT textValue(const LoadedFile& file, std::string_view bytes, Vr vr, VARIANT* value, std::string& error)
{
    if (!usesSpecificCharacterSet(vr) || decodesAsItself(bytes))
        return bytesAsText(bytes, vr, value);
    std::string_view characterSet;
    // Without (0008,0005) the set stays empty, as decodeText expects for a data set that has none.
    if (const ElementRecord* record = file.find(kTagSpecificCharacterSet))
        characterSet = file.valueOf(*record);
    // PN also needs '^' and '=' as delimiters, other multi-valued VRs only '\', and single-valued
    // ones none, since there '\' is text.
    const TextDelimiters delimiters = vr == makeVr('P', 'N') ? TextDelimiters::PersonName
                                      : isMultiValuedText(vr) ? TextDelimiters::Values
                                                              : TextDelimiters::None;
    std::wstring decoded;
    if (!decodeText(bytes, characterSet, delimiters, decoded, error))
        return E_FAIL;
    // Padding comes off the decoded characters rather than the bytes, so a byte inside a
    // multi-byte character that equals ' ' or '\' is never taken for padding or a separator.
    std::wstring storage;
    return setBstr(value, withoutPadding<wchar_t>(decoded, vr, storage));
}

// to_chars writes only ASCII, so each char widens unchanged.
void appendDecimal(std::wstring& text, const char* begin, const char* end)
{
    for (const char* c = begin; c != end; ++c)
        text.push_back(static_cast<wchar_t>(*c));
}

template <class T>
void appendNumber(std::wstring& text, T number)
{
    // 64 chars hold any integer or shortest floating-point form that to_chars writes.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    appendDecimal(text, buffer, result.ptr);
}

// A float as the double nearest its shortest decimal form, so that 0.1f
// shows as 0.1 rather than 0.100000001490116.
double widenFloat(float number)
{
    char buffer[64];
    // One byte is kept back for the NUL that strtod needs; e.g. 0.1f is written as "0.1" and read
    // back as the double 0.1.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer - 1, number);
    *result.ptr = '\0';
    return std::strtod(buffer, nullptr);
}

template <class T>
std::wstring joinedNumbers(std::string_view bytes, bool bigEndian)
{
    std::wstring text;
    // Trailing bytes that do not fill a whole T are ignored, e.g. 5 bytes of US give two values.
    const size_t count = bytes.size() / sizeof(T);
    for (size_t i = 0; i < count; ++i) {
        if (i > 0)
            text.push_back(L'\\');
        appendNumber(text, readNumber<T>(bytes.data() + i * sizeof(T), bigEndian));
    }
    return text;
}

std::wstring joinedTags(std::string_view bytes, bool bigEndian)
{
    std::wstring text;
    const size_t count = bytes.size() / 4;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0)
            text.push_back(L'\\');
        // Group in the high half and element in the low, each in the file's byte order:
        // (0010,0010) gives 0x00100010, written as 1048592.
        const uint32_t tag = uint32_t(readNumber<uint16_t>(bytes.data() + i * 4, bigEndian)) << 16 |
                             readNumber<uint16_t>(bytes.data() + i * 4 + 2, bigEndian);
        appendNumber(text, tag);
    }
    return text;
}

void putI4(VARIANT& value, LONG number)
{
    value.vt = VT_I4;
    value.lVal = number;
}

void putUI4(VARIANT& value, ULONG number)
{
    value.vt = VT_UI4;
    value.ulVal = number;
}

void putR8(VARIANT& value, double number)
{
    value.vt = VT_R8;
    value.dblVal = number;
}

// A value of exactly one Number goes out as a number (through `put`), any
// other count as the text of the numbers, separated by backslashes.
template <class Number, class Put>
HRESULT oneNumberOrText(std::string_view bytes, bool bigEndian, VARIANT* value, Put put)
{
    // Integer division, so a 5-byte UL still counts as one number; fewer bytes than one Number
    // give an empty text.
    if (bytes.size() / sizeof(Number) == 1) {
        put(*value, readNumber<Number>(bytes.data(), bigEndian));
        return S_OK;
    }
    return setBstr(value, joinedNumbers<Number>(bytes, bigEndian));
}

HRESULT numberValue(std::string_view bytes, Vr vr, bool bigEndian, VARIANT* value)
{
    switch (vr) {
    case kVrUS:
        // US values up to 65535 fit in LONG, so US shares VT_I4 with SS and SL.
        return oneNumberOrText<uint16_t>(bytes, bigEndian, value, putI4);
    case kVrSS:
        return oneNumberOrText<int16_t>(bytes, bigEndian, value, putI4);
    case kVrSL:
        return oneNumberOrText<int32_t>(bytes, bigEndian, value, putI4);
    case kVrUL:
        return oneNumberOrText<uint32_t>(bytes, bigEndian, value, putUI4);
    case kVrFL:
        return oneNumberOrText<float>(bytes, bigEndian, value,
                                      [](VARIANT& v, float number) { putR8(v, widenFloat(number)); });
    case kVrFD:
        return oneNumberOrText<double>(bytes, bigEndian, value, putR8);
    case kVrAT:
        if (bytes.size() / 4 == 1) {
            value->vt = VT_UI4;
            value->ulVal = uint32_t(readNumber<uint16_t>(bytes.data(), bigEndian)) << 16 |
                           readNumber<uint16_t>(bytes.data() + 2, bigEndian);
            return S_OK;
        }
        return setBstr(value, joinedTags(bytes, bigEndian));
    case kVrSV:
        // 64-bit values fit neither VT_I4 nor VT_UI4, so SV and UV are always text.
        return setBstr(value, joinedNumbers<int64_t>(bytes, bigEndian));
    case kVrUV:
        return setBstr(value, joinedNumbers<uint64_t>(bytes, bigEndian));
    default:
        value->vt = VT_NULL;
        return S_OK;
    }
}

} // namespace

Vr effectiveVr(const LoadedFile& file, const ElementRecord& element)
{
    Vr vr = element.vr == kVrImplicit ? dictionaryVr(element.tag) : element.vr;
    if (vr == makeVr('u', 'p'))
        return kVrUL;
    // An "xs" entry becomes SS only when Pixel Representation is kept, at least two bytes long and
    // reads 1; a missing or short one, or any other value, gives US.
    if (vr == makeVr('x', 's')) {
        const ElementRecord* representation = file.find(kTagPixelRepresentation);
        if (representation && representation->valueKept() && representation->length >= 2 &&
            readNumber<uint16_t>(file.valueOf(*representation).data(), representation->bigEndian) == 1)
            return kVrSS;
        return kVrUS;
    }
    return vr;
}

std::optional<std::string> plainTextValue(const LoadedFile& file, const ElementRecord& element)
{
    const Vr vr = effectiveVr(file, element);
    if (kindOf(vr) != VrKind::Text || !element.valueKept() || element.tag == kTagPixelData)
        return std::nullopt;
    std::string_view text = file.valueOf(element);
    if (!decodesAsItself(text))
        return std::nullopt;
    std::string storage;
    std::string result(withoutPadding(text, vr, storage));
    // Cuts at the first NUL, e.g. "AB", NUL, "C" becomes "AB"; with no NUL, find gives npos and
    // the minimum keeps the whole text.
    result.resize(std::min(result.find('\0'), result.size()));
    return result;
}

HRESULT elementValue(const LoadedFile& file, const ElementRecord& element, VARIANT* value, std::string& error)
{
    // Initialised first, so every path that fails before setting a type leaves VT_EMPTY.
    VariantInit(value);
    const Vr vr = effectiveVr(file, element);
    // Pixel Data is never converted, whatever its VR.
    if (!presentsValue(vr) || !element.valueKept() || element.tag == kTagPixelData) {
        value->vt = VT_NULL;
        return S_OK;
    }
    const std::string_view bytes = file.valueOf(element);
    if (kindOf(vr) == VrKind::Text)
        return textValue(file, bytes, vr, value, error);
    // Checked before numberValue, so no number is read from zero bytes.
    if (bytes.empty())
        return setBstr(value, std::wstring());
    return numberValue(bytes, vr, element.bigEndian, value);
}

} // namespace dicomkit
