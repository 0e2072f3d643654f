// Text forms of socket addresses for the log: "10.0.0.7", "fe80::1", and
// IPv4 peers reaching a dual-stack socket ("::ffff:10.0.0.7") shown as the
// plain IPv4 address they are.
#ifndef HOST_SOCKET_ADDRESS_H
#define HOST_SOCKET_ADDRESS_H

#include <sys/socket.h>

#include <cstdint>
#include <string>

namespace host {

std::string addressText(const sockaddr_storage& address);

// The peer of a connected socket, or "?".
std::string peerAddress(int socket);

// "*:104", "127.0.0.1:11112", "[::1]:11112".
std::string endpointText(const std::string& address, std::uint16_t port);

} // namespace host

#endif // HOST_SOCKET_ADDRESS_H
