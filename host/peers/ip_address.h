// IP addresses and address ranges as the peers table compares them: the
// address a client connected from against the addresses and CIDR ranges a
// peer is allowed to connect from.
//
// An IPv4 client that reaches a dual-stack socket shows as an IPv4-mapped
// IPv6 address (::ffff:10.0.0.7); it is taken as the IPv4 address it maps,
// both when it is a client's and when it is written in the peers file, so
// IPv4 entries match such clients and "::ffff:10.0.0.0/120" is 10.0.0.0/24.
// Scope ids of link-local IPv6 addresses are not compared. Values;
// thread-safe as values are.
#ifndef HOST_PEERS_IP_ADDRESS_H
#define HOST_PEERS_IP_ADDRESS_H

#include "base/status.h"

#include <sys/socket.h>

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace host::peers {

class IpAddress {
public:
    // A numeric IPv4 address in dotted-decimal form ("10.0.0.7") or an IPv6
    // address ("2001:db8::7", "::ffff:10.0.0.7"); nothing for anything else
    // (host names, "10.0.0", "010.0.0.7", a scope "%eth0").
    static std::optional<IpAddress> parse(std::string_view text);
    // The address of an AF_INET or AF_INET6 socket address (getpeername,
    // getaddrinfo); nothing for another family.
    static std::optional<IpAddress> fromSocketAddress(const sockaddr& address);

    bool isIpv4() const { return ipv4_; }
    // 32 for IPv4, 128 for IPv6.
    int bitCount() const { return ipv4_ ? 32 : 128; }
    // Network byte order: the first 4 bytes for IPv4.
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
    // "10.0.0.7", "2001:db8::7".
    std::string text() const;

    auto operator<=>(const IpAddress&) const = default;

private:
    friend class AddressRange;
    IpAddress(bool ipv4, const std::uint8_t* bytes);

    bool ipv4_ = true;
    std::array<std::uint8_t, 16> bytes_{};
};

// An address and a prefix length: every address whose first `prefixLength`
// bits are the same. A single address is a range of its full length.
class AddressRange {
public:
    explicit AddressRange(const IpAddress& address) : base_(address), prefixLength_(address.bitCount()) {}
    // "10.0.1.0/24", "2001:db8::/32", "::ffff:10.0.0.0/120". A failure says
    // why: not an address, a prefix out of range, or bits set after the
    // prefix ("10.0.1.5/24", most likely a mistyped address or prefix).
    static Result<AddressRange> parse(std::string_view text);

    bool contains(const IpAddress& address) const;
    // "10.0.1.0/24"; a single address without its prefix.
    std::string text() const;

    auto operator<=>(const AddressRange&) const = default;

private:
    AddressRange(const IpAddress& base, int prefixLength) : base_(base), prefixLength_(prefixLength) {}

    IpAddress base_;
    int prefixLength_;
};

} // namespace host::peers

#endif // HOST_PEERS_IP_ADDRESS_H
