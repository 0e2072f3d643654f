/*
 * Builds IpAddress values from text or socket addresses and tests them against CIDR ranges. Every
 * path that makes an address folds an IPv4-mapped IPv6 address into its 4-byte IPv4 form, so a
 * client seen through a dual-stack socket and an IPv4 entry compare equal. AddressRange::parse
 * checks the prefix against the family the text was written in, may then turn a mapped range into
 * an IPv4 one, and rejects a base with bits set after the prefix, which lets contains compare only
 * the prefix bits.
 */
#include "peers/ip_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <cstring>

namespace host::peers {

namespace {

bool isIpv4Mapped(const std::uint8_t* bytes)
{
    // 80 zero bits then 0xffff; the IPv4 address is the last 4 bytes.
    static const std::uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(bytes, prefix, sizeof prefix) == 0;
}

// Bits `from` onwards of `address`: all zero?
bool bitsAfterAreZero(const IpAddress& address, int from)
{
    const auto& bytes = address.bytes();
    for (int bit = from; bit < address.bitCount(); ++bit) {
        // Bits count from the most significant bit of byte 0: bit 9 is byte 1, mask 0x40.
        if (bytes[bit / 8] & (0x80 >> (bit % 8)))
            return false;
    }
    return true;
}

} // namespace

IpAddress::IpAddress(bool ipv4, const std::uint8_t* bytes) : ipv4_(ipv4)
{
    // For IPv4 only 4 bytes are copied; the other 12 keep the zero of the member initialiser, so
    // two equal IPv4 addresses compare equal under the defaulted operator.
    std::memcpy(bytes_.data(), bytes, ipv4 ? 4 : 16);
}

std::optional<IpAddress> IpAddress::parse(std::string_view text)
{
    // inet_pton wants a terminated string; an address is short.
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN)
        return std::nullopt;
    // Zero-filled and the text is shorter than the buffer, so the copy is always terminated.
    char terminated[INET6_ADDRSTRLEN] = {};
    text.copy(terminated, text.size());
    std::uint8_t bytes[16];
    // IPv4 is tried first; AF_INET accepts only four dotted-decimal parts, so "10.0.0" fails both
    // calls.
    if (inet_pton(AF_INET, terminated, bytes) == 1)
        return IpAddress(true, bytes);
    if (inet_pton(AF_INET6, terminated, bytes) == 1)
        return isIpv4Mapped(bytes) ? IpAddress(true, bytes + 12) : IpAddress(false, bytes);
    return std::nullopt;
}

std::optional<IpAddress> IpAddress::fromSocketAddress(const sockaddr& address)
{
    if (address.sa_family == AF_INET) {
        const auto& ipv4 = reinterpret_cast<const sockaddr_in&>(address);
        // sin_addr is already in network byte order, the order bytes_ uses.
        return IpAddress(true, reinterpret_cast<const std::uint8_t*>(&ipv4.sin_addr));
    }
    if (address.sa_family == AF_INET6) {
        const auto* bytes = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr.s6_addr;
        return isIpv4Mapped(bytes) ? IpAddress(true, bytes + 12) : IpAddress(false, bytes);
    }
    return std::nullopt;
}

std::string IpAddress::text() const
{
    char text[INET6_ADDRSTRLEN] = "";
    inet_ntop(ipv4_ ? AF_INET : AF_INET6, bytes_.data(), text, sizeof text);
    return text;
}

Result<AddressRange> AddressRange::parse(std::string_view text)
{
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) {
        if (auto address = IpAddress::parse(text))
            return AddressRange(*address);
        return Status::failure("not an IP address");
    }
    const std::string_view addressText = text.substr(0, slash);
    const std::string_view prefixText = text.substr(slash + 1);
    int prefixLength = -1;
    // A leading '-' is parsed and left to the range check below; empty text or trailing characters
    // such as "24x" fail here.
    const auto [end, error] = std::from_chars(prefixText.data(), prefixText.data() + prefixText.size(), prefixLength);
    if (prefixText.empty() || error != std::errc() || end != prefixText.data() + prefixText.size())
        return Status::failure("the prefix length after '/' is not a number");

    // The range's own family decides the bound: "::ffff:10.0.0.0/120" is an
    // IPv6 range until it is known to cover only IPv4-mapped addresses.
    std::uint8_t bytes[16];
    // A std::string gives inet_pton its terminator without a length limit on the text.
    std::string terminated(addressText);
    bool writtenAsIpv6 = false;
    if (inet_pton(AF_INET, terminated.c_str(), bytes) != 1) {
        if (inet_pton(AF_INET6, terminated.c_str(), bytes) != 1)
            return Status::failure("not an IP address before '/'");
        writtenAsIpv6 = true;
    }
    const int bound = writtenAsIpv6 ? 128 : 32;
    if (prefixLength < 0 || prefixLength > bound)
        return Status::failure("prefix length " + std::to_string(prefixLength) + " is out of range (0 to " +
                               std::to_string(bound) + ")");

    IpAddress base = IpAddress(false, bytes);
    if (!writtenAsIpv6) {
        base = IpAddress(true, bytes);
    } else if (isIpv4Mapped(bytes) && prefixLength >= 96) {
        base = IpAddress(true, bytes + 12);
        prefixLength -= 96;
    }
    if (!bitsAfterAreZero(base, prefixLength))
        return Status::failure("bits are set after the first " + std::to_string(prefixLength) +
                               " (a range starts at an address whose other bits are zero)");
    return AddressRange(base, prefixLength);
}

bool AddressRange::contains(const IpAddress& address) const
{
    // Different families never match, whatever the prefix.
    if (address.isIpv4() != base_.isIpv4())
        return false;
    const auto& a = address.bytes();
    const auto& b = base_.bytes();
    const int wholeBytes = prefixLength_ / 8;
    if (std::memcmp(a.data(), b.data(), wholeBytes) != 0)
        return false;
    const int restBits = prefixLength_ % 8;
    if (restBits == 0)
        return true;
    // Prefix 20: wholeBytes 2, restBits 4, mask 0xf0 compares the top 4 bits of byte 2. Prefix 0
    // compares no bytes and returns above, matching every address of the family.
    const std::uint8_t mask = static_cast<std::uint8_t>(0xff << (8 - restBits));
    return (a[wholeBytes] & mask) == (b[wholeBytes] & mask);
}

std::string AddressRange::text() const
{
    // A full-length range prints as the bare address, as it would be written.
    if (prefixLength_ == base_.bitCount())
        return base_.text();
    return base_.text() + "/" + std::to_string(prefixLength_);
}

} // namespace host::peers
