// What `dicom-host serve` shows of itself, and the guards on its storage,
// set up from its options: the store guards (--min-free, --require-file),
// and with --http the metrics, what /ready checks (listening, the storage
// root writable, every guard) and the HTTP endpoint that serves them
// (observe/). The associations reach the metrics and the guards through
// services(); the storage server reports through listening() whether it
// accepts associations. Other parts of serve feed the metrics through the
// hooks: the calling AE titles counted under their own label (the peers
// table's) and the events' backlog per sink.
//
// Set up on the serve command's thread before the server starts, and
// destroyed after it has returned (the endpoint stops first). Thread-safe
// once set up.
#ifndef HOST_COMMANDS_SERVE_OBSERVATION_H
#define HOST_COMMANDS_SERVE_OBSERVATION_H

#include "association/serve_services.h"
#include "base/status.h"
#include "durable/durable_sync.h"
#include "observe/host_metrics.h"
#include "observe/http_endpoint.h"
#include "observe/readiness.h"
#include "observe/store_guard.h"
#include "options/host_options.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace host {

struct ObservationHooks {
    // The calling AE titles the metrics name (the peers table's); empty:
    // every title counts under the one label of titles not named.
    std::function<std::vector<std::string>()> knownCallingAeTitles{};
    // With events on: the sinks' names, and their backlog when scraped.
    std::vector<std::string> eventSinks{};
    std::function<std::vector<observe::SinkBacklog>()> eventBacklog{};
};

class ServeObservation {
public:
    // A failure says why serve cannot start: the HTTP address taken or not
    // this machine's.
    static Result<std::unique_ptr<ServeObservation>> start(const ServeOptions& options,
                                                           const std::filesystem::path& storageRoot,
                                                           const std::filesystem::path& incomingFolder,
                                                           DurableSync* durability, ObservationHooks hooks);
    ~ServeObservation();

    ServeObservation(const ServeObservation&) = delete;
    ServeObservation& operator=(const ServeObservation&) = delete;

    // What the associations are lent: null when not configured.
    observe::HostMetrics* metrics() { return metrics_.get(); }
    observe::StoreGuards* storeGuards() { return guards_.get(); }
    // What the storage server reports: true once it accepts associations,
    // false when it stops.
    void listening(bool accepting);
    // The calling AE titles counted under their own label from now on (the
    // peers table read again); a failure is logged and keeps the ones before.
    void setKnownCallingAeTitles(std::span<const std::string> titles);

private:
    ServeObservation() = default;
    Status ready() const;

    enum class Stage { Starting, Listening, Stopping };
    std::atomic<Stage> stage_{Stage::Starting};
    std::unique_ptr<observe::StoreGuards> guards_; // null: none configured
    observe::Readiness readiness_;
    std::unique_ptr<observe::HostMetrics> metrics_;   // null: no --http
    std::unique_ptr<observe::HttpEndpoint> endpoint_; // stops first, as it calls the others
};

} // namespace host

#endif // HOST_COMMANDS_SERVE_OBSERVATION_H
