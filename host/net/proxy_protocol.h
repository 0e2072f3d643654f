// The PROXY protocol header (versions 1 and 2) that a TCP load balancer such
// as HAProxy (`send-proxy`, `send-proxy-v2`) writes ahead of a connection's
// own bytes, naming the client that connected to the balancer.
//
// `dicom-host serve --proxy-protocol` reads it from every accepted connection
// before the TLS handshake and the association request, within the same
// --handshake-timeout (net/connection_stage.h), so that the log lines name
// the calling peer instead of the balancer. Without that option no header
// is looked for, and one sent anyway is an invalid association request: a
// header is trusted only from a balancer the administrator put in front.
//
// Thread-safe: no shared state.
#ifndef HOST_PROXY_PROTOCOL_H
#define HOST_PROXY_PROTOCOL_H

#include "base/status.h"

#include <chrono>
#include <string>

namespace host {

// Longest header accepted, in bytes: a version 1 line is at most 107; version
// 2 allows 65,551, but its addresses and the usual extensions need a few
// hundred.
constexpr size_t kMaxProxyHeaderLength = 2048;

struct ProxyHeader {
    // The client's address as text ("192.0.2.7", "2001:db8::7"); empty when
    // the header names no client (version 1 UNKNOWN, version 2 LOCAL or an
    // address family other than IPv4 and IPv6, as in the balancer's own
    // health checks): the connection's own peer then stands.
    std::string sourceAddress;
};

// Reads exactly the header's bytes from the connected `socket`, leaving what
// follows it unread, by `deadline` (the connection's handshake deadline).
// Fails when the connection does not start with a well-formed header, ends or
// fails early, or the deadline passes.
Result<ProxyHeader> readProxyHeader(int socket, std::chrono::steady_clock::time_point deadline);

} // namespace host

#endif // HOST_PROXY_PROTOCOL_H
