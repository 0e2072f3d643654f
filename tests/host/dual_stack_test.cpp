// dicom-host serve on IPv6 and IPv4 at once: a client over ::1 and one over
// 127.0.0.1 both get an association, and the log names each by its own
// address. DCMTK 3.6.7's tools take no IPv6 address (they read "::1" as host
// and port), so the IPv6 client speaks the few association PDUs itself.
#include "host_harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>

namespace {

// Binding a socket to ::1 with port 0 shows the address exists; the socket is closed either way.
bool ipv6LoopbackAvailable()
{
    int fd = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    const bool usable = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        close(fd);
    return usable;
}

// Big endian, high byte first, as PDU length and version fields are.
void append16(std::string& pdu, std::uint16_t value)
{
    pdu += static_cast<char>(value >> 8);
    pdu += static_cast<char>(value & 0xFF);
}

// Two 16-bit halves, high first: 16384 becomes 00 00 40 00.
void append32(std::string& pdu, std::uint32_t value)
{
    append16(pdu, static_cast<std::uint16_t>(value >> 16));
    append16(pdu, static_cast<std::uint16_t>(value & 0xFFFF));
}

// Each item is a type byte, a reserved zero byte and a 16-bit length, then its content.
std::string item(unsigned char type, const std::string& content)
{
    std::string out(1, static_cast<char>(type));
    out += '\0';
    append16(out, static_cast<std::uint16_t>(content.size()));
    return out + content;
}

std::string aeTitleField(std::string title)
{
    // Pads with spaces to the 16-byte field; longer titles are cut to 16.
    title.resize(16, ' ');
    return title;
}

// A-ASSOCIATE-RQ proposing Verification in implicit VR little endian.
std::string associateRequest(const std::string& calling, const std::string& called)
{
    std::string body;
    append16(body, 1); // protocol version
    append16(body, 0);
    // Called title, then calling title, then 32 reserved zero bytes.
    body += aeTitleField(called) + aeTitleField(calling) + std::string(32, '\0');
    body += item(0x10, "1.2.840.10008.3.1.1.1");
    body += item(0x20, std::string("\x01\0\0\0", 4) + item(0x30, "1.2.840.10008.1.1") +
                           item(0x40, "1.2.840.10008.1.2"));
    std::string maxLength;
    append32(maxLength, 16384);
    // User information carries the maximum PDU length of 16384 and an implementation class UID.
    body += item(0x50, item(0x51, maxLength) + item(0x52, "1.2.826.0.1.3680043.2.1143.99"));
    std::string pdu = "\x01";
    pdu += '\0';
    // The PDU length counts the body only, not the 6-byte header.
    append32(pdu, static_cast<std::uint32_t>(body.size()));
    return pdu + body;
}

void sendAll(int fd, const std::string& bytes)
{
    // A single send must take every byte. MSG_NOSIGNAL turns a closed peer into an error instead
    // of SIGPIPE.
    if (send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("send failed");
}

// Reads one PDU and answers its type.
int readPduType(int fd)
{
    unsigned char header[6];
    size_t got = 0;
    while (got < sizeof header) {
        ssize_t n = recv(fd, header + got, sizeof header - got, 0);
        if (n <= 0)
            return -1;
        got += static_cast<size_t>(n);
    }
    // The 32-bit big-endian length in header bytes 2–5.
    std::uint32_t length = std::uint32_t(header[2]) << 24 | std::uint32_t(header[3]) << 16 |
                           std::uint32_t(header[4]) << 8 | header[5];
    std::string body(length, '\0');
    // The body is read and discarded, so the next call starts at a PDU boundary.
    for (got = 0; got < length;) {
        ssize_t n = recv(fd, body.data() + got, length - got, 0);
        if (n <= 0)
            return -1;
        got += static_cast<size_t>(n);
    }
    return header[0];
}

// Association over IPv6 loopback, then an orderly release: true when the
// server accepted and released it.
bool associateOverIpv6Loopback(std::uint16_t port, const std::string& calling, const std::string& called)
{
    // SOCK_CLOEXEC keeps the descriptor out of child processes started while it is open.
    int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(port);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot connect to [::1]:" + std::to_string(port));
    sendAll(fd, associateRequest(calling, called));
    bool released = false;
    // Any other answer, such as a reject or a closed connection, leaves `released` false without
    // sending a release.
    if (readPduType(fd) == 0x02) { // A-ASSOCIATE-AC
        // A release request is a 6-byte header with length 4 and four reserved zero bytes.
        sendAll(fd, std::string("\x05\0\0\0\0\x04\0\0\0\0", 10)); // A-RELEASE-RQ
        released = readPduType(fd) == 0x06;                       // A-RELEASE-RP
    }
    close(fd);
    return released;
}

TEST(DualStackTest, AcceptsClientsOverIpv6AndIpv4Loopback)
{
    if (!ipv6LoopbackAvailable())
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    HostInstallation installation;
    HostSettings settings;
    // Binding to "::" makes one socket serve both families, so the IPv4 client below reaches the
    // same listener.
    HostServer server(installation, settings, {"--bind", "::"});
    EXPECT_TRUE(server.waitForLog("listening on [::]:" + std::to_string(server.port()))) << server.log();

    EXPECT_TRUE(associateOverIpv6Loopback(server.port(), "OVERIPV6", settings.aeTitle)) << server.log();
    ProcessResult echo =
        runToEnd({"echoscu", "-aet", "OVERIPV4", "-aec", settings.aeTitle, "127.0.0.1", std::to_string(server.port())},
                 clientOptions());
    EXPECT_EQ(echo.exitStatus, 0) << echo.output;

    // Each client must be logged under its own source address, ::1 or 127.0.0.1.
    EXPECT_TRUE(server.waitForLog("from ::1: OVERIPV6 -> " + settings.aeTitle + " accepted")) << server.log();
    EXPECT_TRUE(server.waitForLog("from 127.0.0.1: OVERIPV4 -> " + settings.aeTitle + " accepted")) << server.log();
    EXPECT_EQ(server.stop(), 0) << server.log();
}

} // namespace
