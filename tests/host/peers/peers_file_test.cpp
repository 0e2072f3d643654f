// The peers file as dicom-host understands it: valid files read from disk
// and shown as `check` prints them, and every kind of mistake refused with
// its file and line.
#include "peers/load_peers.h"
#include "peers/peers_file.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using host::peers::loadPeers;
using host::peers::parsePeersFile;

// A SHA-256 certificate fingerprint written as 32 colon-separated pairs of upper-case hex digits.
// Rows below vary it with `replace` to get a second valid print or a badly placed colon, and with
// `substr(3)` to get one that is too short.
const std::string kPrint = "72:2C:57:AF:20:D9:02:6D:78:24:A8:5E:7F:71:EB:1E:86:8F:EE:08:90:37:33:D7:3E:85:8C:32:9E:52:C4:2A";

// `text` written as DIR/peers.conf and loaded: the table's description and
// the warnings, with the folder shown as DIR; or the failure.
std::string understood(const std::string& text)
{
    // Each call writes its own peers.conf, so the table rows cannot see one another's files.
    TempDir dir;
    writeTextFile(dir.path() / "peers.conf", text);
    // The braces build the options from the one path, so this goes through the same disk read as
    // the server rather than parsing the text directly.
    auto loaded = loadPeers({dir.path() / "peers.conf"});
    // On failure, the status message is given the same trailing newline as the description's
    // lines, so one expected string per row can cover either outcome.
    std::string shown = loaded ? loaded->table->describe() : "failed: " + loaded.status().message() + "\n";
    // Warnings exist only on success; a failed load has no value to take them from.
    if (loaded) {
        for (const std::string& warning : loaded->warnings)
            shown += "warning: " + warning + "\n";
    }
    // Every occurrence of the temporary folder is swapped for DIR, so expectations need not know
    // the folder's name; for example, "/tmp/abc/peers.conf" becomes "DIR/peers.conf". The search
    // restarts from the start each time and still ends, since "DIR" never contains the path.
    for (size_t at; (at = shown.find(dir.path().string())) != std::string::npos;)
        shown.replace(at, dir.path().string().size(), "DIR");
    // Description first, then one "warning: " line per warning, in the order loadPeers gave them.
    return shown;
}

// One accepted file: a label for the failure message, the file's text, and what understood() must
// return for it, to the byte.
struct ValidFile {
    const char* name;
    std::string text;
    std::string understood;
};

// The expected descriptions show the normal form that describe prints. Rights and 'any'/'none'
// come out in lower case, keys in a fixed column, sections with the line of their '[', comments
// and CRLF gone, and IPv6 or IPv4-mapped forms followed by their canonical form in parentheses.
TEST(PeersFile, ValidFilesAreUnderstoodAsWritten)
{
    // Some rows concatenate std::string pieces, so the array cannot be constexpr. A row whose
    // expected text names no peer also expects the "names no peer" warning.
    const ValidFile rows[] = {
        {"a modality with every key",
         "; the CT in room 3\n"
         "[CT_ROOM3]\n"
         "addresses = 10.0.0.7, 10.0.1.0/24, 2001:db8::/48   ; addresses and ranges\n"
         "allow = echo, store, commitment                    ; what it may do\n"
         "certificate = sha256:" + kPrint + "\n"
         "call = 10.0.0.7:104\n",
         "peers file DIR/peers.conf: 1 peer; unknown calling AE titles refused\n"
         "[CT_ROOM3]  (line 2)\n"
         "  addresses    10.0.0.7, 10.0.1.0/24, 2001:db8::/48\n"
         "  allow        echo, store, commitment\n"
         "  certificate  sha256:" + kPrint + "\n"
         "  call         10.0.0.7:104\n"},
        {"comments, blanks, letter case, CRLF and a byte order mark",
         "\xEF\xBB\xBF# a comment\r\n"
         "   ; an indented comment\r\n"
         "\r\n"
         "[ CT ROOM 3 ]   ; spaces around the title are not part of it\r\n"
         "\tADDRESSES\t=\t10.0.0.7 # trailing\r\n"
         "Allow = ECHO, Store\r\n",
         "peers file DIR/peers.conf: 1 peer; unknown calling AE titles refused\n"
         "[CT ROOM 3]  (line 4)\n"
         "  addresses    10.0.0.7\n"
         "  allow        echo, store\n"},
        {"AE titles holding ']', '#' and ';'",
         "[A]B#;C]  # the title ends at the last ']'\naddresses = 10.0.0.7\nallow = echo\n"
         "[D#1]\naddresses = 10.0.0.8\nallow = store\n",
         "peers file DIR/peers.conf: 2 peers; unknown calling AE titles refused\n"
         "[A]B#;C]  (line 1)\n  addresses    10.0.0.7\n  allow        echo\n"
         "[D#1]  (line 4)\n  addresses    10.0.0.8\n  allow        store\n"},
        {"any address, no right",
         "[MONITOR]\naddresses = ANY\nallow = None\n",
         "peers file DIR/peers.conf: 1 peer; unknown calling AE titles refused\n"
         "[MONITOR]  (line 1)\n  addresses    any\n  allow        none\n"},
        {"an open file",
         "open = yes\n[CT]\naddresses = 10.0.0.7\nallow = echo\n",
         "peers file DIR/peers.conf: 1 peer; unknown calling AE titles accepted with every right (open)\n"
         "[CT]  (line 2)\n  addresses    10.0.0.7\n  allow        echo\n"
         "warning: the peers file DIR/peers.conf is open: any peer may store under an AE title it does not name\n"},
        {"open = no",
         "OPEN = No\n",
         "peers file DIR/peers.conf: 0 peers; unknown calling AE titles refused\n"
         "warning: the peers file DIR/peers.conf names no peer: every association is refused\n"},
        {"IPv6 and IPv4-mapped forms",
         "[US]\naddresses = ::ffff:10.0.0.0/120, ::ffff:10.0.0.7, 2001:DB8::1, fe80::/10\nallow = store\n"
         "call = [2001:db8::7]:11112\n",
         "peers file DIR/peers.conf: 1 peer; unknown calling AE titles refused\n"
         "[US]  (line 1)\n"
         "  addresses    ::ffff:10.0.0.0/120 (= 10.0.0.0/24), ::ffff:10.0.0.7 (= 10.0.0.7), "
         "2001:DB8::1 (= 2001:db8::1), fe80::/10\n"
         "  allow        store\n"
         "  call         [2001:db8::7]:11112\n"},
        {"fingerprints in any case, with colons or without, two of them",
         "[MR]\naddresses = 10.0.0.9\nallow = store\n"
         "certificate = SHA256:722c57af20d9026d7824a85e7f71eb1e868fee08903733d73e858c329e52c42a, sha256:" +
             std::string(kPrint).replace(0, 2, "00") + "\n",
         "peers file DIR/peers.conf: 1 peer; unknown calling AE titles refused\n"
         "[MR]  (line 1)\n  addresses    10.0.0.9\n  allow        store\n"
         "  certificate  sha256:" + kPrint + "\n"
         "  certificate  sha256:" + std::string(kPrint).replace(0, 2, "00") + "\n"},
        {"a call address by host name",
         "[PACS]\naddresses = 10.0.0.10\nallow = commitment\ncall = pacs.example.org:104\n",
         "peers file DIR/peers.conf: 1 peer; unknown calling AE titles refused\n"
         "[PACS]  (line 1)\n  addresses    10.0.0.10\n  allow        commitment\n"
         "  call         pacs.example.org:104\n"},
        {"only comments",
         "; [CT]\n# addresses = 10.0.0.7\n",
         "peers file DIR/peers.conf: 0 peers; unknown calling AE titles refused\n"
         "warning: the peers file DIR/peers.conf names no peer: every association is refused\n"},
    };
    // Every row is checked even after a failure, and its name is streamed so the failing row can
    // be told apart.
    for (const ValidFile& row : rows)
        EXPECT_EQ(understood(row.text), row.understood) << row.name;
}

// One refused file: a label, its text, and the exact status message parsePeersFile must return.
struct Reject {
    const char* name;
    std::string text;
    std::string error;
};

// Each message leads with the file name and the line of the offending entry. A missing key is
// reported at its section's '[' line, whether the section ends at a later section or at the end of
// the file.
TEST(PeersFile, MistakesAreRefusedWithTheirLine)
{
    const std::string section = "[CT]\naddresses = 10.0.0.7\nallow = echo\n";
    // These rows are parsed from memory under the bare name "peers.conf", so messages read
    // "peers.conf:N:" with no folder and no file is written.
    const Reject rows[] = {
        {"unknown right", "[CT]\naddresses = 10.0.0.7\nallow = echo, stor\n",
         "peers.conf:3: unknown right 'stor' (rights: echo, store, commitment, or none)"},
        {"rights run together", "[CT]\naddresses = 10.0.0.7\nallow = echo;store\n",
         "peers.conf:3: unknown right 'echo;store' (rights: echo, store, commitment, or none)"},
        {"'none' with a right", "[CT]\naddresses = 10.0.0.7\nallow = none, echo\n",
         "peers.conf:3: 'none' stands alone in 'allow'"},
        {"duplicate AE title", section + "; again\n" + section,
         "peers.conf:5: AE title 'CT' has a section already (line 1)"},
        {"duplicate AE title once trimmed", section + "[  CT ]\n",
         "peers.conf:4: AE title 'CT' has a section already (line 1)"},
        {"AE title too long", "[ABCDEFGHIJKLMNOPQ]\n",
         "peers.conf:1: bad AE title 'ABCDEFGHIJKLMNOPQ': an AE title has at most 16 characters, this one 17"},
        {"empty AE title", "[   ]\n",
         "peers.conf:1: bad AE title '   ': an AE title has at least one character other than a space"},
        {"AE title with a backslash", "[CT\\1]\n", "peers.conf:1: bad AE title 'CT\\1': an AE title cannot hold a backslash"},
        {"AE title with a control character", "[CT\x01]\n",
         "peers.conf:1: bad AE title 'CT\\x01': an AE title holds printable ASCII characters only"},
        {"AE title not ASCII", "[R\xC3\x96NTGEN]\n",
         "peers.conf:1: bad AE title 'R\\xC3\\x96NTGEN': an AE title holds printable ASCII characters only"},
        {"section name not closed", "[CT\naddresses = 10.0.0.7\n",
         "peers.conf:1: a section name is '[AE title]', found '[CT'"},
        {"text after a section name", "[CT] x\n", "peers.conf:1: a section name is '[AE title]', found '[CT] x'"},
        {"a line that is no setting", "[CT]\naddresses 10.0.0.7\n",
         "peers.conf:2: expected '[AE title]' or 'key = value', found 'addresses 10.0.0.7'"},
        {"no key", "[CT]\n= 10.0.0.7\n", "peers.conf:2: no key before '='"},
        {"bad IPv4 address", "[CT]\naddresses = 10.0.0.7, 10.0.0.256\n",
         "peers.conf:2: bad address '10.0.0.256': not an IP address, range or host name"},
        {"address with a scope", "[CT]\naddresses = fe80::1%eth0\n",
         "peers.conf:2: bad address 'fe80::1%eth0': not an IP address, range or host name"},
        {"range with bits after the prefix", "[CT]\naddresses = 10.0.1.5/24\n",
         "peers.conf:2: bad address range '10.0.1.5/24': bits are set after the first 24 (a range starts at an "
         "address whose other bits are zero)"},
        {"IPv4 prefix too long", "[CT]\naddresses = 10.0.1.0/33\n",
         "peers.conf:2: bad address range '10.0.1.0/33': prefix length 33 is out of range (0 to 32)"},
        {"IPv6 prefix too long", "[CT]\naddresses = 2001:db8::/129\n",
         "peers.conf:2: bad address range '2001:db8::/129': prefix length 129 is out of range (0 to 128)"},
        {"prefix not a number", "[CT]\naddresses = 10.0.1.0/x\n",
         "peers.conf:2: bad address range '10.0.1.0/x': the prefix length after '/' is not a number"},
        {"range of a host name", "[CT]\naddresses = ct3.example.org/24\n",
         "peers.conf:2: bad address range 'ct3.example.org/24': not an IP address before '/'"},
        {"empty item", "[CT]\naddresses = 10.0.0.7,,10.0.0.8\n", "peers.conf:2: an empty item in 'addresses'"},
        {"'any' with an address", "[CT]\naddresses = any, 10.0.0.7\n", "peers.conf:2: 'any' stands alone in 'addresses'"},
        {"no value", "[CT]\naddresses =   ; none yet\n", "peers.conf:2: 'addresses' has no value"},
        {"unknown key", "[CT]\naddress = 10.0.0.7\n",
         "peers.conf:2: unknown key 'address' in [CT] (keys: addresses, allow, certificate, call)"},
        {"key given twice", "[CT]\naddresses = 10.0.0.7\nAddresses = 10.0.0.8\n",
         "peers.conf:3: 'addresses' given twice in [CT] (first at line 2)"},
        {"no addresses", "[CT]\nallow = echo\n[MR]\n",
         "peers.conf:1: [CT] has no 'addresses' (write 'addresses = any' to accept it from every address)"},
        {"no allow in the last section", section + "\n[MR]\naddresses = 10.0.0.8\n",
         "peers.conf:5: [MR] has no 'allow' (write 'allow = none' to refuse it everything)"},
        {"peer key before any section", "allow = echo\n",
         "peers.conf:1: 'allow' before the first section: it belongs under the [AE title] it is about"},
        {"unknown setting", "verbose = yes\n",
         "peers.conf:1: unknown setting 'verbose' (before the first section only 'open' is known)"},
        {"open neither yes nor no", "open = maybe\n", "peers.conf:1: 'open' is yes or no, not 'maybe'"},
        {"fingerprint too short", "[CT]\naddresses = 10.0.0.7\ncertificate = sha256:" + kPrint.substr(3) + "\n",
         "peers.conf:3: bad certificate 'sha256:" + kPrint.substr(3) +
             "': a certificate fingerprint is 'sha256:' and 64 hex digits, in pairs separated by colons or not at all"},
        {"fingerprint not hex", "[CT]\naddresses = 10.0.0.7\ncertificate = sha256:" + std::string(64, 'G') + "\n",
         "peers.conf:3: bad certificate 'sha256:" + std::string(64, 'G') +
             "': a certificate fingerprint is 'sha256:' and 64 hex digits, in pairs separated by colons or not at all"},
        {"colons in the wrong places", "[CT]\naddresses = 10.0.0.7\ncertificate = sha256:" +
                                           std::string(kPrint).replace(2, 2, "A:") + "\n",
         "peers.conf:3: bad certificate 'sha256:" + std::string(kPrint).replace(2, 2, "A:") +
             "': a certificate fingerprint is 'sha256:' and 64 hex digits, in pairs separated by colons or not at all"},
        {"fingerprint without sha256:", "[CT]\naddresses = 10.0.0.7\ncertificate = " + kPrint + "\n",
         "peers.conf:3: bad certificate '" + kPrint + "': a fingerprint starts with 'sha256:'"},
        {"call without a port", "[CT]\ncall = 10.0.0.7\n",
         "peers.conf:2: bad call address '10.0.0.7': expected host:port or [IPv6 address]:port"},
        {"call to port 0", "[CT]\ncall = 10.0.0.7:0\n",
         "peers.conf:2: bad call address '10.0.0.7:0': the port is a number from 1 to 65535"},
        {"call to port 70000", "[CT]\ncall = ct3:70000\n",
         "peers.conf:2: bad call address 'ct3:70000': the port is a number from 1 to 65535"},
        {"call to an IPv6 address without brackets", "[CT]\ncall = 2001:db8::7:104\n",
         "peers.conf:2: bad call address '2001:db8::7:104': an IPv6 address is written in brackets: [2001:db8::7]:104"},
        {"call to an IPv4 address in brackets", "[CT]\ncall = [10.0.0.7]:104\n",
         "peers.conf:2: bad call address '[10.0.0.7]:104': not an IPv6 address between '[' and ']'"},
        {"call to a bad address", "[CT]\ncall = 10.0.0:104\n",
         "peers.conf:2: bad call address '10.0.0:104': not an IP address or host name before the port"},
    };
    // The text is parsed without a disk read, so a row can only fail on what the text says.
    for (const Reject& row : rows) {
        auto file = parsePeersFile(row.text, "peers.conf");
        // A result that parsed would have no error message, so success is checked first under the
        // row's name.
        EXPECT_FALSE(file) << row.name;
        EXPECT_EQ(file.status().message(), row.error) << row.name;
    }
}

// Failures to read files come before any parsing and name the full path, followed by the operating
// system's own reason.
TEST(PeersFile, FilesThatCannotBeReadAreRefusedByName)
{
    TempDir dir;
    const std::string folder = dir.path().string();
    auto missing = loadPeers({dir.path() / "none.conf"});
    // A missing file gives the path as given, then the system's "No such file or directory".
    EXPECT_EQ(missing.status().message(), "cannot read peers file " + folder + "/none.conf: No such file or directory");
    auto folderGiven = loadPeers({dir.path()});
    // A directory passed as the peers file is refused by its own path, with no trailing slash.
    EXPECT_EQ(folderGiven.status().message(), "cannot read peers file " + folder + ": Is a directory");

    // Certificate files are read at load, relative to the peers file's folder.
    writeTextFile(dir.path() / "peers.conf", "[CT]\naddresses = 10.0.0.7\nallow = store\ncertificate = ct.pem\n");
    auto noCertificate = loadPeers({dir.path() / "peers.conf"});
    EXPECT_EQ(noCertificate.status().message(), folder + "/peers.conf:4: cannot read certificate file " + folder +
                                                    "/ct.pem: No such file or directory");
    // PEM armour around a body that is no certificate, so the file exists and can be read but
    // cannot be decoded.
    writeTextFile(dir.path() / "ct.pem", "-----BEGIN CERTIFICATE-----\nnot one\n-----END CERTIFICATE-----\n");
    auto notACertificate = loadPeers({dir.path() / "peers.conf"});
    // rfind(prefix, 0) == 0 tests only that the message starts with the prefix. The reason in
    // parentheses after it is left unchecked.
    EXPECT_EQ(notACertificate.status().message().rfind(folder + "/peers.conf:4: certificate file " + folder +
                                                           "/ct.pem holds no PEM or DER certificate (",
                                                       0),
              0u)
        << notACertificate.status().message();
}

// packaging/debian/peers.conf changes nothing as shipped (open, no peer), and
// its example entries are valid once their ';' is taken away.
TEST(PeersFile, TheShippedExampleIsOpenAndItsEntriesAreValid)
{
    // The file named by DSP_EXAMPLE_PEERS_FILE must load as it stands.
    auto shipped = loadPeers({DSP_EXAMPLE_PEERS_FILE});
    // ASSERT stops the test here, since the following lines dereference the result.
    ASSERT_TRUE(shipped) << shipped.status().message();
    // Open and with no peers, the shipped file leaves unknown calling AE titles accepted.
    EXPECT_TRUE(shipped->table->open());
    EXPECT_TRUE(shipped->table->peers().empty());

    // The shipped text is rebuilt line by line with its example entries switched on.
    std::istringstream lines(readTextFile(DSP_EXAMPLE_PEERS_FILE));
    std::string uncommented;
    // getline drops each '\n'; it is added back below, so line numbers in any error match the
    // shipped file.
    for (std::string line; std::getline(lines, line);) {
        // Example lines are commented out as ";key" or ";[AE]"; prose as "; text".
        const bool example = line.size() > 1 && line[0] == ';' && line[1] != ' ';
        // ";[CT_ROOM3]" becomes "[CT_ROOM3]", while "; text" prose and a lone ";" stay comments.
        uncommented += (example ? line.substr(1) : line) + "\n";
    }
    // Parsed rather than loaded, so certificate files named by the examples are not read.
    auto examples = parsePeersFile(uncommented, "peers.conf");
    ASSERT_TRUE(examples) << examples.status().message();
    // The uncommented examples must give exactly three peers, in file order.
    ASSERT_EQ(examples->peers.size(), 3u);
    // The first example is the CT modality; its title, right, call address and single certificate
    // are checked against the shipped text.
    const host::peers::Peer& modality = examples->peers[0];
    EXPECT_EQ(modality.aeTitle, "CT_ROOM3");
    EXPECT_TRUE(modality.rights.has(host::peers::Right::commitment));
    ASSERT_TRUE(modality.call);
    // The call address is printed back as written, host then port.
    EXPECT_EQ(modality.call->text(), "10.0.0.7:104");
    EXPECT_EQ(modality.certificates.size(), 1u);
    // The second example's certificate is held as the file name written, not resolved against any
    // folder.
    EXPECT_EQ(examples->peers[1].certificates.at(0).file, std::filesystem::path("us-cart-2.pem"));
}

} // namespace
