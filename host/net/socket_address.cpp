/*
 * Formats socket addresses for the log, showing IPv4-mapped IPv6 peers as plain IPv4.
 */
#include "net/socket_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace host {

std::string addressText(const sockaddr_storage& address)
{
    // "?" stays for families other than IPv4 and IPv6.
    char text[INET6_ADDRSTRLEN] = "?";
    if (address.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
    } else if (address.ss_family == AF_INET6) {
        const in6_addr& ip = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&ip))
            inet_ntop(AF_INET, &ip.s6_addr[12], text, sizeof text);
        else
            inet_ntop(AF_INET6, &ip, text, sizeof text);
    }
    return text;
}

std::string peerAddress(int socket)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return "?";
    return addressText(address);
}

std::string endpointText(const std::string& address, std::uint16_t port)
{
    // A colon marks IPv6, bracketed so the port's colon stays unambiguous: "[::1]:11112".
    const bool ipv6 = address.find(':') != std::string::npos;
    const std::string host = address.empty() ? "*" : ipv6 ? "[" + address + "]" : address;
    return host + ":" + std::to_string(port);
}

} // namespace host
