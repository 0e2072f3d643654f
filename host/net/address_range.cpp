/*
 * Parses CIDR text into a family, 16 address bytes in network order and a prefix length, with the
 * bits past the prefix cleared, then compares addresses prefix bit by prefix bit. An IPv4 range
 * uses only the first four bytes. A comma list is parsed item by item into a vector that
 * inAnyRange scans.
 */
#include "net/address_range.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>

namespace host {
namespace {

size_t addressBytes(int family) { return family == AF_INET ? 4 : 16; }

// The address in `text` in network order; 0 when it is none.
int parseAddress(const std::string& text, std::array<unsigned char, 16>& bytes)
{
    if (inet_pton(AF_INET, text.c_str(), bytes.data()) == 1)
        return AF_INET;
    if (inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1)
        return AF_INET6;
    return 0;
}

} // namespace

std::optional<AddressRange> AddressRange::parse(const std::string& text)
{
    const size_t slash = text.find('/');
    AddressRange range;
    // With no slash, substr(0, npos) passes the whole text.
    range.family_ = parseAddress(text.substr(0, slash), range.bytes_);
    if (range.family_ == 0)
        return std::nullopt;
    const unsigned maxBits = static_cast<unsigned>(8 * addressBytes(range.family_));
    range.prefixBits_ = maxBits;
    if (slash != std::string::npos) {
        const char* first = text.data() + slash + 1;
        const char* last = text.data() + text.size();
        auto [end, ec] = std::from_chars(first, last, range.prefixBits_);
        if (ec != std::errc() || end != last || first == last || range.prefixBits_ > maxBits)
            return std::nullopt;
    }
    for (unsigned bit = range.prefixBits_; bit < maxBits; ++bit)
        range.bytes_[bit / 8] &= static_cast<unsigned char>(~(0x80u >> (bit % 8)));
    return range;
}

bool AddressRange::contains(const std::string& address) const
{
    std::array<unsigned char, 16> bytes{};
    // A different family or unparsable text never matches; a /0 range matches every address of its
    // family.
    if (parseAddress(address, bytes) != family_)
        return false;
    for (unsigned bit = 0; bit < prefixBits_; ++bit) {
        const unsigned char mask = static_cast<unsigned char>(0x80u >> (bit % 8));
        if ((bytes[bit / 8] & mask) != (bytes_[bit / 8] & mask))
            return false;
    }
    return true;
}

std::string AddressRange::text() const
{
    char address[INET6_ADDRSTRLEN] = "";
    inet_ntop(family_, bytes_.data(), address, sizeof address);
    if (prefixBits_ == 8 * addressBytes(family_))
        return address;
    return std::string(address) + "/" + std::to_string(prefixBits_);
}

Result<std::vector<AddressRange>> parseAddressRanges(const std::string& list)
{
    std::vector<AddressRange> ranges;
    size_t start = 0;
    for (;;) {
        const size_t comma = list.find(',', start);
        // Items are not trimmed: an empty list, a trailing comma or a space after a comma fails on
        // that item.
        const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        std::optional<AddressRange> range = AddressRange::parse(item);
        if (!range)
            return Status::failure("'" + item + "' is no IPv4 or IPv6 address with an optional /BITS");
        ranges.push_back(*range);
        if (comma == std::string::npos)
            return ranges;
        start = comma + 1;
    }
}

bool inAnyRange(const std::vector<AddressRange>& ranges, const std::string& address)
{
    for (const AddressRange& range : ranges)
        if (range.contains(address))
            return true;
    return false;
}

} // namespace host
