/*
 * Builds what serve exposes of itself from its options: store guards first, then, only with
 * --http, the readiness checks, the metrics and the HTTP endpoint that renders them. The
 * endpoint's handlers call back into the readiness and metrics, so the destructor stops it before
 * those members go. The storage server moves the stage through listening(), which readiness
 * reports. The peers reload replaces the metrics' AE title list through setKnownCallingAeTitles.
 */
#include "commands/serve_observation.h"

#include "incoming/incoming_folder.h"
#include "log/host_log.h"
#include "observe/free_space_guard.h"
#include "observe/mount_guard.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcuid.h>

namespace host {

Result<std::unique_ptr<ServeObservation>> ServeObservation::start(const ServeOptions& options,
                                                                  const std::filesystem::path& storageRoot,
                                                                  const std::filesystem::path& incomingFolder,
                                                                  DurableSync* durability, ObservationHooks hooks)
{
    // The constructor is private, so make_unique cannot reach it.
    std::unique_ptr<ServeObservation> observation(new ServeObservation());
    // The lambdas below capture this reference. The object lives on the heap, so moving the
    // unique_ptr out later keeps them valid.
    ServeObservation& self = *observation;

    // Each guard checks once now, and logs when it refuses from the start.
    const observe::GuardOptions guardOptions{std::chrono::seconds(1), [](const std::string& line) { logLine(line); }};
    // The guard set exists only if at least one guard is asked for. Otherwise storeGuards() lends
    // null.
    if (!options.minFree.isNone() || !options.requiredFile.empty())
        self.guards_ = std::make_unique<observe::StoreGuards>();
    if (!options.minFree.isNone()) {
        self.guards_->add(observe::makeFreeSpaceGuard(storageRoot, options.minFree, guardOptions));
        logLine("free-space guard: stores are refused while less than " + options.minFree.text() + " of " +
                storageRoot.string() + " is free (--min-free)");
    }
    if (!options.requiredFile.empty()) {
        self.guards_->add(observe::makeMountGuard(storageRoot, options.requiredFile, guardOptions));
        logLine("mount guard: stores are refused while " + storageRoot.string() + " has no file '" +
                escapeForLog(options.requiredFile) + "' (--require-file)");
    }
    // Without --http there are no readiness checks, metrics or endpoint, only the guards.
    if (!options.http)
        return observation;

    // Readiness fails until the server reports it accepts, and again once it reports it stops.
    self.readiness_.add([&self] {
        switch (self.stage_.load()) {
        case Stage::Starting:
            return Status::failure("not accepting associations yet");
        case Stage::Stopping:
            return Status::failure("shutting down");
        case Stage::Listening:
            break;
        }
        return Status::ok();
    });
    self.readiness_.add([storageRoot] { return observe::checkWritableFolder(storageRoot); });
    // The guards take part in readiness only when any exist. A guard refusing stores makes /ready
    // fail.
    if (self.guards_)
        self.readiness_.add([&self] { return self.guards_->allowsStore(); });

    self.metrics_ = std::make_unique<observe::HostMetrics>(observe::HostMetricsSettings{
        DICOM_HOST_VERSION,
        OFFIS_DCMTK_VERSION_STRING,
        storageRoot,
        [incomingFolder] { return countWholeIncomingFiles(incomingFolder); },
        [&self] { return static_cast<bool>(self.ready()); },
        std::move(hooks.eventSinks),
        std::move(hooks.eventBacklog),
    });
    // Seeds the titles once now. Later changes arrive through setKnownCallingAeTitles.
    if (hooks.knownCallingAeTitles)
        self.setKnownCallingAeTitles(hooks.knownCallingAeTitles());
    // Each committed durable round reports its object count and duration to the metrics.
    if (durability)
        durability->observeRounds([metrics = self.metrics_.get()](size_t objects, auto took) {
            metrics->roundCommitted(objects, took);
        });

    Result<std::unique_ptr<observe::HttpEndpoint>> endpoint = observe::HttpEndpoint::start({
        *options.http,
        [&self] { return self.metrics_->render(); },
        [&self] { return self.ready(); },
        2,
        8,
        std::chrono::seconds(3),
        [](const std::string& line) { logLine("HTTP endpoint: " + line); },
    });
    // Returning here destroys the half-built observation. Its destructor finds no endpoint and
    // stops nothing.
    if (!endpoint)
        return Status::failure("cannot serve HTTP on " + options.http->text() + " (--http): " +
                               endpoint.status().message());
    self.endpoint_ = std::move(*endpoint);
    logLine("metrics and readiness on http://" + self.endpoint_->address().text() + " (/metrics, /ready, /live)");
    return observation;
}

ServeObservation::~ServeObservation()
{
    // Stopped in the body, before any member is destroyed, since the endpoint's handlers read
    // metrics_ and readiness_.
    if (endpoint_)
        endpoint_->stop();
}

// False always means Stopping, never Starting again, so a stopped server stays not ready.
void ServeObservation::listening(bool accepting) { stage_ = accepting ? Stage::Listening : Stage::Stopping; }

void ServeObservation::setKnownCallingAeTitles(std::span<const std::string> titles)
{
    // Without --http there are no metrics, and the titles are ignored.
    if (!metrics_)
        return;
    if (const Status set = metrics_->setKnownCallingAeTitles(titles); !set)
        logLine("metrics: " + set.message() + "; the calling AE titles counted apart stay as they were");
}

Status ServeObservation::ready() const { return readiness_.ready(); }

} // namespace host
