/*
 * Builds raw DICOM upper layer bytes for tests and reads the server's replies. Small encoders (big
 * endian integers for PDU and item headers, little endian ones for command elements) combine into
 * items and PDUs. associateRequest, dataPdu and storeCommand return whole byte strings, which the
 * caller sends with sendAll on a socket it has already connected. readPdu then waits for one reply
 * under a single deadline, and parseAssociateAccept picks the context results and the acceptor's
 * identity out of an A-ASSOCIATE-AC body.
 */
#include "raw_association.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>

namespace raw {
namespace {

const char kApplicationContext[] = "1.2.840.10008.3.1.1.1";

// Most significant byte first, `bytes` bytes long: bigEndian(16384, 4) is 00 00 40 00.
std::string bigEndian(std::uint32_t value, int bytes)
{
    std::string out;
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xff);
    return out;
}

// Least significant byte first: littleEndian(0x0110, 2) is 10 01.
std::string littleEndian(std::uint32_t value, int bytes)
{
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
    return out;
}

// An item of an association PDU: type, reserved byte, 16-bit length, body.
std::string item(unsigned char type, const std::string& body)
{
    return std::string(1, static_cast<char>(type)) + '\0' + bigEndian(static_cast<std::uint32_t>(body.size()), 2) +
           body;
}

std::string pdu(unsigned char type, const std::string& body)
{
    return std::string(1, static_cast<char>(type)) + '\0' + bigEndian(static_cast<std::uint32_t>(body.size()), 4) +
           body;
}

std::string aeTitle(const std::string& title)
{
    // Titles over 16 characters are cut and shorter ones are padded with spaces, so an empty title
    // becomes 16 spaces.
    std::string padded = title.substr(0, 16);
    padded.resize(16, ' ');
    return padded;
}

// An implicit VR little endian element of the command group; UIDs padded
// with a NUL to even length.
std::string element(std::uint16_t number, std::string value)
{
    // A 21-character UID gains a NUL and is written with length 22; the leading zero is the
    // command group number.
    if (value.size() % 2 != 0)
        value += '\0';
    return littleEndian(0, 2) + littleEndian(number, 2) + littleEndian(static_cast<std::uint32_t>(value.size()), 4) +
           value;
}

// Waits until `fd` is readable, or the deadline passes.
bool readable(int fd, std::chrono::steady_clock::time_point deadline)
{
    // The time left is worked out again on each call, so repeated waits share one deadline; once
    // the deadline has passed, no poll is made.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
        return false;
    pollfd wait = {fd, POLLIN, 0};
    // poll also returns 1 on hangup or error; the caller's recv then reports the end.
    return poll(&wait, 1, static_cast<int>(left.count())) == 1;
}

bool readExactly(int fd, std::string& out, size_t count, std::chrono::steady_clock::time_point deadline)
{
    out.clear();
    char buffer[4096];
    // If the peer closes or time runs out partway, `out` is left short and the result is false.
    while (out.size() < count) {
        if (!readable(fd, deadline))
            return false;
        const size_t want = std::min(sizeof buffer, count - out.size());
        const ssize_t got = recv(fd, buffer, want, 0);
        if (got <= 0)
            return false;
        out.append(buffer, static_cast<size_t>(got));
    }
    return true;
}

} // namespace

std::string associateRequest(const std::string& calledAe, const std::string& callingAe,
                             const std::vector<ProposedContext>& contexts)
{
    // 68 fixed bytes: version 1, two reserved bytes, both padded titles and 32 reserved bytes;
    // parseAssociateAccept skips the same 68 bytes of the reply.
    std::string body = bigEndian(1, 2) + bigEndian(0, 2) + aeTitle(calledAe) + aeTitle(callingAe) + std::string(32, '\0');
    body += item(0x10, kApplicationContext);
    for (const ProposedContext& context : contexts) {
        // Context item: the ID, three reserved bytes, then one abstract syntax item (0x30) and one
        // 0x40 item per transfer syntax. IDs are written as given, repeats included.
        std::string proposal = std::string(1, static_cast<char>(context.id)) + std::string(3, '\0');
        proposal += item(0x30, context.abstractSyntax);
        for (const std::string& syntax : context.transferSyntaxes)
            proposal += item(0x40, syntax);
        body += item(0x20, proposal);
    }
    // User information: maximum PDU length 16384 and an implementation class UID.
    body += item(0x50, item(0x51, bigEndian(16384, 4)) + item(0x52, "1.2.826.0.1.3680043.10.543.1"));
    return pdu(0x01, body);
}

std::string dataPdu(unsigned char contextId, bool command, bool last, const std::string& bytes)
{
    // Bit 0 marks a command fragment and bit 1 the last one, so a last command fragment gets 0x03.
    const char header = static_cast<char>((command ? 0x01 : 0x00) | (last ? 0x02 : 0x00));
    const std::string value = std::string(1, static_cast<char>(contextId)) + header + bytes;
    // The item length also counts the context ID and header byte: 10 data bytes give 12.
    return pdu(0x04, bigEndian(static_cast<std::uint32_t>(value.size()), 4) + value);
}

std::string storeCommand(const std::string& sopClassUid, const std::string& sopInstanceUid, unsigned short messageId)
{
    const std::string rest = element(0x0002, sopClassUid) + element(0x0100, littleEndian(0x0001, 2)) +
                             element(0x0110, littleEndian(messageId, 2)) + element(0x0700, littleEndian(0, 2)) +
                             element(0x0800, littleEndian(0x0000, 2)) + element(0x1000, sopInstanceUid);
    // The group length element goes first and counts only the elements after it.
    return element(0x0000, littleEndian(static_cast<std::uint32_t>(rest.size()), 4)) + rest;
}

AssociateAccept parseAssociateAccept(const std::string& body)
{
    // The items of `bytes` from `offset` on: type, reserved byte, 16-bit
    // length, value; each given to `take`.
    const auto forEachItem = [](const std::string& bytes, size_t offset, const auto& take) {
        // Stops when fewer than four bytes remain; substr clamps a length that runs past the end,
        // so a cut-off last item gives a shorter value instead of throwing.
        while (offset + 4 <= bytes.size()) {
            const auto type = static_cast<unsigned char>(bytes[offset]);
            const size_t length = (static_cast<unsigned char>(bytes[offset + 2]) << 8) |
                                  static_cast<unsigned char>(bytes[offset + 3]);
            take(type, bytes.substr(offset + 4, length));
            offset += 4 + length;
        }
    };
    const auto uid = [](std::string text) {
        // Trailing NULs and spaces are padding for odd-length or fixed-width values.
        while (!text.empty() && (text.back() == '\0' || text.back() == ' '))
            text.pop_back();
        return text;
    };
    AssociateAccept accept;
    // Protocol version, reserved, two AE titles and 32 reserved bytes.
    forEachItem(body, 68, [&](unsigned char type, const std::string& value) {
        if (type == 0x21 && value.size() >= 4) {
            // value[1] is reserved and value[2] holds the result. A repeated context ID reuses the
            // same map entry, so the later item's result wins.
            AssociateAccept::Context& context = accept.contexts[static_cast<unsigned char>(value[0])];
            context.result = static_cast<unsigned char>(value[2]);
            forEachItem(value, 4, [&](unsigned char sub, const std::string& syntax) {
                if (sub == 0x40)
                    context.transferSyntax = uid(syntax);
            });
        } else if (type == 0x50) {
            forEachItem(value, 0, [&](unsigned char sub, const std::string& text) {
                if (sub == 0x52)
                    accept.implementationClassUid = uid(text);
                else if (sub == 0x55)
                    accept.implementationVersionName = text;
            });
        }
    });
    return accept;
}

Pdu readPdu(int fd, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string head;
    // Six header bytes: type, reserved, 32-bit big endian length. If either read fails, the result
    // is a Pdu of type kNone and any partial body is dropped.
    if (!readExactly(fd, head, 6, deadline))
        return {};
    std::uint32_t length = 0;
    for (int i = 2; i < 6; ++i)
        length = (length << 8) | static_cast<unsigned char>(head[i]);
    Pdu result;
    if (!readExactly(fd, result.body, length, deadline))
        return {};
    result.type = static_cast<unsigned char>(head[0]);
    return result;
}

bool sendAll(int fd, const std::string& bytes)
{
    // One send only, so a partial write counts as failure.
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

} // namespace raw
