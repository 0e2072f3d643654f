// Where the HTTP endpoint listens (--http ADDRESS:PORT): an IPv4 address,
// or an IPv6 address in brackets, and a port, 0 asking for any free one:
// "127.0.0.1:9464", "[::1]:9464", "0.0.0.0:0". Host names are not taken:
// the address is the interface to listen on, not a name to resolve. Values.
#ifndef HOST_OBSERVE_HTTP_ADDRESS_H
#define HOST_OBSERVE_HTTP_ADDRESS_H

#include "base/status.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace host::observe {

struct HttpAddress {
    std::string host; // numeric, without brackets: "127.0.0.1", "::1"
    std::uint16_t port = 0;
    bool ipv6 = false;

    // "127.0.0.1:9464", "[::1]:9464".
    std::string text() const;
};

Result<HttpAddress> parseHttpAddress(std::string_view text);

} // namespace host::observe

#endif // HOST_OBSERVE_HTTP_ADDRESS_H
