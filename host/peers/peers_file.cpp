/*
 * Turns the peers file's text into a PeersFile in one pass. parse splits the text into lines and
 * hands each trimmed line to parseLine. parseLine sends section headers to parseHeader, and key =
 * value lines to parseGlobal before the first section or to parseKey after it. Parser keeps the
 * state between lines: the peers built so far, whose last entry is the section being filled, the
 * line of every AE title seen, and the keys of the current section. finishSection checks a
 * section's required keys when the next header starts and once more at the end. The first error
 * stops parsing and becomes the whole result.
 */
#include "peers/peers_file.h"

#include "peers/ae_title.h"
#include "peers/host_names.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <map>

namespace host::peers {

namespace {

constexpr std::string_view kBlanks = " \t";

// Strips spaces and tabs from both ends, and a run of blanks only gives an empty view. For " ab  "
// first is 1 and the last non-blank is 2, so the result is "ab".
std::string_view trim(std::string_view text)
{
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Each byte is cast to unsigned char first, since std::tolower is undefined for negative values
// other than EOF.
std::string lowered(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// 'text' for a message: printable ASCII as it is, any other byte as \xNN.
std::string inQuotes(std::string_view text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out = "'";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Example: a tab becomes \x09 and a byte 0xC3 becomes \xC3, so control bytes cannot reach
        // the log raw.
        if (byte < 0x20 || byte > 0x7e) {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0xf];
        } else {
            out += c;
        }
    }
    return out + "'";
}

// Only the first character counts, so callers pass text already trimmed.
bool startsComment(std::string_view text) { return !text.empty() && (text[0] == ';' || text[0] == '#'); }

// `value` up to a trailing comment: ';' or '#' at its start or after a blank.
std::string_view withoutComment(std::string_view value)
{
    for (size_t i = 0; i < value.size(); ++i) {
        // In "certs/a#b.pem ; old" the '#' follows a letter and stays, while the ';' follows a
        // space and cuts the value to "certs/a#b.pem ", which the caller trims. A value that
        // begins with ';' or '#' is cut to nothing.
        if ((value[i] == ';' || value[i] == '#') && (i == 0 || value[i - 1] == ' ' || value[i - 1] == '\t'))
            return value.substr(0, i);
    }
    return value;
}

// Always yields at least one item. An empty value gives one empty item, and "a,,b" or "a," give
// empty items in place, for the callers to refuse.
std::vector<std::string_view> splitList(std::string_view value)
{
    std::vector<std::string_view> items;
    while (true) {
        const auto comma = value.find(',');
        items.push_back(trim(value.substr(0, comma)));
        if (comma == std::string_view::npos)
            return items;
        value.remove_prefix(comma + 1);
    }
}

// Hex digits and colons only, as long as a fingerprint: one written without
// its "sha256:".
bool looksLikeBareFingerprint(std::string_view text)
{
    return text.size() >= 40 && std::all_of(text.begin(), text.end(), [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c)) || c == ':';
           });
}

// Compared after lowering, so "YES" and "Off" count. Any other word, an empty one included, gives
// nothing.
std::optional<bool> parseYesNo(std::string_view text)
{
    const std::string word = lowered(text);
    if (word == "yes" || word == "true" || word == "on" || word == "1")
        return true;
    if (word == "no" || word == "false" || word == "off" || word == "0")
        return false;
    return std::nullopt;
}

// Takes two forms. In "[2001:db8::7]:104" the host lies between the brackets, must hold a colon
// and must parse as an IP address, and the port follows "]:". In "ct3.example.org:104" the text
// splits at the last colon, and a host that still holds a colon is an IPv6 address written without
// brackets.
Result<CallAddress> parseCall(std::string_view text)
{
    const Status malformed = Status::failure("expected host:port or [IPv6 address]:port");
    CallAddress call;
    std::string_view portText;
    if (!text.empty() && text[0] == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return malformed;
        const std::string_view host = text.substr(1, close - 1);
        if (host.find(':') == std::string_view::npos || !IpAddress::parse(host))
            return Status::failure("not an IPv6 address between '[' and ']'");
        call.host = std::string(host);
        portText = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string_view::npos)
            return malformed;
        const std::string_view host = text.substr(0, colon);
        if (host.find(':') != std::string_view::npos)
            return Status::failure("an IPv6 address is written in brackets: [2001:db8::7]:104");
        const auto address = IpAddress::parse(host);
        // An IPv4 literal is taken as it is. Anything else must look like a host name, which stays
        // unresolved here.
        if (!(address && address->isIpv4()) && !looksLikeHostName(host))
            return Status::failure("not an IP address or host name before the port");
        call.host = std::string(host);
        portText = text.substr(colon + 1);
    }
    unsigned port = 0;
    const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // from_chars takes no sign, and end must reach the end of portText, so "+104" and "104x" fail.
    // "0" and "70000" parse but fall outside 1 to 65535.
    if (portText.empty() || error != std::errc() || end != portText.data() + portText.size() || port == 0 ||
        port > 65535)
        return Status::failure("the port is a number from 1 to 65535");
    call.port = static_cast<std::uint16_t>(port);
    return call;
}

class Parser {
public:
    // parsePeersFile builds a fresh Parser for each text, since result_ and the two maps keep what
    // earlier lines left.
    explicit Parser(const std::filesystem::path& file) { result_.file = file; }

    Result<PeersFile> parse(std::string_view text)
    {
        // A byte order mark, as some editors write, is not part of the text.
        if (text.starts_with("\xEF\xBB\xBF"))
            text.remove_prefix(3);
        // Lines count from 1, and blank and comment lines count too, so messages give the line an
        // editor shows.
        int number = 0;
        while (!text.empty()) {
            ++number;
            const auto end = text.find('\n');
            std::string_view line = text.substr(0, end);
            // A last line without '\n' is taken whole. A final '\n' empties text and ends the loop
            // without an extra empty line.
            text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
            // Drops the '\r' of a CRLF ending before the line is trimmed.
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            if (Status status = parseLine(trim(line), number); !status)
                return status;
        }
        // The last section has no following header to trigger its checks.
        if (Status status = finishSection(); !status)
            return status;
        return std::move(result_);
    }

private:
    Status error(int line, const std::string& message) const
    {
        return Status::failure(result_.file.string() + ":" + std::to_string(line) + ": " + message);
    }

    // The section being read is always the last peer pushed. The null before the first header
    // sends keys to parseGlobal.
    Peer* current() { return result_.peers.empty() ? nullptr : &result_.peers.back(); }

    Status parseLine(std::string_view line, int number)
    {
        if (line.empty() || startsComment(line))
            return Status::ok();
        if (line[0] == '[')
            return parseHeader(line, number);
        const auto equals = line.find('=');
        if (equals == std::string_view::npos)
            return error(number, "expected '[AE title]' or 'key = value', found " + inQuotes(line));
        // The split is at the first '=', so a value may itself hold '='. Only the key is
        // lowercased; the value keeps its letter case and loses any trailing comment before
        // trimming.
        const std::string key = lowered(trim(line.substr(0, equals)));
        const std::string_view value = trim(withoutComment(line.substr(equals + 1)));
        if (key.empty())
            return error(number, "no key before '='");
        return current() == nullptr ? parseGlobal(key, value, number) : parseKey(key, value, number);
    }

    Status parseHeader(std::string_view line, int number)
    {
        // The section name ends at the first ']' followed by nothing but a
        // comment, so that an AE title may hold ']', ';' or '#'.
        size_t close = line.find(']');
        // Example: in "[A]B] ; note" the ']' at 2 has "B] ; note" after it, so the search moves to
        // the ']' at 4, which has only a comment after it. The section name is "A]B".
        while (close != std::string_view::npos) {
            const std::string_view rest = trim(line.substr(close + 1));
            if (rest.empty() || startsComment(rest))
                break;
            close = line.find(']', close + 1);
        }
        if (close == std::string_view::npos)
            return error(number, "a section name is '[AE title]', found " + inQuotes(line));
        // The previous section is checked before the new peer is pushed, while current() still
        // points at it.
        if (Status status = finishSection(); !status)
            return status;

        const std::string_view raw = line.substr(1, close - 1);
        const std::string_view title = trimAeTitle(raw);
        if (Status status = checkAeTitle(title); !status)
            return error(number, "bad AE title " + inQuotes(raw) + ": " + status.message());
        // Duplicates are compared on the title as trimAeTitle leaves it, so two headers that
        // differ only in what it trims clash.
        const auto [previous, inserted] = titleLines_.emplace(std::string(title), number);
        if (!inserted)
            return error(number, "AE title " + inQuotes(title) + " has a section already (line " +
                                     std::to_string(previous->second) + ")");
        Peer peer;
        peer.aeTitle = std::string(title);
        peer.line = number;
        result_.peers.push_back(std::move(peer));
        // Repeated keys are tracked per section, so each new section starts with none seen.
        keyLines_.clear();
        return Status::ok();
    }

    Status parseGlobal(const std::string& key, std::string_view value, int number)
    {
        if (key == "open") {
            const auto open = parseYesNo(value);
            if (!open)
                return error(number, "'open' is yes or no, not " + inQuotes(value));
            result_.open = *open;
            return Status::ok();
        }
        // Section keys written too early get a hint that they are misplaced, rather than the
        // unknown-setting message.
        if (key == "addresses" || key == "allow" || key == "certificate" || key == "call")
            return error(number, inQuotes(key) + " before the first section: it belongs under the [AE title] it is about");
        return error(number, "unknown setting " + inQuotes(key) + " (before the first section only 'open' is known)");
    }

    Status parseKey(const std::string& key, std::string_view value, int number)
    {
        Peer& peer = *current();
        if (key != "addresses" && key != "allow" && key != "certificate" && key != "call")
            return error(number, "unknown key " + inQuotes(key) + " in [" + peer.aeTitle +
                                     "] (keys: addresses, allow, certificate, call)");
        // keyLines_ also serves finishSection, which only asks whether addresses and allow
        // appeared.
        const auto [previous, inserted] = keyLines_.emplace(key, number);
        if (!inserted)
            return error(number, inQuotes(key) + " given twice in [" + peer.aeTitle + "] (first at line " +
                                     std::to_string(previous->second) + ")");
        if (value.empty())
            return error(number, inQuotes(key) + " has no value");

        if (key == "addresses")
            return parseAddresses(peer, value, number);
        if (key == "allow")
            return parseAllow(peer, value, number);
        if (key == "certificate")
            return parseCertificates(peer, value, number);
        // Only "call" remains after the checks above.
        auto call = parseCall(value);
        if (!call)
            return error(number, "bad call address " + inQuotes(value) + ": " + call.status().message());
        peer.call = *call;
        return Status::ok();
    }

    Status parseAddresses(Peer& peer, std::string_view value, int number)
    {
        const auto items = splitList(value);
        for (std::string_view item : items) {
            if (item.empty())
                return error(number, "an empty item in 'addresses'");
            if (lowered(item) == "any") {
                if (items.size() > 1)
                    return error(number, "'any' stands alone in 'addresses'");
                peer.anyAddress = true;
                return Status::ok();
            }
            PeerAddress address;
            address.written = std::string(item);
            if (item.find('/') != std::string_view::npos || IpAddress::parse(item)) {
                auto range = AddressRange::parse(item);
                if (!range)
                    return error(number, "bad address range " + inQuotes(item) + ": " + range.status().message());
                address.ranges.push_back(*range);
            } else if (looksLikeHostName(item)) {
                address.hostName = true;
            } else {
                return error(number, "bad address " + inQuotes(item) + ": not an IP address, range or host name");
            }
            peer.addresses.push_back(std::move(address));
        }
        return Status::ok();
    }

    Status parseAllow(Peer& peer, std::string_view value, int number)
    {
        const auto items = splitList(value);
        for (std::string_view item : items) {
            // "none" alone returns without adding any right. An empty item, as in "echo,,store",
            // matches no right name and is reported as the unknown right ''.
            if (lowered(item) == "none") {
                if (items.size() > 1)
                    return error(number, "'none' stands alone in 'allow'");
                return Status::ok();
            }
            const auto right = parseRight(item);
            if (!right)
                return error(number, "unknown right " + inQuotes(item) + " (rights: echo, store, commitment, or none)");
            // Rights are ORed in, so naming a right twice changes nothing.
            peer.rights = peer.rights.with(*right);
        }
        return Status::ok();
    }

    Status parseCertificates(Peer& peer, std::string_view value, int number)
    {
        for (std::string_view item : splitList(value)) {
            if (item.empty())
                return error(number, "an empty item in 'certificate'");
            AcceptedCertificate certificate;
            certificate.line = number;
            // The prefix is compared after lowering, so "SHA256:" is accepted. substr(0, 7) of a
            // shorter item is the whole item, which cannot match.
            if (lowered(item.substr(0, 7)) == "sha256:") {
                auto fingerprint = CertificateFingerprint::parse(item);
                if (!fingerprint)
                    return error(number, "bad certificate " + inQuotes(item) + ": " + fingerprint.status().message());
                certificate.fingerprint = *fingerprint;
            } else if (looksLikeBareFingerprint(item)) {
                return error(number, "bad certificate " + inQuotes(item) + ": a fingerprint starts with 'sha256:'");
            } else {
                // Any other item is a path taken from the peers file's folder: "certs/ct3.pem" in
                // /etc/host/peers.ini becomes /etc/host/certs/ct3.pem. An absolute item replaces
                // the folder, as std::filesystem's operator/ does.
                certificate.file = result_.file.parent_path() / std::filesystem::path(std::string(item));
            }
            peer.certificates.push_back(std::move(certificate));
        }
        return Status::ok();
    }

    // The checks that need the whole section of the peer read last.
    Status finishSection()
    {
        const Peer* peer = current();
        if (peer == nullptr)
            return Status::ok();
        // The error names the section's header line, since a missing key has no line of its own.
        if (!keyLines_.contains("addresses"))
            return error(peer->line, "[" + peer->aeTitle +
                                         "] has no 'addresses' (write 'addresses = any' to accept it from every address)");
        if (!keyLines_.contains("allow"))
            return error(peer->line,
                         "[" + peer->aeTitle + "] has no 'allow' (write 'allow = none' to refuse it everything)");
        return Status::ok();
    }

    PeersFile result_;
    std::map<std::string, int> titleLines_; // AE title -> line of its section
    std::map<std::string, int> keyLines_;   // in the current section: key -> line
};

} // namespace

Result<PeersFile> parsePeersFile(std::string_view text, const std::filesystem::path& file)
{
    return Parser(file).parse(text);
}

Result<PeersFile> readPeersFile(const std::filesystem::path& file)
{
    // O_CLOEXEC keeps the descriptor out of any process started while it is open.
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return Status::systemFailure("cannot read peers file " + file.string(), errno);
    std::string text;
    char buffer[16384];
    ssize_t count = 0;
    // Reads until read returns 0 at end of file, and an interrupted read is tried again.
    while ((count = ::read(descriptor, buffer, sizeof buffer)) != 0) {
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            // errno is saved before close, which may change it.
            const int error = errno;
            ::close(descriptor);
            return Status::systemFailure("cannot read peers file " + file.string(), error);
        }
        text.append(buffer, static_cast<size_t>(count));
    }
    ::close(descriptor);
    return parsePeersFile(text, file);
}

} // namespace host::peers
