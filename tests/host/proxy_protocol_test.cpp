// dicom-host serve --proxy-protocol: the client a balancer's PROXY header
// names is the peer in the log lines; a connection without a well-formed
// header is closed before negotiation, within a bounded time; a connection
// from an address not given with --proxy-from is refused, header or not; and
// without the option a header is not trusted. A relay in the test plays the balancer,
// echoscu the client behind it.
#include "host_harness.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace {

// Accepts one connection on a loopback port of its own, connects to
// `target` from the loopback address `from`, writes `header` there and then
// relays both ways until either end closes.
class HeaderRelay {
public:
    // `header` is sent unchanged before any relayed byte, so the server sees it as the first bytes
    // of the connection; throws if the listener cannot be set up.
    HeaderRelay(std::uint16_t target, std::string header, std::string from = "127.0.0.1")
        : target_(target), header_(std::move(header)), from_(std::move(from))
    {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The zeroed address leaves port 0, so the kernel picks a free port; getsockname reads
        // that port back for port() to report.
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, 1) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen for the relay");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~HeaderRelay()
    {
        // run() may still be in its 60-second poll on the listener if no client came; shutting the
        // listener down before join() ends that wait.
        shutdown(listener_, SHUT_RDWR);
        thread_.join();
        close(listener_);
    }

    std::uint16_t port() const { return port_; }

private:
    void run()
    {
        pollfd waiting = {listener_, POLLIN, 0};
        // One connection only: if none arrives within 60 s, or the listener is shut down, the
        // server is never contacted.
        if (poll(&waiting, 1, 60000) != 1 || !(waiting.revents & POLLIN))
            return;
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        // The server connection is opened only once a client is there. If the header is sent
        // short, nothing is relayed and both ends are closed.
        const int server = connectLoopback(target_, from_);
        if (send(server, header_.data(), header_.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(header_.size()))
            pump(client, server);
        close(server);
        close(client);
    }

    // Copies whatever is readable on one side to the other. Stops after a minute with no traffic,
    // when a recv returns 0 or less, or when a send writes fewer bytes than were read.
    static void pump(int client, int server)
    {
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        char buffer[16384];
        while (poll(fds, 2, 60000) > 0) {
            for (int i = 0; i < 2; ++i) {
                if (fds[i].revents == 0)
                    continue;
                ssize_t got = recv(fds[i].fd, buffer, sizeof buffer, 0);
                // 1 - i is the other socket: bytes read from the client (0) go to the server (1),
                // and the reverse.
                if (got <= 0 || send(fds[1 - i].fd, buffer, got, MSG_NOSIGNAL) != got)
                    return;
            }
        }
    }

    std::uint16_t target_;
    std::string header_;
    std::string from_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// PROXY protocol version 2 header: the 12-byte signature, then version 2 in the high nibble with
// `command` in the low one, the family byte, and a 16-bit big endian length of `addresses`.
// Command 1 gives 0x21; command 0x11 gives 0x31, the version 3 byte a malformed-header row relies
// on.
std::string v2Header(unsigned char command, unsigned char family, const std::vector<unsigned char>& addresses)
{
    // The explicit length 12 is needed because the signature holds a NUL, where a C string would
    // stop.
    std::string header("\r\n\r\n\0\r\nQUIT\n", 12);
    header += static_cast<char>(0x20 | command);
    header += static_cast<char>(family);
    header += static_cast<char>(addresses.size() >> 8);
    header += static_cast<char>(addresses.size() & 0xff);
    header.append(addresses.begin(), addresses.end());
    return header;
}

// Writes `bytes` on a fresh connection and waits until the server closes it.
void sendAndAwaitClose(std::uint16_t port, const std::string& bytes)
{
    const int fd = connectLoopback(port);
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    pollfd closed = {fd, POLLIN, 0};
    char buffer[256];
    // Reads and drops bytes until the server closes or 30 s pass with nothing, so the log check
    // that follows runs after the server has acted.
    while (poll(&closed, 1, 30000) == 1 && recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    close(fd);
}

ProcessResult echoThrough(std::uint16_t port, const std::string& calledAe)
{
    return runToEnd({"echoscu", "-aec", calledAe, "127.0.0.1", std::to_string(port)}, clientOptions());
}

class ProxyProtocolTest : public ::testing::Test {
protected:
    HostInstallation installation;
    HostSettings settings;
};

TEST_F(ProxyProtocolTest, NamesTheClientTheHeaderGivesAsThePeer)
{
    HostServer server(installation, settings, {"--proxy-protocol", "--proxy-from", "127.0.0.1", "--instance", "host-a"});
    // Source and destination addresses of 16 bytes each, then the two 2-byte ports: 36 bytes in
    // all.
    std::vector<unsigned char> ipv6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, // source
                                       0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, // destination
                                       0x9c, 0x40, 0x2b, 0x67};
    // UNKNOWN and the version 2 local command name no client, so the peer stays the relay's own
    // loopback address.
    struct Row {
        const char* name;
        std::string header;
        std::string peer;
    } rows[] = {
        {"version 1, IPv4", "PROXY TCP4 192.0.2.7 127.0.0.1 40000 11112\r\n", "from 192.0.2.7: ECHOSCU"},
        {"version 1, unknown", "PROXY UNKNOWN\r\n", "from 127.0.0.1: ECHOSCU"},
        {"version 2, IPv4", v2Header(1, 0x11, {198, 51, 100, 9, 127, 0, 0, 1, 0x9c, 0x40, 0x2b, 0x67}),
         "from 198.51.100.9: ECHOSCU"},
        {"version 2, IPv6", v2Header(1, 0x21, ipv6), "from 2001:db8::7: ECHOSCU"},
        {"version 2, local (a health check)", v2Header(0, 0x00, {}), "from 127.0.0.1: ECHOSCU"},
    };
    // A running count, so each row waits for its own accepted line and not an earlier row's.
    size_t accepted = 0;
    for (const Row& row : rows) {
        HeaderRelay relay(server.port(), row.header);
        ProcessResult echo = echoThrough(relay.port(), settings.aeTitle);
        EXPECT_EQ(echo.exitStatus, 0) << row.name << "\n" << echo.output;
        EXPECT_TRUE(server.waitForLog(" accepted (", ++accepted)) << row.name;
        EXPECT_NE(server.log().find(row.peer), std::string::npos) << row.name << "\n" << server.log();
    }
    EXPECT_NE(server.log().find("dicom-host[host-a]: association #1 "), std::string::npos) << server.log();
    EXPECT_EQ(server.stop(), 0) << server.log();
}

TEST_F(ProxyProtocolTest, ClosesAConnectionWithoutAWellFormedHeaderBeforeNegotiation)
{
    HostServer server(installation, settings, {"--proxy-protocol", "--proxy-from", "127.0.0.1"});
    // Worked cases: the endless line is 11 + 120 = 131 bytes with no CRLF, past 107; the short
    // address row gives 3 bytes where IPv4 needs 12.
    struct Row {
        const char* name;
        std::string bytes;
        std::string reason;
    } rows[] = {
        {"no header", std::string("\x01\x00\x00\x00\x00\xcd\x00\x01", 8) + std::string(12, ' '),
         "does not start with a PROXY protocol header"},
        {"bad address", "PROXY TCP4 192.0.2.300 127.0.0.1 40000 11112\r\n", "malformed PROXY protocol version 1"},
        {"bad port", "PROXY TCP4 192.0.2.3 127.0.0.1 70000 11112\r\n", "malformed PROXY protocol version 1"},
        {"endless line", "PROXY TCP4 " + std::string(120, '1'), "longer than 107 bytes"},
        {"version 2, version 3 inside", v2Header(0x11, 0x11, std::vector<unsigned char>(12, 1)),
         "unsupported PROXY protocol version 2"},
        {"version 2, short addresses", v2Header(1, 0x11, {192, 0, 2}), "too short for IPv4"},
        {"cut short", "PROXY TCP4 192.0", "connection closed within the PROXY protocol header"},
    };
    size_t failed = 0;
    for (const Row& row : rows) {
        // This row closes right after writing. Waiting for the server to close, as
        // sendAndAwaitClose does, would leave the server waiting for the rest of the line until
        // its handshake timeout instead of seeing the connection end inside the header.
        if (std::string(row.name) == "cut short") {
            const int fd = connectLoopback(server.port());
            send(fd, row.bytes.data(), row.bytes.size(), MSG_NOSIGNAL);
            close(fd);
        } else {
            sendAndAwaitClose(server.port(), row.bytes);
        }
        EXPECT_TRUE(server.waitForLog("failed before negotiation", ++failed)) << row.name << "\n" << server.log();
        EXPECT_NE(server.log().find(row.reason), std::string::npos) << row.name << "\n" << server.log();
    }
    // A client that connects directly, with no balancer, is refused too.
    ProcessResult direct = echoThrough(server.port(), settings.aeTitle);
    EXPECT_NE(direct.exitStatus, 0) << direct.output;
    // The worker logs it on its own time, possibly after the client has gone.
    EXPECT_TRUE(server.waitForLog("failed before negotiation", std::size(rows) + 1)) << server.log();
    // The exact count rules out a line logged twice, and no connection here may be accepted.
    EXPECT_EQ(countOccurrences(server.log(), "failed before negotiation"), std::size(rows) + 1) << server.log();
    EXPECT_EQ(countOccurrences(server.log(), " accepted ("), 0u) << server.log();
    EXPECT_EQ(server.stop(), 0) << server.log();
}

TEST_F(ProxyProtocolTest, GivesUpOnAHeaderThatDoesNotComeWithinTheHandshakeTimeout)
{
    HostServer server(installation, settings,
                      {"--proxy-protocol", "--proxy-from", "127.0.0.1", "--handshake-timeout", "1"});
    const int silent = connectLoopback(server.port());
    // Half a header, then nothing: the wait ends with the handshake's time.
    send(silent, "PROXY TCP4 ", 11, MSG_NOSIGNAL);
    // With --handshake-timeout 1, the half header is dropped after one second and logged as
    // association #1 with no request.
    EXPECT_TRUE(server.waitForLog("association #1 from 127.0.0.1 closed: no association request within 1 s"))
        << server.log();
    // The server closed its end: reading sees the end at once.
    char byte;
    EXPECT_EQ(recv(silent, &byte, 1, 0), 0);
    close(silent);
    EXPECT_EQ(server.stop(), 0) << server.log();
}

TEST_F(ProxyProtocolTest, TakesHeadersOnlyFromTheBalancersGivenWithProxyFrom)
{
    // The balancer connects from 127.0.0.2; a client on 127.0.0.1 that
    // reaches the port itself cannot claim an address.
    HostServer server(installation, settings, {"--proxy-protocol", "--proxy-from", "10.9.9.0/24,127.0.0.2"});
    {
        HeaderRelay balancer(server.port(), "PROXY TCP4 192.0.2.7 127.0.0.1 40000 11112\r\n", "127.0.0.2");
        ProcessResult echo = echoThrough(balancer.port(), settings.aeTitle);
        EXPECT_EQ(echo.exitStatus, 0) << echo.output;
        EXPECT_TRUE(server.waitForLog("from 192.0.2.7: ECHOSCU -> HOSTTEST accepted")) << server.log();
    }
    {
        HeaderRelay forger(server.port(), "PROXY TCP4 198.51.100.66 127.0.0.1 40000 11112\r\n", "127.0.0.1");
        ProcessResult echo = echoThrough(forger.port(), settings.aeTitle);
        EXPECT_NE(echo.exitStatus, 0) << echo.output;
    }
    sendAndAwaitClose(server.port(), "PROXY TCP4 198.51.100.67 127.0.0.1 40000 11112\r\n");

    EXPECT_TRUE(server.waitForLog("from 127.0.0.1 refused: not a balancer (--proxy-from)", 2)) << server.log();
    EXPECT_NE(server.log().find("from a balancer (10.9.9.0/24, 127.0.0.2)"), std::string::npos) << server.log();
    EXPECT_EQ(server.log().find("198.51.100.6"), std::string::npos) << server.log();
    EXPECT_EQ(countOccurrences(server.log(), " accepted ("), 1u) << server.log();
    EXPECT_EQ(server.stop(), 0) << server.log();
}

TEST_F(ProxyProtocolTest, TrustsNoHeaderWithoutTheOption)
{
    // Without the proxy options, the server reads the header bytes as the start of a DICOM PDU.
    HostServer server(installation, settings);
    HeaderRelay relay(server.port(), "PROXY TCP4 192.0.2.7 127.0.0.1 40000 11112\r\n");
    ProcessResult echo = echoThrough(relay.port(), settings.aeTitle);
    EXPECT_NE(echo.exitStatus, 0) << echo.output;
    EXPECT_TRUE(server.waitForLog("not a DICOM association request from 127.0.0.1")) << server.log();
    EXPECT_EQ(server.log().find("192.0.2.7"), std::string::npos) << server.log();
    EXPECT_EQ(server.stop(), 0) << server.log();
}

} // namespace
