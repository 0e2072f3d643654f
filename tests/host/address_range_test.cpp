// --proxy-from's address ranges: which peers fall in a range, and which
// texts are no range at all.
#include "net/address_range.h"

#include <gtest/gtest.h>

namespace {

TEST(AddressRangeTest, ContainsTheAddressesItsPrefixCovers)
{
    struct Row {
        const char* range;
        const char* address;
        bool contained;
    } rows[] = {
        {"192.0.2.7", "192.0.2.7", true},
        {"192.0.2.7", "192.0.2.8", false},
        {"192.0.2.0/24", "192.0.2.255", true},
        {"192.0.2.0/24", "192.0.3.0", false},
        {"192.0.2.77/24", "192.0.2.1", true}, // bits beyond the prefix are ignored
        {"10.0.0.0/9", "10.127.255.255", true},
        {"10.0.0.0/9", "10.128.0.0", false},
        {"0.0.0.0/0", "203.0.113.9", true},
        {"0.0.0.0/0", "2001:db8::1", false}, // IPv4 ranges hold no IPv6 peer
        {"2001:db8::/32", "2001:db8:ffff::1", true},
        {"2001:db8::/32", "2001:db9::1", false},
        {"2001:db8::/33", "2001:db8:8000::1", false},
        {"::1", "::1", true},
        {"::ffff:192.0.2.0/120", "192.0.2.7", false}, // peers are shown as plain IPv4
    };
    for (const Row& row : rows) {
        // A row whose range fails to parse stops the test here, before contains is called on an
        // empty optional.
        std::optional<host::AddressRange> range = host::AddressRange::parse(row.range);
        ASSERT_TRUE(range) << row.range;
        EXPECT_EQ(range->contains(row.address), row.contained) << row.range << " " << row.address;
    }
}

TEST(AddressRangeTest, RefusesWhatIsNoRange)
{
    // Refused texts include an empty text, a host name, a missing, negative or too long prefix
    // (over 32 bits for IPv4, over 128 for IPv6), trailing text and a leading space.
    for (const char* text : {"", "lb.example", "192.0.2.0/", "192.0.2.0/33", "2001:db8::/129", "192.0.2.0/-1",
                             "192.0.2.0/24x", "192.0.2", " 192.0.2.7"})
        EXPECT_FALSE(host::AddressRange::parse(text)) << "'" << text << "'";

    // One empty item between commas fails the whole list, and the message quotes that empty item.
    const host::Result<std::vector<host::AddressRange>> empty = host::parseAddressRanges("10.0.0.1,,10.0.0.2");
    EXPECT_FALSE(empty);
    EXPECT_EQ(empty.status().message(), "'' is no IPv4 or IPv6 address with an optional /BITS");
    host::Result<std::vector<host::AddressRange>> ranges = host::parseAddressRanges("10.0.0.1,2001:db8::/48");
    ASSERT_TRUE(ranges);
    ASSERT_EQ(ranges->size(), 2u);
    // text() answers each item as it was written.
    EXPECT_EQ((*ranges)[0].text(), "10.0.0.1");
    EXPECT_EQ((*ranges)[1].text(), "2001:db8::/48");
}

} // namespace
