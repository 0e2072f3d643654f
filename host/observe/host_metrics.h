// dicom-host's metrics, named once here (docs/observability.md lists them
// with their meaning), and what the server calls to update them:
//   - serve's start-up: HostMetrics(settings), then setKnownCallingAeTitles
//     with the peers table's titles (again after each reading of it);
//   - the accept/reject path: associationAccepted(), or
//     associationRejected(reason); for an accepted association, callingAe()
//     once, kept for its objects;
//   - the store path, per C-STORE request: objectBegun() when it arrives
//     (held until the answer is sent), bytesReceived() as the data set
//     comes, and objectAnswered() with the status sent and the time from
//     the end of the data set (or of the request, when the data set was not
//     received) to the answer, or objectNotReceived() when the association
//     ended first;
//   - the group commit, once per round: roundCommitted();
//   - the HTTP endpoint's /metrics: render().
// Free space and inodes of the storage root, whole files in the incoming
// folder, readiness and the events' backlog are read when scraped, through
// the functions of HostMetricsSettings (which must stay callable until the
// endpoint has stopped).
//
// Every update on the receive path is a relaxed atomic operation; only
// callingAe() takes a short lock. Thread-safe.
#ifndef HOST_OBSERVE_HOST_METRICS_H
#define HOST_OBSERVE_HOST_METRICS_H

#include "base/status.h"
#include "observe/calling_ae_counters.h"
#include "observe/metrics_registry.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace host::observe {

// What a C-STORE request came to, as its status tells the sender.
enum class ObjectStatus {
    Success,        // 0x0000
    Warning,        // 0x0001, 0xBxxx: stored, with a warning
    OutOfResources, // 0xA7xx: not stored, a retry may succeed
    Refused,        // any other failure (0xA9xx, 0xCxxx, ...): a retry will not help
    NotReceived,    // the association ended before the answer
};
inline constexpr size_t kObjectStatusCount = 5;

// The status label of a DIMSE status sent in answer.
ObjectStatus objectStatusFor(std::uint16_t dimseStatus);

// Why an association was rejected.
enum class RejectionReason {
    ApplicationContext,  // not the DICOM application context
    CalledAeTitle,       // not this server's AE title
    CallingAeTitle,      // not a peer the peers table lets in
    TooManyAssociations, // every association slot taken
    ShuttingDown,
    InvalidRequest, // against the rules of an association request (a presentation context ID proposed twice)
};
inline constexpr size_t kRejectionReasonCount = 6;

// How far one events sink is behind.
struct SinkBacklog {
    std::string sink;
    std::uint64_t eventsBehind = 0;
    std::chrono::milliseconds oldestAge{0}; // of the oldest event not delivered; zero when none
};

struct HostMetricsSettings {
    std::string version{}; // dicom-host's
    std::string dcmtkVersion{};
    std::filesystem::path storageRoot{};
    // Whole files waiting in the incoming folder; none: no sample.
    std::function<std::optional<std::uint64_t>()> incomingFiles{};
    // Whether /ready would answer 200; unset: no sample.
    std::function<bool()> ready{};
    // When events are on: every sink's name, and their backlog. A sink the
    // backlog names that is not in `eventSinks` is not shown.
    std::vector<std::string> eventSinks{};
    std::function<std::vector<SinkBacklog>()> eventBacklog{};
};

// Counts an object as in flight while it lives.
class [[nodiscard]] ObjectInFlight {
public:
    explicit ObjectInFlight(Gauge& inFlight) : inFlight_(&inFlight) { inFlight_->add(1); }
    ~ObjectInFlight()
    {
        if (inFlight_)
            inFlight_->add(-1);
    }
    ObjectInFlight(ObjectInFlight&& other) noexcept : inFlight_(std::exchange(other.inFlight_, nullptr)) {}
    ObjectInFlight(const ObjectInFlight&) = delete;
    ObjectInFlight& operator=(const ObjectInFlight&) = delete;
    ObjectInFlight& operator=(ObjectInFlight&&) = delete;

private:
    Gauge* inFlight_;
};

class HostMetrics {
public:
    explicit HostMetrics(HostMetricsSettings settings);

    HostMetrics(const HostMetrics&) = delete;
    HostMetrics& operator=(const HostMetrics&) = delete;

    // The peers table's calling AE titles (CallingAeCounters::setKnownTitles).
    Status setKnownCallingAeTitles(std::span<const std::string> titles)
    {
        return objects_.setKnownTitles(titles);
    }

    void associationAccepted() noexcept { associationsAccepted_.increment(); }
    void associationRejected(RejectionReason reason) noexcept { associationsRejected_.at(reason).increment(); }
    CallingAeSeries callingAe(std::string_view callingAeTitle) const { return objects_.seriesFor(callingAeTitle); }

    ObjectInFlight objectBegun() noexcept { return ObjectInFlight(objectsInFlight_); }
    void bytesReceived(std::uint64_t bytes) noexcept { receivedBytes_.increment(bytes); }
    void objectAnswered(const CallingAeSeries& callingAe, ObjectStatus status,
                        std::chrono::steady_clock::duration latency) noexcept
    {
        callingAe.at(status).increment();
        objectLatency_.observe(latency);
    }
    void objectNotReceived(const CallingAeSeries& callingAe) noexcept
    {
        callingAe.at(ObjectStatus::NotReceived).increment();
    }

    void roundCommitted(std::size_t objects, std::chrono::steady_clock::duration syncTime) noexcept
    {
        commitBatch_.observe(static_cast<double>(objects));
        syncLatency_.observe(syncTime);
    }

    std::string render() const { return registry_.render(); }
    MetricsRegistry& registry() { return registry_; }

private:
    const HostMetricsSettings settings_;
    MetricsRegistry registry_;
    Counter& associationsAccepted_;
    LabelledCounters& associationsRejected_;
    CallingAeCounters& objects_;
    Counter& receivedBytes_;
    Gauge& objectsInFlight_;
    Histogram& objectLatency_;
    Histogram& syncLatency_;
    Histogram& commitBatch_;
};

} // namespace host::observe

#endif // HOST_OBSERVE_HOST_METRICS_H
