// An IPv4 or IPv6 address range in CIDR form ("192.0.2.0/24",
// "2001:db8::/32"; a bare address is a range of one), and whether an address
// falls in it. Used for --proxy-from: the balancers whose connections may
// start with a PROXY protocol header.
//
// Addresses are compared in the form the log shows them (socket_address.h):
// an IPv4 peer reaching a dual-stack socket is an IPv4 address, so it falls
// in IPv4 ranges. Thread-safe: immutable once parsed.
#ifndef HOST_ADDRESS_RANGE_H
#define HOST_ADDRESS_RANGE_H

#include "base/status.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace host {

class AddressRange {
public:
    // Empty when `text` is no address or the prefix length does not fit its
    // family. Bits beyond the prefix are ignored.
    static std::optional<AddressRange> parse(const std::string& text);

    // `address` as text ("10.0.0.7", "2001:db8::7").
    bool contains(const std::string& address) const;
    // "192.0.2.0/24"; a range of one address as the bare address.
    std::string text() const;

private:
    int family_ = 0;
    std::array<unsigned char, 16> bytes_{};
    unsigned prefixBits_ = 0;
};

// A comma-separated list of ranges ("10.0.0.5,10.0.1.0/24"); a failure names
// the first item that is none.
Result<std::vector<AddressRange>> parseAddressRanges(const std::string& list);

bool inAnyRange(const std::vector<AddressRange>& ranges, const std::string& address);

} // namespace host

#endif // HOST_ADDRESS_RANGE_H
