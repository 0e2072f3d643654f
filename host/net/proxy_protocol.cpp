/*
 * Reads a PROXY header without taking any byte past it. The first twelve bytes pick version 2 or
 * version 1, and each reader appends to the same buffer, so offsets count from the header's start.
 * Every read goes through readExactly under the one deadline.
 */
#include "net/proxy_protocol.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <vector>

namespace host {
namespace {

using Clock = std::chrono::steady_clock;

// Compared with the first twelve bytes read to recognise version 2.
const unsigned char kV2Signature[12] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D, 0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};
// A version 1 line: "PROXY " ... "\r\n", at most 107 bytes.
constexpr size_t kV1MaxLength = 107;

// Reads exactly `count` bytes into `out` (appended) by `deadline`.
Status readExactly(int socket, size_t count, Clock::time_point deadline, std::vector<unsigned char>& out)
{
    // The count is relative to what `out` already holds, which keeps the header's bytes 12 to 15
    // at those offsets for readV2.
    size_t wanted = out.size() + count;
    while (out.size() < wanted) {
        // Rounded up, so that the time is up only once the deadline has
        // passed, as the connection stage judges it.
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return Status::failure("no complete PROXY protocol header in time");
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        pollfd fd = {socket, POLLIN, 0};
        // A timeout or an interrupted poll loops back to the deadline check, so a poll result of 0
        // never fails by itself.
        int ready = poll(&fd, 1, static_cast<int>(left));
        if (ready < 0 && errno != EINTR)
            return Status::systemFailure("cannot read the PROXY protocol header", errno);
        if (ready <= 0)
            continue;
        unsigned char buffer[256];
        // Reads no more than is still wanted, so the bytes after the header stay in the socket for
        // the TLS handshake or the association request.
        ssize_t got = recv(socket, buffer, std::min(sizeof buffer, wanted - out.size()), 0);
        if (got == 0)
            return Status::failure("connection closed within the PROXY protocol header");
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return Status::systemFailure("cannot read the PROXY protocol header", errno);
        }
        out.insert(out.end(), buffer, buffer + got);
    }
    return Status::ok();
}

// An address of `family` in its canonical text, or empty when `text` is not one.
std::string canonicalAddress(int family, const std::string& text)
{
    unsigned char binary[sizeof(in6_addr)];
    char canonical[INET6_ADDRSTRLEN] = "";
    // The round trip normalises the text, e.g. "2001:DB8:0::7" becomes "2001:db8::7". The buffer
    // has IPv6 size, so IPv4 fits too.
    if (inet_pton(family, text.c_str(), binary) != 1 || !inet_ntop(family, binary, canonical, sizeof canonical))
        return std::string();
    return canonical;
}

bool isPort(const std::string& text)
{
    // Rejects leading zeros ("0104") but accepts "0". Five digits keep stoul in range, and "70000"
    // fails the final comparison.
    if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0'))
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return std::stoul(text) <= 65535;
}

// "PROXY TCP4|TCP6 SOURCE DESTINATION SPORT DPORT" or "PROXY UNKNOWN ...",
// without the line end.
Result<ProxyHeader> parseV1(const std::string& line)
{
    const Status malformed = Status::failure("malformed PROXY protocol version 1 header");
    std::istringstream words(line);
    std::string proxy, protocol, source, destination, sourcePort, destinationPort, extra;
    words >> proxy >> protocol;
    // UNKNOWN ends parsing, whatever follows on the line, with no client address.
    if (protocol == "UNKNOWN")
        return ProxyHeader{};
    words >> source >> destination >> sourcePort >> destinationPort;
    const int family = protocol == "TCP4" ? AF_INET : protocol == "TCP6" ? AF_INET6 : AF_UNSPEC;
    // The stream skips runs of spaces, so double spaces are checked on the raw line. The
    // destination is validated although only the source is kept.
    if (family == AF_UNSPEC || (words >> extra) || line.find("  ") != std::string::npos || !isPort(sourcePort) ||
        !isPort(destinationPort) || canonicalAddress(family, destination).empty())
        return malformed;
    ProxyHeader header{canonicalAddress(family, source)};
    if (header.sourceAddress.empty())
        return malformed;
    return header;
}

Result<ProxyHeader> readV1(int socket, Clock::time_point deadline, std::vector<unsigned char>& bytes)
{
    // Byte by byte: the line's end is not known in advance, and whatever
    // follows it belongs to the association.
    while (!(bytes.size() >= 2 && bytes[bytes.size() - 2] == '\r' && bytes.back() == '\n')) {
        // The cap counts the "\r\n", so the line proper is at most 105 bytes.
        if (bytes.size() >= kV1MaxLength)
            return Status::failure("PROXY protocol version 1 header longer than 107 bytes");
        if (Status read = readExactly(socket, 1, deadline, bytes); !read)
            return read;
    }
    std::string line(bytes.begin(), bytes.end() - 2);
    // Only printable ASCII is accepted in the line.
    for (unsigned char c : line)
        if (c < 0x20 || c > 0x7e)
            return Status::failure("malformed PROXY protocol version 1 header");
    return parseV1(line);
}

Result<ProxyHeader> readV2(int socket, Clock::time_point deadline, std::vector<unsigned char>& bytes)
{
    if (Status read = readExactly(socket, 4, deadline, bytes); !read)
        return read;
    // Bytes 12 to 15 hold version and command, family and protocol, and the big-endian body
    // length. The version must be 2, and the command 0 (LOCAL) or 1 (PROXY).
    const unsigned versionCommand = bytes[12];
    const unsigned familyProtocol = bytes[13];
    const size_t length = (size_t(bytes[14]) << 8) | bytes[15];
    if ((versionCommand >> 4) != 2 || (versionCommand & 0x0f) > 1)
        return Status::failure("unsupported PROXY protocol version 2 header");
    // Checked before the body is read, e.g. a length of 2040 gives 2056 and is refused.
    if (16 + length > kMaxProxyHeaderLength)
        return Status::failure("PROXY protocol version 2 header longer than " + std::to_string(kMaxProxyHeaderLength) +
                               " bytes");
    if (Status read = readExactly(socket, length, deadline, bytes); !read)
        return read;
    ProxyHeader header;
    const bool local = (versionCommand & 0x0f) == 0;
    const unsigned family = familyProtocol >> 4;
    const unsigned char* address = bytes.data() + 16;
    char text[INET6_ADDRSTRLEN] = "";
    // LOCAL names no client, even when addresses follow.
    if (local)
        return header;
    // The source address comes first in the body. IPv4 needs two 4-byte addresses and two 2-byte
    // ports (12 bytes), and IPv6 needs two 16-byte addresses and the ports (36 bytes). Other
    // families leave the address empty.
    if (family == 1) {
        if (length < 12)
            return Status::failure("PROXY protocol version 2 header too short for IPv4 addresses");
        header.sourceAddress = inet_ntop(AF_INET, address, text, sizeof text);
    } else if (family == 2) {
        if (length < 36)
            return Status::failure("PROXY protocol version 2 header too short for IPv6 addresses");
        header.sourceAddress = inet_ntop(AF_INET6, address, text, sizeof text);
    }
    return header;
}

} // namespace

Result<ProxyHeader> readProxyHeader(int socket, Clock::time_point deadline)
{
    // Twelve bytes tell the versions apart and never reach past a header: the
    // shortest version 1 line ("PROXY UNKNOWN\r\n") has 15, version 2 has 16.
    std::vector<unsigned char> bytes;
    if (Status read = readExactly(socket, sizeof kV2Signature, deadline, bytes); !read)
        return read;
    if (std::memcmp(bytes.data(), kV2Signature, sizeof kV2Signature) == 0)
        return readV2(socket, deadline, bytes);
    if (std::memcmp(bytes.data(), "PROXY ", 6) == 0)
        return readV1(socket, deadline, bytes);
    // Anything else, an association request sent without a header included, fails here.
    return Status::failure("the connection does not start with a PROXY protocol header");
}

} // namespace host
