// The options of one run of dicom-host, as the commands take them. Every
// option's default is in the options table (options/option_table.h), which
// fills these fields before the settings file and the command line change
// them; the zero values below are no defaults. Values; thread-safe as values
// are.
#ifndef HOST_OPTIONS_HOST_OPTIONS_H
#define HOST_OPTIONS_HOST_OPTIONS_H

#include "net/address_range.h"
#include "observe/http_address.h"
#include "observe/minimum_free.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace host {

enum class HostCommand { Serve, File, Check, Preview, Init, Events };

// `serve`: the associations it takes and how long it waits.
struct ServeOptions {
    unsigned maxAssociations{};
    unsigned maxPerPeer{};      // associations at once from one peer address
    unsigned maxPerCallingAe{}; // associations at once with one calling AE title
    std::chrono::seconds idleGrace{};        // idle this long, an association may give its slot to a new one
    std::chrono::seconds idleTimeout{};      // an association with no request for this long is aborted
    std::chrono::seconds handshakeTimeout{}; // from acceptance to the association request, PROXY header included
    std::string bindAddress;                 // empty: every interface
    bool proxyProtocol{};                    // every connection starts with a balancer's PROXY header
    std::vector<AddressRange> proxyFrom;     // with proxyProtocol: the balancers; others are refused
    std::optional<std::filesystem::path> keepRefusedDir; // none: refused objects are deleted
    bool acceptUnknownSopClasses{};                      // storage of SOP classes DCMTK does not know
    std::optional<observe::HttpAddress> http;            // none: no /metrics, /ready, /live
    observe::MinimumFree minFree;                        // none: no free-space guard
    std::string requiredFile;                            // empty: no mount guard
    std::chrono::seconds commitmentRetryFor{};   // a storage commitment report not delivered by then is given up
    std::chrono::seconds commitmentRetryPause{}; // the longest pause between two attempts to deliver one
};

// `file` and `preview`: what is handed over, and as whose.
struct FilingOptions {
    std::string callingAeTitle;
    std::optional<std::string> calledAeTitle; // none: the module's AE title
    bool copy{};                              // `file --copy`: the originals stay
    std::vector<std::filesystem::path> paths;
};

// `init`: the module's settings to write.
struct InitOptions {
    std::string aeTitle;
    std::uint16_t port{};
    std::optional<std::filesystem::path> storageRoot; // none: not given, which init refuses
    std::string filenameTemplate;
};

// The events journal and its sinks (`serve`), and what `events` prints.
struct EventOptions {
    std::optional<std::filesystem::path> folder; // none: no events
    std::chrono::seconds completeAfter{};        // 0: no completion events
    std::optional<std::filesystem::path> onEvent;
    std::string webhookUrl; // empty: none
    std::optional<std::filesystem::path> webhookSecretFile;
    std::string from;     // `events`: a sequence or an event id; empty: the oldest kept
    std::uint64_t to = 0; // `events`: the last sequence to print; 0: no end
    bool follow{};        // `events`: go on printing new events
};

struct HostOptions {
    HostCommand command = HostCommand::Serve;
    std::optional<std::filesystem::path> modulePath;  // none: the module beside dicom-host
    std::optional<std::filesystem::path> incomingDir; // none: .incoming under the storage root
    std::optional<std::filesystem::path> certDir;     // none: certs/ beside dicom-host
    bool verbose{};
    std::string instanceName; // empty: none; else shown in every log line
    bool sync{};              // false: --no-sync
    unsigned syncRounds{};    // rounds of syncs at once (--sync-rounds)
    std::optional<std::filesystem::path> peersFile; // none: any peer may connect (--peers)
    bool peersOpen{};         // --peers-open: unknown calling AE titles accepted
    ServeOptions serve;
    FilingOptions filing;
    InitOptions init;
    EventOptions events;
};

} // namespace host

#endif // HOST_OPTIONS_HOST_OPTIONS_H
