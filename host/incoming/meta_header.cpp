// The incoming file's meta header; see meta_header.h.
#include "incoming/meta_header.h"

#include "base/identity.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <algorithm>
#include <cstdint>

namespace host {
namespace {

constexpr size_t kPreambleLength = 128;

void appendU16(std::string& out, uint16_t value)
{
    const char bytes[2] = {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
    out.append(bytes, 2);
}

void appendU32(std::string& out, uint32_t value)
{
    appendU16(out, static_cast<uint16_t>(value & 0xFFFF));
    appendU16(out, static_cast<uint16_t>(value >> 16));
}

// An element with a 2-byte length field, its value padded to an even length
// with `padding` (NUL for UI, space for SH and AE), as DCMTK pads them.
void appendShortElement(std::string& out, uint16_t element, const char* vr, std::string_view value, char padding)
{
    const size_t length = value.size() + value.size() % 2;
    appendU16(out, 0x0002);
    appendU16(out, element);
    out.append(vr, 2);
    appendU16(out, static_cast<uint16_t>(length));
    out.append(value);
    if (length > value.size())
        out.push_back(padding);
}

bool isWhitespace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A UID element, without the whitespace DCMTK drops from a UID it is given
// (leading, embedded and trailing).
void appendUidElement(std::string& out, uint16_t element, std::string_view uid)
{
    // The usual UID has no whitespace at all: taken as it is.
    if (std::none_of(uid.begin(), uid.end(), isWhitespace)) {
        appendShortElement(out, element, "UI", uid, '\0');
        return;
    }
    std::string kept;
    kept.reserve(uid.size());
    for (char c : uid)
        if (!isWhitespace(c))
            kept.push_back(c);
    appendShortElement(out, element, "UI", kept, '\0');
}

} // namespace

std::string fileMetaHeader(std::string_view sopClassUid, std::string_view sopInstanceUid,
                           std::string_view transferSyntaxUid, std::string_view callingAeTitle)
{
    // The elements after the group length, whose value is their size.
    std::string elements;
    elements.reserve(256);
    appendU16(elements, 0x0002);
    appendU16(elements, 0x0001);
    elements.append("OB\0\0", 4);
    appendU32(elements, 2);
    elements.append("\x00\x01", 2);
    appendUidElement(elements, 0x0002, sopClassUid);
    appendUidElement(elements, 0x0003, sopInstanceUid);
    appendUidElement(elements, 0x0010, transferSyntaxUid);
    appendUidElement(elements, 0x0012, kImplementationClassUid);
    appendShortElement(elements, 0x0013, "SH", kImplementationVersionName, ' ');
    appendShortElement(elements, 0x0016, "AE", callingAeTitle, ' ');

    std::string header(kPreambleLength, '\0');
    header.reserve(kPreambleLength + 4 + 12 + elements.size());
    header.append("DICM");
    appendU16(header, 0x0002);
    appendU16(header, 0x0000);
    header.append("UL");
    appendU16(header, 4);
    appendU32(header, static_cast<uint32_t>(elements.size()));
    header.append(elements);
    return header;
}

} // namespace host
