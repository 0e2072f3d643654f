// dicom-host's command line: `dicom-host [options] serve`,
// `dicom-host [options] file [--calling AE] [--called AE] [--copy] PATH...`,
// `dicom-host [options] check` and
// `dicom-host [options] preview [--calling AE] [--called AE] PATH...`.
// Options may stand before or after the command word; "--" ends them.
#ifndef HOST_COMMAND_LINE_H
#define HOST_COMMAND_LINE_H

#include "net/address_range.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace host {

enum class HostCommand { Serve, File, Check, Preview };

struct HostOptions {
    HostCommand command = HostCommand::Serve;
    std::optional<std::filesystem::path> modulePath;
    std::optional<std::filesystem::path> incomingDir;
    std::optional<std::filesystem::path> certDir;
    unsigned maxAssociations = 8;
    unsigned maxPerPeer = 4;
    unsigned maxPerCallingAe = 4;
    int idleGraceSeconds = 5;
    int idleTimeoutSeconds = 60;
    int handshakeTimeoutSeconds = 10;
    std::string bindAddress; // empty: every interface
    bool verbose = false;
    std::string instanceName; // empty: none; else shown in every log line
    bool proxyProtocol = false;
    std::vector<AddressRange> proxyFrom; // the balancers; required with proxyProtocol
    bool sync = true; // false: --no-sync
    std::optional<std::filesystem::path> keepRefusedDir;

    // `file` and `preview`.
    std::string callingAeTitle = "DICOM-HOST-FILE";
    std::optional<std::string> calledAeTitle; // default: the module's AE title
    bool copy = false;
    std::vector<std::filesystem::path> paths;
};

struct CommandLine {
    std::optional<HostOptions> options; // empty on a usage error or --help
    bool helpRequested = false;
    bool versionRequested = false;
    std::string error;                   // the usage error, if any
};

CommandLine parseCommandLine(int argc, const char* const* argv);
std::string usageText();

} // namespace host

#endif // HOST_COMMAND_LINE_H
