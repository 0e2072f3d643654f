/*
 * Turns the bind address text into a socket address and opens a close-on-exec TCP listener on it.
 * With no address it first tries a dual-stack IPv6 socket on "::". Only when that fails because
 * the machine lacks IPv6 does it retry on every IPv4 interface. listenOn reports through
 * `familyMissing` whether such a failure came from the address family, which openListeningSocket
 * uses to decide on the retry.
 */
#include "net/listening_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host {
namespace {

// A listening socket on `address`, or the system's reason why not;
// `familyMissing` tells when the machine has no such address family.
Result<int> listenOn(const sockaddr_storage& address, socklen_t length, bool& familyMissing)
{
    int fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        familyMissing = errno == EAFNOSUPPORT;
        return Status::systemFailure("socket", errno);
    }
    int on = 1;
    // Lets a restarted host bind the port while connections of the previous run linger; a failure
    // here is ignored.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (address.ss_family == AF_INET6) {
        // IPv4 peers too, as IPv4-mapped addresses, on "::".
        int off = 0;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    // On any failure the socket is closed before returning, and errno is saved first so that
    // close() cannot overwrite it.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || listen(fd, SOMAXCONN) != 0) {
        const int error = errno;
        close(fd);
        familyMissing = error == EAFNOSUPPORT || error == EADDRNOTAVAIL;
        return Status::failure(std::strerror(error));
    }
    return fd;
}

} // namespace

bool isBindAddress(const std::string& text)
{
    // An in6_addr is large enough for either family's binary form, so one buffer serves both
    // tests.
    in6_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1 || inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

Result<int> openListeningSocket(const std::string& bindAddress, std::uint16_t port)
{
    sockaddr_storage address{};
    // Both views alias the same storage, so only the branch taken fills it.
    auto& ipv4 = reinterpret_cast<sockaddr_in&>(address);
    auto& ipv6 = reinterpret_cast<sockaddr_in6&>(address);
    // The IPv6 length is the default; only the IPv4 branch shrinks it.
    socklen_t length = sizeof ipv6;
    if (bindAddress.empty()) {
        ipv6.sin6_family = AF_INET6;
        ipv6.sin6_addr = in6addr_any;
        ipv6.sin6_port = htons(port);
    } else if (inet_pton(AF_INET, bindAddress.c_str(), &ipv4.sin_addr) == 1) {
        ipv4.sin_family = AF_INET;
        ipv4.sin_port = htons(port);
        length = sizeof ipv4;
    } else if (inet_pton(AF_INET6, bindAddress.c_str(), &ipv6.sin6_addr) == 1) {
        ipv6.sin6_family = AF_INET6;
        ipv6.sin6_port = htons(port);
    } else {
        return Status::failure("not an IPv4 or IPv6 address: " + bindAddress);
    }
    bool familyMissing = false;
    Result<int> fd = listenOn(address, length, familyMissing);
    // The retry applies only to the empty default; an explicit address that fails is reported as
    // it is.
    if (!fd && bindAddress.empty() && familyMissing) {
        // A machine without IPv6: every IPv4 interface.
        address = {};
        ipv4.sin_family = AF_INET;
        ipv4.sin_addr.s_addr = htonl(INADDR_ANY);
        ipv4.sin_port = htons(port);
        fd = listenOn(address, sizeof ipv4, familyMissing);
    }
    if (!fd)
        return fd.status().within("cannot listen on " +
                                  (bindAddress.empty() ? std::string("port ") : bindAddress + " port ") +
                                  std::to_string(port));
    return fd;
}

} // namespace host
