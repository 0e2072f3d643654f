#include "options/command_line.h"

#include "net/listening_socket.h"

#include <cctype>
#include <charconv>
#include <functional>
#include <string_view>
#include <vector>

namespace host {
namespace {

bool parseCount(const std::string& text, unsigned& value)
{
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && value > 0 && value <= 1000;
}

bool parseSeconds(const std::string& text, int& value)
{
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && value > 0 && value <= 86400;
}

// DICOM AE titles: 1 to 16 characters, no backslash, no control characters.
bool isAeTitle(const std::string& text)
{
    if (text.empty() || text.size() > 16)
        return false;
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f || c == '\\')
            return false;
    return true;
}

// A name for log lines: 1 to 32 letters, digits, '.', '_' or '-'.
bool isInstanceName(const std::string& text)
{
    if (text.empty() || text.size() > 32)
        return false;
    for (unsigned char c : text)
        if (!std::isalnum(c) && c != '.' && c != '_' && c != '-')
            return false;
    return true;
}

} // namespace

std::string usageText()
{
    return "usage: dicom-host [options] serve\n"
           "       dicom-host [options] file [--calling AE] [--called AE] [--copy] PATH...\n"
           "       dicom-host [options] check\n"
           "       dicom-host [options] preview [--calling AE] [--called AE] PATH...\n"
           "       dicom-host --version\n"
           "\n"
           "serve    receive DICOM objects (C-STORE, C-ECHO) and hand each to the module\n"
           "file     hand existing files, or every file under a folder, to the module\n"
           "check    show the configuration and the template word by word, warn about\n"
           "         probable mistakes (exit status 1 when there is a warning)\n"
           "preview  show where copies of the files would be filed, using a temporary\n"
           "         storage root; nothing is filed and the files stay as they are\n"
           "\n"
           "options:\n"
           "  --module PATH          module to load (default: DicomServerIniFilePlugin.so\n"
           "                         beside dicom-host)\n"
           "  --incoming DIR         folder for received files (default: <storage root>/.incoming)\n"
           "  --max-associations N   associations served at once (default 8)\n"
           "  --max-per-peer N       associations at once from one peer address (default 4)\n"
           "  --max-per-calling-ae N associations at once with one calling AE title (default 4)\n"
           "  --idle-grace S         when no slot is free, the association idle the longest\n"
           "                         (no C-STORE for at least S seconds) gives its slot to the\n"
           "                         new one (default 5)\n"
           "  --idle-timeout S       abort an association that sends nothing for S seconds\n"
           "                         between objects (default 60)\n"
           "  --handshake-timeout S  close a connection that has not completed its TLS\n"
           "                         handshake and association request in S seconds (default 10)\n"
           "  --bind ADDRESS         IPv4 or IPv6 address to listen on (default: every\n"
           "                         interface, IPv6 and IPv4)\n"
           "  --cert-dir DIR         TLS certificates and keys (default: certs/ beside dicom-host)\n"
           "  --instance NAME        name of this instance in every log line\n"
           "  --proxy-protocol       every connection comes through a balancer and starts\n"
           "                         with a PROXY protocol header (v1 or v2) naming the client\n"
           "  --proxy-from RANGES    the balancers' addresses (ADDRESS or ADDRESS/BITS, comma\n"
           "                         separated or repeated), needed with --proxy-protocol; a\n"
           "                         connection from any other address is refused\n"
           "  --no-sync              answer Success without syncing the storage to disk\n"
           "                         (unsafe: a power cut can lose acknowledged objects)\n"
           "  --keep-refused DIR     move objects the module refuses into DIR (default:\n"
           "                         delete them; the sender keeps its copy)\n"
           "  -v, --verbose          more diagnostics\n"
           "  -h, --help             this text\n"
           "  --version              the version of dicom-host and of DCMTK\n"
           "file and preview options:\n"
           "  --calling AE           calling AE title handed to the module (default DICOM-HOST-FILE)\n"
           "  --called AE            called AE title handed to the module (default: the module's)\n"
           "  --copy                 (file) hand over a copy in the incoming folder; originals stay\n";
}

namespace {

// One row per option. A flag takes no value; a valued option takes the next
// argument, or the text after '=', and answers its problem or an empty
// string. --help and --version end the parse where they stand.
struct OptionRule {
    std::string_view name;
    std::string_view shortName; // empty: none
    bool takesValue;
    std::function<std::string(CommandLine&, HostOptions&, const std::string&)> apply;
};

std::string accepted()
{
    return std::string();
}

const std::vector<OptionRule>& optionRules()
{
    static const std::vector<OptionRule> rules = {
        {"--help", "-h", false, [](CommandLine& r, HostOptions&, const std::string&) {
             r.helpRequested = true;
             return accepted();
         }},
        {"--version", "", false, [](CommandLine& r, HostOptions&, const std::string&) {
             r.versionRequested = true;
             return accepted();
         }},
        {"--verbose", "-v", false, [](CommandLine&, HostOptions& o, const std::string&) {
             o.verbose = true;
             return accepted();
         }},
        {"--proxy-protocol", "", false, [](CommandLine&, HostOptions& o, const std::string&) {
             o.proxyProtocol = true;
             return accepted();
         }},
        {"--no-sync", "", false, [](CommandLine&, HostOptions& o, const std::string&) {
             o.sync = false;
             return accepted();
         }},
        {"--copy", "", false, [](CommandLine&, HostOptions& o, const std::string&) {
             o.copy = true;
             return accepted();
         }},
        {"--module", "", true, [](CommandLine&, HostOptions& o, const std::string& v) {
             o.modulePath = v;
             return accepted();
         }},
        {"--incoming", "", true, [](CommandLine&, HostOptions& o, const std::string& v) {
             o.incomingDir = v;
             return accepted();
         }},
        {"--cert-dir", "", true, [](CommandLine&, HostOptions& o, const std::string& v) {
             o.certDir = v;
             return accepted();
         }},
        {"--keep-refused", "", true, [](CommandLine&, HostOptions& o, const std::string& v) {
             o.keepRefusedDir = v;
             return accepted();
         }},
        {"--proxy-from", "", true, [](CommandLine&, HostOptions& o, const std::string& v) {
             Result<std::vector<AddressRange>> ranges = parseAddressRanges(v);
             if (!ranges)
                 return "--proxy-from wants IPv4 or IPv6 addresses, each with an optional /BITS: " +
                        ranges.status().message();
             o.proxyFrom.insert(o.proxyFrom.end(), ranges->begin(), ranges->end());
             return accepted();
         }},
        {"--max-associations", "", true, [](CommandLine&, HostOptions& o, const std::string& v) {
             return parseCount(v, o.maxAssociations) ? accepted()
                                                     : "--max-associations wants a number from 1 to 1000";
         }},
        {"--max-per-peer", "", true, [](CommandLine&, HostOptions& o, const std::string& v) {
             return parseCount(v, o.maxPerPeer) ? accepted() : "--max-per-peer wants a number from 1 to 1000";
         }},
        {"--max-per-calling-ae", "", true, [](CommandLine&, HostOptions& o, const std::string& v) {
             return parseCount(v, o.maxPerCallingAe) ? accepted()
                                                     : "--max-per-calling-ae wants a number from 1 to 1000";
         }},
        {"--idle-grace", "", true, [](CommandLine&, HostOptions& o, const std::string& v) {
             return parseSeconds(v, o.idleGraceSeconds) ? accepted() : "--idle-grace wants seconds from 1 to 86400";
         }},
        {"--idle-timeout", "", true, [](CommandLine&, HostOptions& o, const std::string& v) {
             return parseSeconds(v, o.idleTimeoutSeconds) ? accepted()
                                                          : "--idle-timeout wants seconds from 1 to 86400";
         }},
        {"--handshake-timeout", "", true, [](CommandLine&, HostOptions& o, const std::string& v) {
             return parseSeconds(v, o.handshakeTimeoutSeconds)
                        ? accepted()
                        : "--handshake-timeout wants seconds from 1 to 86400";
         }},
        {"--bind", "", true, [](CommandLine&, HostOptions& o, const std::string& v) {
             o.bindAddress = v;
             return isBindAddress(v) ? accepted() : "--bind wants an IPv4 or IPv6 address, not '" + v + "'";
         }},
        {"--instance", "", true, [](CommandLine&, HostOptions& o, const std::string& v) {
             o.instanceName = v;
             return isInstanceName(v) ? accepted() : "--instance wants 1 to 32 letters, digits, '.', '_' or '-'";
         }},
        {"--calling", "", true, [](CommandLine&, HostOptions& o, const std::string& v) {
             o.callingAeTitle = v;
             return isAeTitle(v) ? accepted() : "--calling wants an AE title of 1 to 16 characters";
         }},
        {"--called", "", true, [](CommandLine&, HostOptions& o, const std::string& v) {
             o.calledAeTitle = v;
             return isAeTitle(v) ? accepted() : "--called wants an AE title of 1 to 16 characters";
         }},
    };
    return rules;
}

const OptionRule* findOption(const std::string& name)
{
    for (const OptionRule& rule : optionRules())
        if (name == rule.name || (!rule.shortName.empty() && name == rule.shortName))
            return &rule;
    return nullptr;
}

} // namespace

CommandLine parseCommandLine(int argc, const char* const* argv)
{
    CommandLine result;
    HostOptions options;
    std::optional<std::string> commandWord;
    std::vector<std::string> operands;

    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            if (!commandWord)
                commandWord = arg;
            else
                operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // A value after '=' belongs to valued options only: "--copy=x" is
        // no option.
        std::string name = arg;
        std::optional<std::string> value;
        if (auto eq = arg.find('='); eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        const OptionRule* rule = findOption(name);
        if (!rule || (!rule->takesValue && value)) {
            result.error = "unknown option " + name;
            return result;
        }
        if (rule->takesValue && !value) {
            if (i + 1 >= argc) {
                result.error = name + " wants a value";
                return result;
            }
            value = argv[++i];
        }
        if (std::string problem = rule->apply(result, options, value.value_or(std::string())); !problem.empty()) {
            result.error = problem;
            return result;
        }
        if (result.helpRequested || result.versionRequested)
            return result;
    }

    if (!commandWord) {
        result.error = "no command given";
        return result;
    }
    // A header is believed only from a balancer the administrator named.
    if (options.proxyProtocol && options.proxyFrom.empty()) {
        result.error = "--proxy-protocol wants --proxy-from with the balancers' addresses";
        return result;
    }
    if (!options.proxyProtocol && !options.proxyFrom.empty()) {
        result.error = "--proxy-from applies only with --proxy-protocol";
        return result;
    }
    if (*commandWord == "serve") {
        options.command = HostCommand::Serve;
        if (!operands.empty()) {
            result.error = "serve takes no operands";
            return result;
        }
    } else if (*commandWord == "file" || *commandWord == "preview") {
        options.command = *commandWord == "file" ? HostCommand::File : HostCommand::Preview;
        if (operands.empty()) {
            result.error = *commandWord + " wants at least one PATH";
            return result;
        }
        options.paths.assign(operands.begin(), operands.end());
    } else if (*commandWord == "check") {
        options.command = HostCommand::Check;
        if (!operands.empty()) {
            result.error = "check takes no operands";
            return result;
        }
    } else {
        result.error = "unknown command " + *commandWord;
        return result;
    }
    result.options = std::move(options);
    return result;
}

} // namespace host
