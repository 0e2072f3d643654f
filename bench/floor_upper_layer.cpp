/*
 * Encodes and decodes the few PDUs and command sets the association uses, with no I/O.
 * acceptAssociation walks the request's items after its 68 fixed bytes, echoing the application
 * context and answering each proposed presentation context through appendAcceptedContext. It then
 * adds user information and patches the PDU length. parseCommand reads implicit VR little endian
 * group 0000 elements into a Command, and buildResponse turns that Command into a single-PDV
 * P-DATA-TF holding the response command. Association items carry big-endian 16-bit lengths;
 * command elements carry little-endian 32-bit ones.
 */
#include "floor_upper_layer.h"

namespace bench {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The floor's own implementation class UID (a UUID-derived UID) and version
// name, sent in the A-ASSOCIATE-AC.
constexpr const char* kImplementationClassUid = "2.25.96932183145487107744997876447539472894";
constexpr const char* kImplementationVersion = "DSP_FLOOR";

// Item types of the association PDUs.
constexpr std::uint8_t kApplicationContextItem = 0x10;
constexpr std::uint8_t kProposedContextItem = 0x20;
constexpr std::uint8_t kAcceptedContextItem = 0x21;
constexpr std::uint8_t kTransferSyntaxItem = 0x40;
constexpr std::uint8_t kUserInformationItem = 0x50;
constexpr std::uint8_t kMaxLengthItem = 0x51;
constexpr std::uint8_t kImplementationClassItem = 0x52;
constexpr std::uint8_t kImplementationVersionItem = 0x55;
// Presentation context results.
constexpr std::uint8_t kAccepted = 0;
// Result given to a proposed context that holds no transfer syntax item.
constexpr std::uint8_t kTransferSyntaxesNotSupported = 4;
// Protocol version, reserved, called and calling AE titles, 32 reserved
// bytes: what the items of an A-ASSOCIATE-RQ or -AC follow.
constexpr std::size_t kAssociateFixedBytes = 68;

// High byte first: bytes 0x01 0x02 give 258, where the little-endian readers below give 0x0201,
// 513.
std::uint16_t readBigEndian16(const std::uint8_t* bytes) { return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]); }

std::uint16_t readLittleEndian16(const std::uint8_t* bytes)
{
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

std::uint32_t readLittleEndian32(const std::uint8_t* bytes)
{
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
           std::uint32_t(bytes[3]) << 24;
}

void appendBigEndian16(Bytes& out, std::size_t value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void appendBigEndian32(Bytes& out, std::size_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Overwrites four bytes in place, so a PDU length can be patched once its body is complete.
void putBigEndian32(std::uint8_t* at, std::size_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// Low byte first for `bytes` bytes: value 0x0100 with 2 gives 00 01.
void appendLittleEndian(Bytes& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// An association item: type, reserved byte, 16-bit length, value.
void appendItem(Bytes& out, std::uint8_t type, const std::uint8_t* value, std::size_t length)
{
    out.push_back(type);
    out.push_back(0);
    appendBigEndian16(out, length);
    out.insert(out.end(), value, value + length);
}

void appendItem(Bytes& out, std::uint8_t type, const std::string& value)
{
    appendItem(out, type, reinterpret_cast<const std::uint8_t*>(value.data()), value.size());
}

// The presentation context item that answers the proposed one `value`: its
// first transfer syntax accepted.
bool appendAcceptedContext(Bytes& out, const std::uint8_t* value, std::size_t length)
{
    // The value begins with the context ID and three reserved bytes; anything shorter cannot hold
    // an ID.
    if (length < 4)
        return false;
    const std::uint8_t* transferSyntax = nullptr;
    std::size_t transferSyntaxLength = 0;
    // Sub-items start at offset 4; the walk stops once fewer than four bytes remain for a sub-item
    // header.
    for (std::size_t at = 4; at + 4 <= length;) {
        const std::size_t itemLength = readBigEndian16(value + at + 2);
        // A sub-item running past the context's value makes the whole request malformed.
        if (at + 4 + itemLength > length)
            return false;
        // Only the first transfer syntax is kept; the abstract syntax and any later syntaxes are
        // skipped.
        if (value[at] == kTransferSyntaxItem && transferSyntax == nullptr) {
            transferSyntax = value + at + 4;
            transferSyntaxLength = itemLength;
        }
        at += 4 + itemLength;
    }
    // Context ID, reserved, result, reserved; with no syntax found, the result is 4 and an empty
    // transfer syntax item follows.
    const std::uint8_t header[4] = {value[0], 0, transferSyntax ? kAccepted : kTransferSyntaxesNotSupported, 0};
    Bytes item(header, header + 4);
    appendItem(item, kTransferSyntaxItem, transferSyntax, transferSyntaxLength);
    appendItem(out, kAcceptedContextItem, item.data(), item.size());
    return true;
}

void appendUserInformation(Bytes& out, std::uint32_t maxPduLength)
{
    Bytes items;
    // Big endian: 16384 becomes 00 00 40 00.
    const std::uint8_t maxLength[4] = {static_cast<std::uint8_t>(maxPduLength >> 24),
                                       static_cast<std::uint8_t>(maxPduLength >> 16),
                                       static_cast<std::uint8_t>(maxPduLength >> 8),
                                       static_cast<std::uint8_t>(maxPduLength)};
    appendItem(items, kMaxLengthItem, maxLength, 4);
    appendItem(items, kImplementationClassItem, kImplementationClassUid);
    appendItem(items, kImplementationVersionItem, kImplementationVersion);
    appendItem(out, kUserInformationItem, items.data(), items.size());
}

std::string uidValue(const std::uint8_t* bytes, std::size_t length)
{
    // A UID sent as "1.2.3" plus a padding NUL or space comes back as "1.2.3".
    std::string value(reinterpret_cast<const char*>(bytes), length);
    while (!value.empty() && (value.back() == '\0' || value.back() == ' '))
        value.pop_back();
    return value;
}

// A command element, implicit VR little endian.
void appendElement(Bytes& out, std::uint16_t element, const std::uint8_t* value, std::size_t length)
{
    appendLittleEndian(out, 0x0000, 2);
    appendLittleEndian(out, element, 2);
    appendLittleEndian(out, static_cast<std::uint32_t>(length), 4);
    out.insert(out.end(), value, value + length);
}

void appendUnsignedShort(Bytes& out, std::uint16_t element, std::uint16_t value)
{
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
    appendElement(out, element, bytes, 2);
}

// A UID padded with a zero byte to an even length.
void appendUid(Bytes& out, std::uint16_t element, const std::string& uid)
{
    std::string padded = uid;
    // "1.2.3" has 5 characters and goes out as 6, with a trailing zero byte.
    if (padded.size() % 2 != 0)
        padded.push_back('\0');
    appendElement(out, element, reinterpret_cast<const std::uint8_t*>(padded.data()), padded.size());
}

} // namespace

std::uint32_t readBigEndian32(const std::uint8_t* bytes)
{
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 |
           std::uint32_t(bytes[3]);
}

bool acceptAssociation(const std::uint8_t* request, std::size_t length, std::uint32_t maxPduLength, Bytes& accept)
{
    // A body shorter than the fixed part cannot be answered.
    if (length < kAssociateFixedBytes)
        return false;
    accept.assign(kPduHeaderBytes, 0);
    accept[0] = static_cast<std::uint8_t>(PduType::AssociateAccept);
    // Protocol version 1; the AE titles and reserved bytes as received.
    const std::uint8_t version[4] = {0x00, 0x01, 0x00, 0x00};
    accept.insert(accept.end(), version, version + 4);
    // Request bytes 4 to 67 hold the two 16-byte AE titles and 32 reserved bytes, copied as they
    // are.
    accept.insert(accept.end(), request + 4, request + kAssociateFixedBytes);
    bool applicationContext = false;
    // Items of other types, such as the request's own user information, are skipped without being
    // read.
    for (std::size_t at = kAssociateFixedBytes; at < length;) {
        if (at + 4 > length)
            return false;
        const std::size_t itemLength = readBigEndian16(request + at + 2);
        if (at + 4 + itemLength > length)
            return false;
        const std::uint8_t* value = request + at + 4;
        if (request[at] == kApplicationContextItem) {
            appendItem(accept, kApplicationContextItem, value, itemLength);
            applicationContext = true;
        } else if (request[at] == kProposedContextItem && !appendAcceptedContext(accept, value, itemLength)) {
            return false;
        }
        at += 4 + itemLength;
    }
    // A request without an application context item is refused.
    if (!applicationContext)
        return false;
    appendUserInformation(accept, maxPduLength);
    putBigEndian32(accept.data() + 2, accept.size() - kPduHeaderBytes);
    return true;
}

// Type, reserved, length 4, then four reserved bytes: 10 bytes in all.
Bytes releaseResponse() { return {static_cast<std::uint8_t>(PduType::ReleaseResponse), 0, 0, 0, 0, 4, 0, 0, 0, 0}; }

// Source 2: the service provider; reason 0: not specified.
Bytes abortRequest() { return {static_cast<std::uint8_t>(PduType::Abort), 0, 0, 0, 0, 4, 0, 0, 2, 0}; }

bool parseCommand(const std::uint8_t* bytes, std::size_t length, Command& command)
{
    // Reset first, so nothing from the previous command survives in fields this one lacks.
    command = Command();
    bool hasField = false;
    for (std::size_t at = 0; at < length;) {
        // Each element needs its 8-byte header; a truncated one is malformed.
        if (at + 8 > length)
            return false;
        const std::uint16_t group = readLittleEndian16(bytes + at);
        const std::uint16_t element = readLittleEndian16(bytes + at + 2);
        const std::uint32_t valueLength = readLittleEndian32(bytes + at + 4);
        const std::uint8_t* value = bytes + at + 8;
        // Only group 0000 is accepted; since at + 8 <= length here, the subtraction cannot wrap.
        if (group != 0x0000 || valueLength > length - at - 8)
            return false;
        // The command field, message ID and data set type are read only with 2-byte values; group
        // length and other elements are skipped.
        if (valueLength == 2 && element == 0x0100) {
            command.field = readLittleEndian16(value);
            hasField = true;
        } else if (valueLength == 2 && element == 0x0110) {
            command.messageId = readLittleEndian16(value);
        } else if (valueLength == 2 && element == 0x0800) {
            command.dataSetType = readLittleEndian16(value);
        } else if (element == 0x0002) {
            command.sopClassUid = uidValue(value, valueLength);
        } else if (element == 0x1000) {
            command.sopInstanceUid = uidValue(value, valueLength);
        }
        at += 8 + valueLength;
    }
    // Only the command field is required; the others keep their defaults, so a C-STORE lacking a
    // data set type reads as having none and the association refuses it.
    return hasField;
}

void buildResponse(const Command& request, std::uint8_t contextId, std::uint16_t status, Bytes& pdu)
{
    Bytes elements;
    appendUid(elements, 0x0002, request.sopClassUid);
    // Response bit set: C-STORE 0x0001 answers as 0x8001, C-ECHO 0x0030 as 0x8030.
    appendUnsignedShort(elements, 0x0100, static_cast<std::uint16_t>(request.field | 0x8000));
    appendUnsignedShort(elements, 0x0120, request.messageId);
    appendUnsignedShort(elements, 0x0800, kNoDataSet);
    appendUnsignedShort(elements, 0x0900, status);
    if (request.field == kCommandStoreRequest)
        appendUid(elements, 0x1000, request.sopInstanceUid);

    Bytes groupLength;
    // The group length is the byte count of the elements after it, known only once they are built.
    appendLittleEndian(groupLength, static_cast<std::uint32_t>(elements.size()), 4);
    Bytes command;
    appendElement(command, 0x0000, groupLength.data(), groupLength.size());
    command.insert(command.end(), elements.begin(), elements.end());

    // pdu is cleared because the caller reuses one buffer for every answer.
    pdu.clear();
    pdu.push_back(static_cast<std::uint8_t>(PduType::Data));
    pdu.push_back(0);
    // PDU length: the item length field's 4 bytes, context ID and control 2, then the command; a
    // 100-byte command gives 106 here, 102 below and 112 bytes in all.
    appendBigEndian32(pdu, 4 + 2 + command.size());
    appendBigEndian32(pdu, 2 + command.size());
    pdu.push_back(contextId);
    pdu.push_back(kPdvCommand | kPdvLastFragment);
    pdu.insert(pdu.end(), command.begin(), command.end());
}

} // namespace bench
