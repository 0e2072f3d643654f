/*
 * Parses ADDRESS:PORT, where ADDRESS is a numeric IPv4 address or a bracketed numeric IPv6
 * address. text() writes the address back in the same form.
 */
#include "observe/http_address.h"

#include <arpa/inet.h>

#include <charconv>

namespace host::observe {

std::string HttpAddress::text() const
{
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

Result<HttpAddress> parseHttpAddress(std::string_view text)
{
    const auto invalid = [&](const std::string& why) {
        return Status::failure("'" + std::string(text) + "' is not ADDRESS:PORT (" + why + ")");
    };
    // The last colon splits host from port, so IPv6 colons stay in the host. For example,
    // "[::1]:9090" gives host "[::1]" and port "9090". "::1:9090" has no brackets and fails as
    // IPv4.
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return invalid("no port");
    HttpAddress address;
    std::string_view host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        address.ipv6 = true;
    }
    address.host = std::string(host);
    // Large enough for an IPv6 address. The bytes are only a target; inet_pton's return value is
    // what validates the host.
    unsigned char bytes[16];
    if (::inet_pton(address.ipv6 ? AF_INET6 : AF_INET, address.host.c_str(), bytes) != 1)
        return invalid(address.ipv6 ? "not an IPv6 address in brackets"
                                    : "not an IPv4 address, nor an IPv6 address in brackets");

    const std::string_view port = text.substr(colon + 1);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars accepts no sign or leading space. "70000" passes the length test and fails the
    // range test, while "0" is accepted.
    if (port.empty() || port.size() > 5 || error != std::errc() || end != port.data() + port.size() || value > 65535)
        return invalid("the port must be a number from 0 to 65535");
    address.port = static_cast<std::uint16_t>(value);
    return address;
}

} // namespace host::observe
