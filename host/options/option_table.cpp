/*
 * Holds the options table: one row per option with its spelling, the commands it applies to,
 * whether dicom-host.conf takes it, its initial value, its help and a function that checks a text
 * and stores it into HostOptions. The table is built once and shared; the command line and the
 * docs read its rows, defaultHostOptions applies each initial value through the same functions as
 * a user's value, and the small take helpers give every option of a kind the same range and the
 * same error text. The last functions pick the module, certificate and incoming paths, given or
 * derived.
 */
#include "options/option_table.h"

#include "log/host_log.h"
#include "module/module_session.h"
#include "net/listening_socket.h"
#include "observe/mount_guard.h"
#include "settings/server_settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>

namespace host {
namespace {

using Apply = Status (*)(HostOptions&, const std::string&);

// Every refusal reads "wants WHAT, not 'VALUE'", with the value passed through escapeForLog before
// quoting; the caller puts the option's place in front.
Status wants(std::string_view what, const std::string& value)
{
    return Status::failure("wants " + std::string(what) + ", not '" + escapeForLog(value) + "'");
}

// A whole number from `min` to `max`.
bool parseNumber(const std::string& text, unsigned min, unsigned max, unsigned& value)
{
    // from_chars takes no blanks, no '+' and, for unsigned, no '-', and ptr == end refuses
    // trailing text: "10" passes, while " 10", "+10", "-1", "10s" and text too big for unsigned do
    // not.
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && value >= min && value <= max;
}

Status takeCount(unsigned& field, const std::string& value, unsigned most = 1000)
{
    // Counts start at 1; most is 1000 unless the row says otherwise, e.g. 8 for --sync-rounds.
    return parseNumber(value, 1, most, field) ? Status::ok()
                                              : wants("a number from 1 to " + std::to_string(most), value);
}

Status takeSeconds(std::chrono::seconds& field, const std::string& value)
{
    unsigned seconds = 0;
    // One second to one day; --complete-after has its own range because it also takes 0.
    if (!parseNumber(value, 1, 86400, seconds))
        return wants("seconds from 1 to 86400", value);
    // Only a value in range reaches the field.
    field = std::chrono::seconds(seconds);
    return Status::ok();
}

Status takeSwitch(bool& field, const std::string& value, bool whenOn = true)
{
    const std::string word = switchValue(value);
    if (word.empty())
        return wants("yes or no", value);
    // whenOn false inverts: --no-sync given "yes" stores sync = false, and the row's initial "no"
    // makes sync true by default.
    field = (word == "yes") == whenOn;
    return Status::ok();
}

Status takePath(std::optional<std::filesystem::path>& field, const std::string& value)
{
    // Only emptiness is refused here; the path itself is not looked at.
    if (value.empty())
        return wants("a path", value);
    // A relative path is stored relative, as typed.
    field = value;
    return Status::ok();
}

// The value `parse` made of the text, or what the option wants and why the
// text is not that.
template <typename T, typename Field>
Status takeParsed(Result<T> parsed, std::string_view what, Field& field)
{
    // Field may be an optional (--http) or a plain value; the parser's own message follows the
    // colon, escaped.
    if (!parsed)
        return Status::failure("wants " + std::string(what) + ": " + escapeForLog(parsed.status().message()));
    field = std::move(*parsed);
    return Status::ok();
}

// DICOM AE titles: 1 to 16 characters, no backslash, no control characters.
bool isAeTitle(const std::string& text)
{
    // Length is counted in bytes; spaces and bytes above 0x7f pass, so "DICOM-HOST-FILE" (15
    // bytes) is accepted while a 17-byte title is not.
    if (text.empty() || text.size() > 16)
        return false;
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f || c == '\\')
            return false;
    return true;
}

template <typename Field> // std::string, or std::optional<std::string>
Status takeAeTitle(Field& field, const std::string& value)
{
    if (!isAeTitle(value))
        return wants("an AE title of 1 to 16 characters", value);
    // Assigning a std::string works for both a plain and an optional field; --called fills its
    // optional only when given.
    field = value;
    return Status::ok();
}

// A name for log lines: 1 to 32 letters, digits, '.', '_' or '-'.
bool isInstanceName(const std::string& text)
{
    // std::isalnum follows the current C locale; in the default "C" locale only ASCII letters and
    // digits pass.
    if (text.empty() || text.size() > 32)
        return false;
    for (unsigned char c : text)
        if (!std::isalnum(c) && c != '.' && c != '_' && c != '-')
            return false;
    return true;
}

// Row order is the order of --help, the man page, the Markdown table and dicom-host.conf. A
// non-empty initial value is applied by defaultHostOptions at every start, so it must pass the
// row's own function; an empty one leaves the HostOptions field at its zero value.
std::vector<Option> makeTable()
{
    // Each row: name, short letter, value name, commands, in the settings
    // file, a path, repeatable, initial value, the default in words, help,
    // and how the value is taken.
    return {
        {"module", 0, "PATH", kEveryCommand, true, true, false, "",
         std::string(kModuleFileName) + " beside dicom-host", "the module to load",
         [](HostOptions& o, const std::string& v) { return takePath(o.modulePath, v); }},
        {"incoming", 0, "DIR", kServe | kFile, true, true, false, "", "<storage root>/" + std::string(kIncomingFolderName),
         "folder where received objects, and the files that file hands over, wait for the module",
         [](HostOptions& o, const std::string& v) { return takePath(o.incomingDir, v); }},
        {"max-associations", 0, "N", kServe, true, false, false, "8", "", "associations served at once",
         [](HostOptions& o, const std::string& v) { return takeCount(o.serve.maxAssociations, v); }},
        {"max-per-peer", 0, "N", kServe, true, false, false, "4", "",
         "associations at once from one peer address",
         [](HostOptions& o, const std::string& v) { return takeCount(o.serve.maxPerPeer, v); }},
        {"max-per-calling-ae", 0, "N", kServe, true, false, false, "4", "",
         "associations at once with one calling AE title",
         [](HostOptions& o, const std::string& v) { return takeCount(o.serve.maxPerCallingAe, v); }},
        {"idle-grace", 0, "S", kServe, true, false, false, "5", "",
         "when no slot is free, the association idle the longest (no C-STORE for at least S seconds) gives its "
         "slot to the new one",
         [](HostOptions& o, const std::string& v) { return takeSeconds(o.serve.idleGrace, v); }},
        {"idle-timeout", 0, "S", kServe, true, false, false, "60", "",
         "abort an association that sends nothing for S seconds between objects",
         [](HostOptions& o, const std::string& v) { return takeSeconds(o.serve.idleTimeout, v); }},
        {"handshake-timeout", 0, "S", kServe, true, false, false, "10", "",
         "close a connection that has not completed its PROXY header (with --proxy-protocol), TLS handshake and "
         "association request in S seconds",
         [](HostOptions& o, const std::string& v) { return takeSeconds(o.serve.handshakeTimeout, v); }},
        {"bind", 0, "ADDRESS", kServe, true, false, false, "", "every interface, IPv6 and IPv4",
         "IPv4 or IPv6 address to listen on",
         [](HostOptions& o, const std::string& v) {
             // The text is stored as given once isBindAddress accepts it.
             if (!isBindAddress(v))
                 return wants("an IPv4 or IPv6 address", v);
             o.serve.bindAddress = v;
             return Status::ok();
         }},
        {"cert-dir", 0, "DIR", kServe | kCheck, true, true, false, "",
         std::string(kCertFolderName) + "/ beside dicom-host", "TLS certificates and keys",
         [](HostOptions& o, const std::string& v) { return takePath(o.certDir, v); }},
        {"instance", 0, "NAME", kEveryCommand, true, false, false, "", "",
         "name of this instance in every log line (\"dicom-host[NAME]: ...\"): 1 to 32 letters, digits, '.', '_' "
         "or '-'",
         [](HostOptions& o, const std::string& v) {
             // A refused name leaves instanceName unchanged.
             if (!isInstanceName(v))
                 return wants("1 to 32 letters, digits, '.', '_' or '-'", v);
             o.instanceName = v;
             return Status::ok();
         }},
        {"proxy-protocol", 0, "", kServe, true, false, false, "no", "",
         "every connection comes through a load balancer and starts with a PROXY protocol header (version 1 or "
         "2) naming the client",
         [](HostOptions& o, const std::string& v) { return takeSwitch(o.serve.proxyProtocol, v); }},
        {"proxy-from", 0, "RANGES", kServe, true, false, true, "", "",
         "the balancers' addresses (ADDRESS or ADDRESS/BITS, comma separated or repeated), needed with "
         "--proxy-protocol; a connection from any other address is refused",
         [](HostOptions& o, const std::string& v) {
             // Each occurrence, and each comma-separated item in one, adds ranges; nothing here
             // clears earlier ones, so every occurrence applied to the same HostOptions adds to
             // proxyFrom, and a refused text adds nothing.
             Result<std::vector<AddressRange>> ranges = parseAddressRanges(v);
             if (!ranges)
                 return Status::failure("wants IPv4 or IPv6 addresses, each with an optional /BITS: " +
                                        escapeForLog(ranges.status().message()));
             o.serve.proxyFrom.insert(o.serve.proxyFrom.end(), ranges->begin(), ranges->end());
             return Status::ok();
         }},
        {"peers", 0, "FILE", kServe | kCheck, true, true, false, "", "any peer may connect, under any AE title",
         "the known peers: which calling AE titles may connect, from which addresses, with which TLS certificate, "
         "to do what (see PEERS FILE); others are refused; SIGHUP reads it again",
         [](HostOptions& o, const std::string& v) { return takePath(o.peersFile, v); }},
        {"peers-open", 0, "", kServe | kCheck, true, false, false, "no", "",
         "accept calling AE titles that the peers file does not name, with every right, while holding the peers it "
         "names to their addresses and certificates (for a gradual roll-out)",
         [](HostOptions& o, const std::string& v) { return takeSwitch(o.peersOpen, v); }},
        {"no-sync", 0, "", kServe | kFile, true, false, false, "no", "",
         "answer Success without syncing the storage to disk (unsafe: a power cut can lose acknowledged objects)",
         [](HostOptions& o, const std::string& v) { return takeSwitch(o.sync, v, false); }},
        {"sync-rounds", 0, "N", kServe | kFile, true, false, false, "1", "",
         "rounds of syncs that may run at once (1 to 8): with more than 1, an object that finishes while a round "
         "runs has its own begin at once instead of after it, which shortens the wait where many associations "
         "send at once or a sync takes long (network storage), at the cost of more syncs per object",
         [](HostOptions& o, const std::string& v) { return takeCount(o.syncRounds, v, 8); }},
        {"keep-refused", 0, "DIR", kServe, true, true, false, "", "delete them; the sender keeps its copy",
         "move objects that fail the checks or that the module refuses into DIR",
         [](HostOptions& o, const std::string& v) { return takePath(o.serve.keepRefusedDir, v); }},
        {"accept-unknown-sop-classes", 0, "", kServe | kCheck, true, false, false, "no", "",
         "accept storage of SOP classes DCMTK does not know (private and newer ones): their objects are filed as "
         "sent, checked only against their command, and any peer may fill the store with objects that no program "
         "here can read",
         [](HostOptions& o, const std::string& v) { return takeSwitch(o.serve.acceptUnknownSopClasses, v); }},
        {"events", 0, "DIR", kServe | kEvents, true, true, false, "", "no events",
         "keep the events journal in DIR (on the storage root's file system) and journal an object.stored event "
         "for every object answered Success",
         [](HostOptions& o, const std::string& v) { return takePath(o.events.folder, v); }},
        {"complete-after", 0, "S", kServe, true, false, false, "60", "",
         "with --events, journal series.complete and study.complete once no object of the series or study has "
         "arrived for S seconds (0: never)",
         [](HostOptions& o, const std::string& v) {
             // Unlike takeSeconds this range starts at 0, which turns completion events off.
             unsigned seconds = 0;
             if (!parseNumber(v, 0, 86400, seconds))
                 return wants("seconds from 0 to 86400", v);
             o.events.completeAfter = std::chrono::seconds(seconds);
             return Status::ok();
         }},
        {"on-event", 0, "PROGRAM", kServe, true, true, false, "", "",
         "with --events, run PROGRAM (no shell) for every event, with its type and id as arguments and its JSON "
         "on standard input; exit status 0 means delivered",
         [](HostOptions& o, const std::string& v) { return takePath(o.events.onEvent, v); }},
        {"webhook", 0, "URL", kServe, true, false, false, "", "",
         "with --events, POST every event's JSON to URL (http:// or https://); a 2xx answer means delivered",
         [](HostOptions& o, const std::string& v) {
             // Only the scheme is checked; the rest of the URL is kept as given.
             if (!v.starts_with("http://") && !v.starts_with("https://"))
                 return wants("an http:// or https:// URL", v);
             o.events.webhookUrl = v;
             return Status::ok();
         }},
        {"webhook-secret-file", 0, "FILE", kServe, true, true, false, "", "",
         "sign webhook bodies (HMAC-SHA256) with the secret in FILE",
         [](HostOptions& o, const std::string& v) { return takePath(o.events.webhookSecretFile, v); }},
        {"commitment-retry-for", 0, "S", kServe, true, false, false, "86400", "",
         "with --events, keep trying to deliver a storage commitment report for S seconds after its request, then "
         "give it up",
         [](HostOptions& o, const std::string& v) { return takeSeconds(o.serve.commitmentRetryFor, v); }},
        {"commitment-retry-pause", 0, "S", kServe, true, false, false, "60", "",
         "pause at most S seconds between two attempts to deliver a storage commitment report (the pauses double "
         "from 1 s)",
         [](HostOptions& o, const std::string& v) { return takeSeconds(o.serve.commitmentRetryPause, v); }},
        {"from", 0, "ID", kEvents, false, false, false, "", "the oldest event kept",
         "print events from the one with this sequence number or event id on",
         [](HostOptions& o, const std::string& v) {
             // Any non-empty text is kept; whether it is a sequence or an event id is not decided
             // here.
             if (v.empty())
                 return wants("a sequence number or an event id", v);
             o.events.from = v;
             return Status::ok();
         }},
        {"to", 0, "SEQUENCE", kEvents, false, false, false, "", "the newest",
         "print events up to the one with this sequence number",
         [](HostOptions& o, const std::string& v) {
             const char* end = v.data() + v.size();
             // Parsed straight into the 64-bit field; 0 is refused because the field's 0 means no
             // end.
             auto [ptr, ec] = std::from_chars(v.data(), end, o.events.to);
             if (ec != std::errc() || ptr != end || o.events.to == 0)
                 return wants("a sequence number from 1", v);
             return Status::ok();
         }},
        {"follow", 0, "", kEvents, false, false, false, "no", "",
         "go on printing events as they are journaled, until interrupted",
         [](HostOptions& o, const std::string& v) { return takeSwitch(o.events.follow, v); }},
        {"http", 0, "ADDRESS:PORT", kServe, true, false, false, "", "off",
         "serve metrics (/metrics), readiness (/ready) and liveness (/live) over HTTP on an IPv4 address or an IPv6 "
         "address in brackets, and a port; port 0 takes any free one, which the log names",
         [](HostOptions& o, const std::string& v) {
             // The field is optional, so a parsed address turns the HTTP endpoints on.
             return takeParsed(observe::parseHttpAddress(v), "an address and port", o.serve.http);
         }},
        {"min-free", 0, "SIZE", kServe, true, false, false, "", "none",
         "answer stores 0xA700 while the storage root's file system has less free space than SIZE, or fewer free "
         "inodes than the same share of its inodes: bytes, a number with K, M, G or T (powers of 1024), or a "
         "share of the file system such as 5%",
         [](HostOptions& o, const std::string& v) {
             // Whatever parseMinimumFree returns replaces the whole minFree value.
             return takeParsed(observe::parseMinimumFree(v), "a size or a percentage", o.serve.minFree);
         }},
        {"require-file", 0, "NAME", kServe, true, false, false, "", "none",
         "answer stores 0xA700 while the storage root holds no entry NAME, such as .mounted, a file created once "
         "on the volume mounted there",
         [](HostOptions& o, const std::string& v) {
             // parseRequiredFileName limits NAME to one entry of the storage root itself.
             return takeParsed(observe::parseRequiredFileName(v), "a file name", o.serve.requiredFile);
         }},
        {"verbose", 'v', "", kEveryCommand, true, false, false, "no", "",
         "more diagnostics (releases, C-ECHO, DCMTK's notes)",
         [](HostOptions& o, const std::string& v) { return takeSwitch(o.verbose, v); }},
        {"help", 'h', "", 0, false, false, false, "", "", "show this text", nullptr},
        {"version", 0, "", 0, false, false, false, "", "", "show the version of dicom-host and of DCMTK", nullptr},
        {"calling", 0, "AE", kFile | kPreview, false, false, false, "DICOM-HOST-FILE", "",
         "calling AE title handed to the module",
         [](HostOptions& o, const std::string& v) { return takeAeTitle(o.filing.callingAeTitle, v); }},
        {"called", 0, "AE", kFile | kPreview, false, false, false, "", "the module's AE title",
         "called AE title handed to the module",
         [](HostOptions& o, const std::string& v) { return takeAeTitle(o.filing.calledAeTitle, v); }},
        {"ae-title", 0, "AE", kInit, false, false, false, settings::kDefaultAeTitle, "",
         "the server's AE title",
         [](HostOptions& o, const std::string& v) { return takeAeTitle(o.init.aeTitle, v); }},
        {"port", 0, "N", kInit, false, false, false, std::to_string(settings::kDefaultPort), "",
         "the TCP port the server listens on; one below 1024 needs a privileged server",
         [](HostOptions& o, const std::string& v) {
             // Parsed into an unsigned first so that the range 1 to 65535 is checked before the
             // cast to 16 bits, which then keeps the value.
             unsigned port = 0;
             if (!parseNumber(v, 1, 65535, port))
                 return wants("a port from 1 to 65535", v);
             o.init.port = static_cast<std::uint16_t>(port);
             return Status::ok();
         }},
        {"storage-root", 0, "DIR", kInit, false, false, false, "", "",
         "the folder under which the module files every object; init wants it",
         [](HostOptions& o, const std::string& v) { return takePath(o.init.storageRoot, v); }},
        {"template", 0, "TEMPLATE", kInit, false, false, false, settings::kDefaultFilenameTemplate, "",
         "the file-name template: keywords, %SOURCE_AE_TITLE%, %DESTINATION_AE_TITLE% and literal text, folders "
         "separated by '\\'",
         [](HostOptions& o, const std::string& v) {
             // Only emptiness is refused; the template's words are not looked at here.
             if (v.empty())
                 return wants("a template", v);
             o.init.filenameTemplate = v;
             return Status::ok();
         }},
        {"copy", 0, "", kFile, false, false, false, "no", "",
         "hand over copies made in the incoming folder; the originals stay",
         [](HostOptions& o, const std::string& v) { return takeSwitch(o.filing.copy, v); }},
    };
}

} // namespace

// e.g. "-v, --verbose", or "--bind" for an option without a short letter.
std::string Option::spelling() const
{
    std::string text = "--" + name;
    if (shortName != 0)
        text = std::string("-") + shortName + ", " + text;
    return text;
}

std::string OptionSetting::where() const
{
    if (file.empty())
        return "--" + option->name;
    return file.string() + ":" + std::to_string(line) + ": " + option->name;
}

const std::vector<Option>& optionTable()
{
    // A function-local static is built on first use, once even with several threads, and lives to
    // the end of the program, so the Option pointers that findOption returns and OptionSetting
    // holds stay valid.
    static const std::vector<Option> table = makeTable();
    return table;
}

const Option* findOption(std::string_view name)
{
    // Linear search over the rows; names are compared whole, so a prefix such as "verb" finds
    // nothing.
    for (const Option& option : optionTable())
        if (option.name == name)
            return &option;
    return nullptr;
}

const Option* findShortOption(char letter)
{
    // The letter != 0 test keeps a lookup of 0 from matching every row that has no short letter.
    for (const Option& option : optionTable())
        if (letter != 0 && option.shortName == letter)
            return &option;
    return nullptr;
}

HostOptions defaultHostOptions()
{
    HostOptions options;
    // Rows with an empty initial, such as --help and --version whose apply is null, are skipped; a
    // refused initial throws logic_error rather than giving a usage error, since no user text is
    // involved.
    for (const Option& option : optionTable())
        if (!option.initial.empty())
            if (const Status taken = option.apply(options, option.initial); !taken)
                throw std::logic_error("the default of --" + option.name + " " + taken.message());
    return options;
}

std::string switchValue(std::string_view text)
{
    std::string word(text);
    // Lowercased first, so "YES", "On" and "TRUE" count; the cast keeps tolower defined for bytes
    // above 0x7f. Anything else gives an empty string, which takeSwitch refuses.
    std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
    if (word == "yes" || word == "true" || word == "on" || word == "1")
        return "yes";
    if (word == "no" || word == "false" || word == "off" || word == "0")
        return "no";
    return std::string();
}

std::filesystem::path modulePathOf(const HostOptions& options, const std::filesystem::path& exeDir)
{
    // Made absolute against the current folder, whether given or beside the executable; the
    // certificate and incoming folders below are returned as they are.
    return std::filesystem::absolute(options.modulePath.value_or(exeDir / kModuleFileName));
}

std::filesystem::path certFolderOf(const HostOptions& options, const std::filesystem::path& exeDir)
{
    return options.certDir.value_or(exeDir / kCertFolderName);
}

std::filesystem::path incomingFolderOf(const HostOptions& options, const std::filesystem::path& storageRoot)
{
    // An --incoming folder replaces the one under the storage root outright.
    return options.incomingDir.value_or(storageRoot / kIncomingFolderName);
}

} // namespace host
