// Matching a calling peer against the table: addresses and ranges (IPv4,
// IPv6, IPv4-mapped), certificates made by openssl, host names through the
// system's resolver, the decision for every kind of caller and the right
// each presentation context needs.
#include "peers/certificate_fingerprint.h"
#include "peers/ip_address.h"
#include "peers/load_peers.h"
#include "peers/rights.h"

#include "temp_dir.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace {

using host::peers::AddressRange;
using host::peers::CertificateFingerprint;
using host::peers::FailedCheck;
using host::peers::IpAddress;
using host::peers::loadPeers;
using host::peers::Right;
using host::peers::Rights;

// Thirty-two colon-separated hex bytes, the length of a SHA-256 fingerprint. Below it serves as a
// print that the generated certificate does not have.
const std::string kPrint = "72:2C:57:AF:20:D9:02:6D:78:24:A8:5E:7F:71:EB:1E:86:8F:EE:08:90:37:33:D7:3E:85:8C:32:9E:52:C4:2A";
// The copy is needed because `replace` changes its string. Replacing the first byte with "00"
// gives a print of the same length that differs from `kPrint`.
const std::string kOtherPrint = std::string(kPrint).replace(0, 2, "00");
// These are the DICOM UIDs for Verification, CT Image Storage and Storage Commitment Push Model.
const std::string kVerification = "1.2.840.10008.1.1";
const std::string kCtImageStorage = "1.2.840.10008.5.1.4.1.1.2";
const std::string kStorageCommitment = "1.2.840.10008.1.20.1";

IpAddress address(const std::string& text)
{
    auto parsed = IpAddress::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(*IpAddress::parse("0.0.0.0"));
}

// The parser wants the "sha256:" prefix. The result is dereferenced unchecked, so callers pass
// only well-formed prints.
CertificateFingerprint fingerprint(const std::string& hexWithColons)
{
    return *CertificateFingerprint::parse("sha256:" + hexWithColons);
}

// The standard output of `command`, which must succeed.
std::string run(const std::string& command)
{
    // The command's error output is discarded, and only its standard output is collected until end
    // of file.
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    EXPECT_NE(pipe, nullptr) << command;
    std::string output;
    char buffer[4096];
    for (size_t count; pipe != nullptr && (count = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, count);
    // The command must exit with status 0. When popen failed, -1 makes this check fail instead of
    // calling pclose on null.
    EXPECT_EQ(pipe != nullptr ? pclose(pipe) : -1, 0) << command;
    return output;
}

TEST(PeerAddresses, RangesContainWhatTheySay)
{
    struct Row {
        const char* range;
        const char* client;
        bool contained;
    };
    const Row rows[] = {
        {"10.0.0.7", "10.0.0.7", true},
        {"10.0.0.7", "10.0.0.8", false},
        {"10.0.1.0/24", "10.0.1.0", true},
        {"10.0.1.0/24", "10.0.1.255", true},
        {"10.0.1.0/24", "10.0.2.0", false},
        {"10.0.0.6/31", "10.0.0.7", true},
        {"10.0.0.6/31", "10.0.0.8", false},
        {"127.0.0.0/8", "127.4.5.6", true},
        {"0.0.0.0/0", "192.0.2.1", true},
        {"0.0.0.0/0", "2001:db8::1", false},
        // An IPv4 client reaching a dual-stack socket is the IPv4 address it maps.
        {"10.0.1.0/24", "::ffff:10.0.1.9", true},
        {"10.0.0.7", "::ffff:10.0.0.7", true},
        {"::ffff:10.0.1.0/120", "10.0.1.9", true},
        {"::ffff:10.0.1.0/120", "10.0.2.9", false},
        {"::ffff:10.0.0.7", "10.0.0.7", true},
        {"2001:db8::/32", "2001:db8:ffff::1", true},
        {"2001:db8::/32", "2001:db9::1", false},
        {"2001:db8::/32", "10.0.0.7", false},
        {"2001:db8:0:8000::/65", "2001:db8:0:8000:8000::1", false},
        {"2001:db8:0:8000::/65", "2001:db8:0:8000:7fff::1", true},
        {"::/0", "::1", true},
        // IPv6 ranges do not take IPv4 clients, mapped or not.
        {"::/0", "10.0.0.7", false},
        {"::/0", "::ffff:10.0.0.7", false},
        {"::1", "::1", true},
        {"::1", "127.0.0.1", false},
    };
    for (const Row& row : rows) {
        auto range = AddressRange::parse(row.range);
        ASSERT_TRUE(range) << row.range << ": " << range.status().message();
        EXPECT_EQ(range->contains(address(row.client)), row.contained) << row.range << " " << row.client;
    }
}

// Only plain numeric text parses. Leading zeros, zone suffixes, host names, prefixes and
// surrounding spaces are all refused.
TEST(PeerAddresses, OnlyNumericAddressesParse)
{
    for (const char* text : {"", "10.0.0", "10.0.0.7.1", "010.0.0.7", "10.0.0.256", " 10.0.0.7", "10.0.0.7 ",
                             "fe80::1%eth0", "localhost", "2001:db8::g", "10.0.0.7/32"})
        EXPECT_FALSE(IpAddress::parse(text)) << "'" << text << "'";
    // `text()` is canonical: lower case, zeros compressed, and a mapped address shown as its IPv4
    // form.
    EXPECT_EQ(address("2001:DB8:0::7").text(), "2001:db8::7");
    EXPECT_EQ(address("::ffff:10.0.0.7").text(), "10.0.0.7");
}

// An IPv6 socket address carrying a mapped IPv4 address gives the same IpAddress as the plain IPv4
// socket address. A non-IP family gives none.
TEST(PeerAddresses, SocketAddressesOfBothFamilies)
{
    sockaddr_in6 mapped{};
    mapped.sin6_family = AF_INET6;
    ASSERT_EQ(inet_pton(AF_INET6, "::ffff:192.0.2.7", &mapped.sin6_addr), 1);
    auto fromMapped = IpAddress::fromSocketAddress(reinterpret_cast<const sockaddr&>(mapped));
    ASSERT_TRUE(fromMapped);
    EXPECT_TRUE(fromMapped->isIpv4());
    EXPECT_EQ(fromMapped->text(), "192.0.2.7");

    sockaddr_in ipv4{};
    ipv4.sin_family = AF_INET;
    ASSERT_EQ(inet_pton(AF_INET, "192.0.2.7", &ipv4.sin_addr), 1);
    EXPECT_EQ(IpAddress::fromSocketAddress(reinterpret_cast<const sockaddr&>(ipv4)), fromMapped);

    sockaddr_in6 ipv6{};
    ipv6.sin6_family = AF_INET6;
    ASSERT_EQ(inet_pton(AF_INET6, "2001:db8::7", &ipv6.sin6_addr), 1);
    EXPECT_EQ(IpAddress::fromSocketAddress(reinterpret_cast<const sockaddr&>(ipv6))->text(), "2001:db8::7");

    sockaddr unix{};
    unix.sa_family = AF_UNIX;
    EXPECT_FALSE(IpAddress::fromSocketAddress(unix));
}

// A fresh certificate is made on each run, so the expected print is read from openssl's own
// output, after the '=' and without the trailing line end.
TEST(PeerCertificates, FingerprintsAreWhatOpensslPrints)
{
    TempDir dir;
    const std::string folder = dir.path().string();
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=CT_ROOM3 -keyout " +
        folder + "/ct.key -out " + folder + "/ct.pem");
    run("openssl x509 -in " + folder + "/ct.pem -outform DER -out " + folder + "/ct.der");
    std::string printed = run("openssl x509 -in " + folder + "/ct.pem -noout -fingerprint -sha256");
    printed = printed.substr(printed.find('=') + 1);
    printed.erase(printed.find_last_not_of("\r\n") + 1);
    const CertificateFingerprint expected = fingerprint(printed);
    EXPECT_EQ(expected.text(), "sha256:" + printed);

    // The PEM file, the DER file and the raw DER bytes must all give the print openssl reported.
    auto fromPem = CertificateFingerprint::ofFile(dir.path() / "ct.pem");
    auto fromDer = CertificateFingerprint::ofFile(dir.path() / "ct.der");
    ASSERT_TRUE(fromPem) << fromPem.status().message();
    ASSERT_TRUE(fromDer) << fromDer.status().message();
    EXPECT_EQ(*fromPem, expected);
    EXPECT_EQ(*fromDer, expected);
    std::ifstream derFile(dir.path() / "ct.der", std::ios::binary);
    const std::vector<std::uint8_t> der{std::istreambuf_iterator<char>(derFile), {}};
    EXPECT_EQ(CertificateFingerprint::ofDer(der), expected);

    // A peer named by its certificate file accepts exactly that certificate.
    writeTextFile(dir.path() / "peers.conf",
                  "[CT_ROOM3]\naddresses = 10.0.0.7\nallow = store\ncertificate = ct.pem\n");
    auto loaded = loadPeers({dir.path() / "peers.conf"});
    ASSERT_TRUE(loaded) << loaded.status().message();
    EXPECT_TRUE(loaded->table->decide("CT_ROOM3", address("10.0.0.7"), expected).accepted());
    EXPECT_EQ(loaded->table->decide("CT_ROOM3", address("10.0.0.7"), fingerprint(kPrint)).failed,
              FailedCheck::certificateMismatch);
    EXPECT_NE(loaded->table->describe().find("  certificate  sha256:" + printed + " (from " + folder + "/ct.pem)\n"),
              std::string::npos)
        << loaded->table->describe();
}

TEST(PeerHostNames, NamesAreResolvedAtLoadAndUnresolvableOnesMatchNothing)
{
    TempDir dir;
    writeTextFile(dir.path() / "peers.conf", "[LOCAL]\naddresses = localhost\nallow = echo\n"
                                             "[GONE]\naddresses = nothing.invalid, 10.0.0.7\nallow = echo\n");
    auto loaded = loadPeers({dir.path() / "peers.conf"});
    ASSERT_TRUE(loaded) << loaded.status().message();
    const auto& table = *loaded->table;

    EXPECT_TRUE(table.decide("LOCAL", address("127.0.0.1"), std::nullopt).accepted());
    EXPECT_EQ(table.decide("LOCAL", address("127.0.0.2"), std::nullopt).failed, FailedCheck::address);
    EXPECT_TRUE(table.decide("GONE", address("10.0.0.7"), std::nullopt).accepted());
    EXPECT_EQ(table.decide("GONE", address("127.0.0.1"), std::nullopt).failed, FailedCheck::address);

    ASSERT_EQ(loaded->warnings.size(), 1u);
    const std::string& warning = loaded->warnings[0];
    EXPECT_EQ(warning.rfind(dir.path().string() + "/peers.conf:4: host name nothing.invalid of [GONE] does not resolve (", 0),
              0u)
        << warning;
    EXPECT_NE(warning.find("): it matches no client until the file is loaded again"), std::string::npos) << warning;
    const std::string described = table.describe();
    EXPECT_NE(described.find("  addresses    localhost (127.0.0.1"), std::string::npos) << described;
    EXPECT_NE(described.find("  addresses    nothing.invalid (not resolved: "), std::string::npos) << described;
}

TEST(PeerDecisions, EveryKindOfCaller)
{
    TempDir dir;
    writeTextFile(dir.path() / "peers.conf",
                  "[CT_ROOM3]\n"
                  "addresses = 10.0.0.7, 10.0.1.0/24, 2001:db8:3::/48\n"
                  "allow = echo, store, commitment\n"
                  "certificate = sha256:" + kPrint + "\n"
                  "call = 10.0.0.7:104\n"
                  "[US_ECHO_ONLY]\naddresses = 10.0.2.5\nallow = echo\n"
                  "[ANYWHERE]\naddresses = any\nallow = store\n");
    // The same file is loaded twice, once closed and once open (the second member is true). A
    // third table comes from no file at all.
    auto closed = loadPeers({dir.path() / "peers.conf"});
    auto open = loadPeers({dir.path() / "peers.conf", true});
    auto noFile = loadPeers({});
    ASSERT_TRUE(closed && open && noFile);

    enum class Table { closed, open, noFile };
    struct Row {
        const char* name;
        Table table;
        const char* callingAe;
        std::optional<std::string> client;
        std::optional<std::string> certificate;
        FailedCheck failed;
        Rights rights;
        std::string reason;
    };
    const Rights echo = Rights().with(Right::echo);
    const Rights store = Rights().with(Right::store);
    // The rows show what the decision depends on. The calling AE title is trimmed of spaces but
    // matched case-sensitively. An unknown client address is refused only when the peer lists
    // addresses. An open table accepts unknown titles with every right but still checks known
    // ones.
    const Row rows[] = {
        {"known, from its address, with its certificate", Table::closed, "CT_ROOM3", "10.0.0.7", kPrint,
         FailedCheck::none, Rights::all(), ""},
        {"from its range", Table::closed, "CT_ROOM3", "10.0.1.200", kPrint, FailedCheck::none, Rights::all(), ""},
        {"from its range, IPv4-mapped", Table::closed, "CT_ROOM3", "::ffff:10.0.1.9", kPrint, FailedCheck::none,
         Rights::all(), ""},
        {"from its IPv6 range", Table::closed, "CT_ROOM3", "2001:db8:3:1::5", kPrint, FailedCheck::none,
         Rights::all(), ""},
        {"calling AE title padded with spaces", Table::closed, "  CT_ROOM3 ", "10.0.0.7", kPrint, FailedCheck::none,
         Rights::all(), ""},
        {"from an address not its own", Table::closed, "CT_ROOM3", "10.0.0.8", kPrint, FailedCheck::address, {},
         "address 10.0.0.8 is not one of CT_ROOM3's"},
        {"without its certificate", Table::closed, "CT_ROOM3", "10.0.0.7", std::nullopt,
         FailedCheck::certificateMissing, {}, "CT_ROOM3 must present a client certificate and presented none"},
        {"with another certificate", Table::closed, "CT_ROOM3", "10.0.0.7", kOtherPrint,
         FailedCheck::certificateMismatch, {}, "client certificate sha256:" + kOtherPrint + " is not CT_ROOM3's"},
        {"unknown calling AE title", Table::closed, "MR_ROOM1", "10.0.0.7", std::nullopt, FailedCheck::callingAeTitle,
         {}, "calling AE title not in the peers file"},
        {"AE titles differ in letter case", Table::closed, "ct_room3", "10.0.0.7", kPrint,
         FailedCheck::callingAeTitle, {}, "calling AE title not in the peers file"},
        {"allowed echo only", Table::closed, "US_ECHO_ONLY", "10.0.2.5", kPrint, FailedCheck::none, echo, ""},
        {"from any address, no certificate asked", Table::closed, "ANYWHERE", "2001:db8::99", std::nullopt,
         FailedCheck::none, store, ""},
        {"address unknown", Table::closed, "CT_ROOM3", std::nullopt, kPrint, FailedCheck::address, {},
         "the client's address is unknown, and CT_ROOM3 has addresses"},
        {"address unknown, any address allowed", Table::closed, "ANYWHERE", std::nullopt, std::nullopt,
         FailedCheck::none, store, ""},
        {"open: unknown AE title, every right", Table::open, "MR_ROOM1", "192.0.2.1", std::nullopt,
         FailedCheck::none, Rights::all(), "calling AE title not in the peers file; accepted (open)"},
        {"open: a known one is still checked", Table::open, "CT_ROOM3", "10.0.0.8", kPrint, FailedCheck::address, {},
         "address 10.0.0.8 is not one of CT_ROOM3's"},
        {"open: a known one keeps its rights", Table::open, "US_ECHO_ONLY", "10.0.2.5", std::nullopt,
         FailedCheck::none, echo, ""},
        {"no file: anyone, every right", Table::noFile, "ANY_AE", "192.0.2.1", std::nullopt, FailedCheck::none,
         Rights::all(), ""},
    };
    for (const Row& row : rows) {
        // Each row picks the table it names.
        const auto& table = row.table == Table::closed ? *closed->table
                            : row.table == Table::open ? *open->table
                                                       : *noFile->table;
        std::optional<CertificateFingerprint> certificate;
        if (row.certificate)
            certificate = fingerprint(*row.certificate);
        std::optional<IpAddress> client;
        if (row.client)
            client = address(*row.client);
        const auto decision = table.decide(row.callingAe, client, certificate);
        EXPECT_EQ(decision.failed, row.failed) << row.name;
        // A decision is accepted exactly when no check failed.
        EXPECT_EQ(decision.accepted(), row.failed == FailedCheck::none) << row.name;
        EXPECT_EQ(decision.rights, row.rights) << row.name;
        EXPECT_EQ(decision.reason, row.reason) << row.name;
    }

    // Only a peer with a "call" line has an address to call. Unknown titles have none either.
    EXPECT_EQ(closed->table->callAddress("CT_ROOM3")->text(), "10.0.0.7:104");
    EXPECT_FALSE(closed->table->callAddress("US_ECHO_ONLY"));
    EXPECT_FALSE(closed->table->callAddress("MR_ROOM1"));

    // The start-up warning "any peer may store": without a file and when open.
    EXPECT_FALSE(closed->table->anyPeerMayStore());
    EXPECT_TRUE(open->table->anyPeerMayStore());
    EXPECT_TRUE(noFile->table->anyPeerMayStore());
    EXPECT_TRUE(closed->warnings.empty());
    EXPECT_EQ(noFile->warnings, std::vector<std::string>{"no peers file (--peers): any peer may store, under any AE title"});
    EXPECT_EQ(noFile->table->describe(), "no peers file: any peer may connect, with every right\n");
}

// Each abstract syntax needs one right, or none when it is not served at all. A syntax that needs
// none is refused even with every right, and an empty Rights allows nothing.
TEST(PeerRights, EachPresentationContextNeedsItsRight)
{
    struct Row {
        std::string abstractSyntax;
        std::optional<Right> needed;
    };
    const Row rows[] = {
        {kVerification, Right::echo},
        {kCtImageStorage, Right::store},
        {"1.2.840.10008.5.1.4.1.1.4", Right::store},      // MR Image Storage
        {"1.2.840.10008.5.1.4.1.1.88.22", Right::store},  // Enhanced SR Storage
        {kStorageCommitment, Right::commitment},
        {"1.2.840.10008.5.1.4.1.2.2.1", std::nullopt},    // Study Root Query/Retrieve FIND
        {"1.2.840.10008.1.20.2", std::nullopt},           // Storage Commitment Pull (retired)
        {"", std::nullopt},
    };
    const Rights echoOnly = Rights().with(Right::echo);
    for (const Row& row : rows) {
        // Storage syntaxes such as MR and Enhanced SR need `store`. The retired Commitment Pull,
        // Query/Retrieve FIND and the empty string need no right, because they are not served.
        EXPECT_EQ(host::peers::rightNeededFor(row.abstractSyntax), row.needed) << row.abstractSyntax;
        EXPECT_EQ(Rights::all().allowsAbstractSyntax(row.abstractSyntax), row.needed.has_value()) << row.abstractSyntax;
        // With echo only, Verification is the one syntax allowed.
        EXPECT_EQ(echoOnly.allowsAbstractSyntax(row.abstractSyntax), row.needed == Right::echo) << row.abstractSyntax;
        EXPECT_FALSE(Rights().allowsAbstractSyntax(row.abstractSyntax)) << row.abstractSyntax;
    }
}

} // namespace
