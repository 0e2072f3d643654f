// The TCP socket `dicom-host serve` listens on: one IPv4 or IPv6 address, or
// by default every interface of both (an IPv6 socket on "::" that takes IPv4
// peers as IPv4-mapped addresses; plain IPv4 where the machine has no IPv6).
// The host accepts connections itself and hands each to DCMTK
// (socket_handover.h).
#ifndef HOST_LISTENING_SOCKET_H
#define HOST_LISTENING_SOCKET_H

#include "base/status.h"

#include <cstdint>
#include <string>

namespace host {

// True for IPv4 and IPv6 address text ("10.0.0.7", "::1").
bool isBindAddress(const std::string& text);

// A listening socket on `bindAddress` (IPv4 or IPv6 text; empty for every
// interface) and `port`, close-on-exec.
Result<int> openListeningSocket(const std::string& bindAddress, std::uint16_t port);

} // namespace host

#endif // HOST_LISTENING_SOCKET_H
