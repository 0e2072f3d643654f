/*
 * Builds every metric of HostMetrics in its own registry inside the constructor and keeps
 * references to them. The header's update methods then increment those references directly.
 * Storage, incoming-file, readiness and backlog gauges are closures run at scrape time, reading
 * statvfs or the functions in the stored settings. objectStatusFor maps a DIMSE status to an
 * ObjectStatus, whose numeric value HostMetrics::objectAnswered uses as the index of the status
 * counter it increments.
 */
#include "observe/host_metrics.h"

#include "observe/file_system_space.h"

#include <algorithm>

namespace host::observe {
namespace {

// Label values in the order of the enumerators.
const std::vector<std::string> kObjectStatusValues = {"success", "warning", "out_of_resources", "refused",
                                                      "not_received"};
// Each value's index must equal its enumerator's value. The static_assert in the constructor
// checks only the counts, not the order.
const std::vector<std::string> kRejectionReasonValues = {"application_context", "called_ae_title",
                                                         "calling_ae_title", "too_many_associations",
                                                         "shutting_down",    "invalid_request"};

// An object is filed and synced in a few milliseconds; a large one, or a
// disk that flushes slowly, takes seconds.
const std::vector<double> kObjectLatencyBounds = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                                  0.25,   0.5,   1,      2.5,   5,    10,   30};
const std::vector<double> kSyncLatencyBounds = {0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                                0.05,   0.1,     0.25,   0.5,   1,      2.5,   5,    10};
// Powers of two, so each bound doubles the one before, from 1 to 1024 objects in a round.
const std::vector<double> kCommitBatchBounds = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024};

// One field of the storage root's file system, read when scraped.
std::function<std::optional<double>()> storageReading(std::filesystem::path root,
                                                      std::uint64_t FileSystemSpace::*field)
{
    // Every scrape makes a fresh statvfs call for each gauge. A failed read gives no value rather
    // than a zero.
    return [root = std::move(root), field]() -> std::optional<double> {
        const Result<FileSystemSpace> space = readFileSystemSpace(root);
        if (!space)
            return std::nullopt;
        // `field` is a pointer to member, so one function serves all four storage gauges; for
        // example, &FileSystemSpace::freeInodes reads space.freeInodes.
        return static_cast<double>((*space).*field);
    };
}

// An empty version becomes "unknown", so the info labels are never empty.
std::string orUnknown(const std::string& version) { return version.empty() ? "unknown" : version; }

} // namespace

ObjectStatus objectStatusFor(std::uint16_t dimseStatus)
{
    // Examples: 0xB007 masks to 0xB000 and gives Warning. 0xA702 masks to 0xA700 and gives
    // OutOfResources. 0xA900 matches neither mask and gives Refused. NotReceived is never returned
    // here.
    if (dimseStatus == 0x0000)
        return ObjectStatus::Success;
    if (dimseStatus == 0x0001 || (dimseStatus & 0xF000) == 0xB000)
        return ObjectStatus::Warning;
    if ((dimseStatus & 0xFF00) == 0xA700)
        return ObjectStatus::OutOfResources;
    return ObjectStatus::Refused;
}

// Members are initialised in declaration order. settings_ and registry_ come before the
// references, so registry_ exists before anything is added to it.
HostMetrics::HostMetrics(HostMetricsSettings settings)
    : settings_(std::move(settings)),
      associationsAccepted_(registry_.addCounter("dicom_host_associations_accepted_total",
                                                 "DICOM associations accepted.")),
      associationsRejected_(registry_.addCounters("dicom_host_associations_rejected_total",
                                                  "DICOM associations rejected, by reason.",
                                                  {"reason", kRejectionReasonValues})),
      objects_([&]() -> CallingAeCounters& {
          auto counters = std::make_unique<CallingAeCounters>(
              "dicom_host_objects_total",
              "C-STORE requests by the status answered and by calling AE title (the peers table's titles; "
              "every other title as one value).",
              LabelValues{"status", kObjectStatusValues});
          // The reference is taken before the unique_ptr is moved into the registry. Moving a
          // unique_ptr does not move the object, so `kept` stays valid while the registry holds
          // it.
          CallingAeCounters& kept = *counters;
          registry_.add(std::move(counters));
          return kept;
      }()),
      receivedBytes_(registry_.addCounter("dicom_host_received_bytes_total", "Bytes of data sets received.")),
      objectsInFlight_(registry_.addGauge("dicom_host_objects_in_flight",
                                          "C-STORE requests received and not yet answered.")),
      objectLatency_(registry_.addHistogram("dicom_host_object_latency_seconds",
                                            "Time from the end of an object's data set to its answer.",
                                            kObjectLatencyBounds)),
      syncLatency_(registry_.addHistogram("dicom_host_sync_latency_seconds",
                                          "Time a group-commit round took to make its objects durable.",
                                          kSyncLatencyBounds)),
      commitBatch_(registry_.addHistogram("dicom_host_commit_batch_objects",
                                          "Objects made durable by one group-commit round.", kCommitBatchBounds))
{
    // Only the counts are checked; the order of the value lists is not.
    static_assert(kObjectStatusCount == 5 && kRejectionReasonCount == 6, "label values follow the enumerators");

    // `root` names the settings_ copy; storageReading copies it into each closure.
    const std::filesystem::path& root = settings_.storageRoot;
    registry_.addGaugeReading("dicom_host_storage_free_bytes",
                              "Bytes free for dicom-host on the storage root's file system.",
                              storageReading(root, &FileSystemSpace::freeBytes));
    registry_.addGaugeReading("dicom_host_storage_size_bytes", "Size in bytes of the storage root's file system.",
                              storageReading(root, &FileSystemSpace::sizeBytes));
    registry_.addGaugeReading("dicom_host_storage_free_inodes",
                              "Inodes free for dicom-host on the storage root's file system.",
                              storageReading(root, &FileSystemSpace::freeInodes));
    registry_.addGaugeReading("dicom_host_storage_inodes", "Inodes of the storage root's file system.",
                              storageReading(root, &FileSystemSpace::inodes));

    // Registered only when the function is set. The lambda captures `this` and calls settings_ at
    // each scrape.
    if (settings_.incomingFiles)
        registry_.addGaugeReading("dicom_host_incoming_files",
                                  "Whole received files waiting in the incoming folder.",
                                  [this]() -> std::optional<double> {
                                      const std::optional<std::uint64_t> files = settings_.incomingFiles();
                                      if (!files)
                                          return std::nullopt;
                                      return static_cast<double>(*files);
                                  });
    if (settings_.ready)
        registry_.addGaugeReading("dicom_host_ready",
                                  "1 when the server can store (what /ready answers 200 for), else 0.",
                                  [this]() -> std::optional<double> { return settings_.ready() ? 1.0 : 0.0; });

    // Both the backlog function and at least one sink name are needed; otherwise neither backlog
    // gauge is registered.
    if (settings_.eventBacklog && !settings_.eventSinks.empty()) {
        // The backlog of each configured sink, by the sink's place in the list.
        const auto backlogs = [this](double (*field)(const SinkBacklog&)) {
            return [this, field]() {
                // `values` follows the order of eventSinks. A sink the backlog does not mention
                // stays empty, and a backlog entry for an unlisted name is dropped. For example,
                // sinks {"a","b"} with backlog [{b,3}] give {none, 3}.
                std::vector<std::optional<double>> values(settings_.eventSinks.size());
                for (const SinkBacklog& backlog : settings_.eventBacklog()) {
                    const auto place =
                        std::find(settings_.eventSinks.begin(), settings_.eventSinks.end(), backlog.sink);
                    if (place != settings_.eventSinks.end())
                        values[place - settings_.eventSinks.begin()] = field(backlog);
                }
                return values;
            };
        };
        registry_.addGaugeReadings(
            "dicom_host_events_undelivered", "Events journaled and not yet delivered, by sink.",
            {"sink", settings_.eventSinks},
            backlogs([](const SinkBacklog& backlog) { return static_cast<double>(backlog.eventsBehind); }));
        registry_.addGaugeReadings(
            "dicom_host_events_oldest_undelivered_age_seconds",
            "Age of the oldest event not yet delivered, by sink; 0 when none waits.", {"sink", settings_.eventSinks},
            backlogs([](const SinkBacklog& backlog) {
                // Milliseconds become seconds as a double: 1500 ms gives 1.5.
                return std::chrono::duration<double>(backlog.oldestAge).count();
            }));
    }

    registry_.addInfo("dicom_host_build_info", "The versions dicom-host was built from; always 1.",
                      {{"version", orUnknown(settings_.version)}, {"dcmtk_version", orUnknown(settings_.dcmtkVersion)}});
}

} // namespace host::observe
