// The values of --http, --min-free and --require-file: what each takes and
// what it refuses, with the reason it gives.
#include "observe/file_system_space.h"
#include "observe/http_address.h"
#include "observe/minimum_free.h"
#include "observe/mount_guard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using testing::HasSubstr;

// Only numeric addresses are accepted, with IPv6 in brackets. Port 0 is allowed, and a leading
// zero is read as decimal, so "080" gives 80.
TEST(HttpAddress, TakesNumericAddressesAndPorts)
{
    const struct {
        const char* text;
        const char* host;
        std::uint16_t port;
        bool ipv6;
    } rows[] = {
        {"127.0.0.1:9464", "127.0.0.1", 9464, false}, {"0.0.0.0:0", "0.0.0.0", 0, false},
        {"[::1]:9464", "::1", 9464, true},            {"[::]:65535", "::", 65535, true},
        {"[fe80::1:2]:80", "fe80::1:2", 80, true},    {"10.1.2.3:080", "10.1.2.3", 80, false},
    };
    for (const auto& row : rows) {
        const auto address = host::observe::parseHttpAddress(row.text);
        ASSERT_TRUE(address) << row.text << ": " << address.status().message();
        EXPECT_EQ(address->host, row.host) << row.text;
        EXPECT_EQ(address->port, row.port) << row.text;
        EXPECT_EQ(address->ipv6, row.ipv6) << row.text;
    }
    // text() puts the brackets back around an IPv6 host.
    EXPECT_EQ(host::observe::parseHttpAddress("[::1]:80")->text(), "[::1]:80");
    EXPECT_EQ(host::observe::parseHttpAddress("127.0.0.1:80")->text(), "127.0.0.1:80");
}

// Each refusal's message must contain its row's reason. Names, bare IPv6, IPv4 in brackets and
// zone suffixes are refused, and so are empty, signed, trailing-junk or out-of-range ports.
TEST(HttpAddress, RefusesWhatIsNotAnAddressAndPort)
{
    const struct {
        const char* text;
        const char* why;
    } rows[] = {
        {"", "no port"},
        {"127.0.0.1", "no port"},
        {"localhost:80", "not an IPv4 address"},
        {"::1:80", "not an IPv4 address, nor an IPv6 address in brackets"},
        {"[127.0.0.1]:80", "not an IPv6 address"},
        {"[::1:80", "not an IPv4 address"},
        {"256.0.0.1:80", "not an IPv4 address"},
        {":80", "not an IPv4 address"},
        {"127.0.0.1:", "port"},
        {"127.0.0.1:65536", "port"},
        {"127.0.0.1:-1", "port"},
        {"127.0.0.1:+80", "port"},
        {"127.0.0.1:80x", "port"},
        {"[fe80::1%eth0]:80", "not an IPv6 address"},
    };
    for (const auto& row : rows) {
        const auto address = host::observe::parseHttpAddress(row.text);
        ASSERT_FALSE(address) << row.text;
        EXPECT_THAT(address.status().message(), HasSubstr(row.why)) << row.text;
    }
}

// Unit letters are case-insensitive multiples of 1024. A fraction is allowed when it gives whole
// bytes: 1.5T is 1.5 × 2^40 = 3 × 2^39. text() picks the largest unit that fits, so 1500 is shown
// as 1.5 KiB.
TEST(MinimumFree, TakesSizesWithBinaryUnitsAndPercentages)
{
    const struct {
        const char* text;
        std::uint64_t bytes;
        double percent;
        const char* shown;
    } rows[] = {
        {"0", 0, 0, "0 bytes"},
        {"4096", 4096, 0, "4 KiB"},
        {"1500", 1500, 0, "1.5 KiB"},
        {"1k", 1024, 0, "1 KiB"},
        {"512M", 512ull << 20, 0, "512 MiB"},
        {"2G", 2ull << 30, 0, "2 GiB"},
        {"2g", 2ull << 30, 0, "2 GiB"},
        {"1.5T", 3ull << 39, 0, "1.5 TiB"},
        {"5%", 0, 5, "5%"},
        {"2.5%", 0, 2.5, "2.5%"},
        {"0%", 0, 0, "0 bytes"},
    };
    for (const auto& row : rows) {
        const auto minimum = host::observe::parseMinimumFree(row.text);
        ASSERT_TRUE(minimum) << row.text << ": " << minimum.status().message();
        EXPECT_EQ(minimum->bytes, row.bytes) << row.text;
        EXPECT_EQ(minimum->percent, row.percent) << row.text;
        EXPECT_EQ(minimum->text(), row.shown) << row.text;
    }
    // A minimum of zero, given either way, counts as no minimum.
    EXPECT_TRUE(host::observe::parseMinimumFree("0")->isNone());
    EXPECT_TRUE(host::observe::parseMinimumFree("0%")->isNone());
}

// "1.5" has no unit, so it is not a whole number of bytes. 8388608T is 2^23 × 2^40 = 2^63 bytes,
// and the twenty-digit number exceeds 64 bits.
TEST(MinimumFree, RefusesWhatIsNotASizeOrPercentage)
{
    const struct {
        const char* text;
        const char* why;
    } rows[] = {
        {"", "is not a size"},
        {"G", "is not a size"},
        {"2GB", "is not a size"},
        {"2 G", "is not a size"},
        {"2X", "is not a size"},
        {"-1G", "is not a size"},
        {"1e9", "is not a size"},
        {".5G", "is not a size"},
        {"5.%", "is not a size"},
        {"1.2.3G", "is not a size"},
        {"1.5", "whole number of bytes"},
        {"100%", "below 100"},
        {"150%", "below 100"},
        {"8388608T", "larger than any file system"},
        {"99999999999999999999", "larger than any file system"},
    };
    for (const auto& row : rows) {
        const auto minimum = host::observe::parseMinimumFree(row.text);
        ASSERT_FALSE(minimum) << row.text;
        EXPECT_THAT(minimum.status().message(), HasSubstr(row.why)) << row.text;
    }
}

// A name is accepted only as a single path component. Empty, ".", "..", a slash, an embedded NUL
// and 256 characters are refused, while spaces and "..." are accepted.
TEST(RequiredFileName, TakesANameInTheStorageRootItselfOnly)
{
    for (const char* name : {".mounted", "volume-ok", "a b", "..."})
        EXPECT_TRUE(host::observe::parseRequiredFileName(name)) << name;
    for (const std::string& name : {std::string(), std::string("."), std::string(".."), std::string("a/b"),
                                   std::string("/abs"), std::string("a\0b", 3), std::string(256, 'x')})
        EXPECT_FALSE(host::observe::parseRequiredFileName(name)) << name;
}

} // namespace
