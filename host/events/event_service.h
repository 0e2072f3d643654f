// The events of one host instance, put together: the journal, completion of
// quiet series and studies, and delivery to the configured sinks. This is
// what the host calls:
//   - serve's start-up: EventService::start(settings), which opens the
//     journal (cutting a torn tail and checking what a crash left
//     unconfirmed), rebuilds pending completions from it and starts one
//     delivery thread per sink and the housekeeping thread;
//   - the store path, for each object it is about to acknowledge:
//     objectStored(object), which only buffers the record;
//   - the group commit, once per round: journal().hold() before the round's
//     records, journal().sync() beside the objects' syncs, journal().release()
//     after them; only then may the round answer Success (with --no-sync,
//     sync() after each record);
//   - the shutdown: stop() (or the destructor).
// `dicom-host events` reads the folder with JournalReader instead.
//
// The housekeeping thread reads the durable journal into the completion
// tracker, journals (and syncs) the completions that fall due, stores the
// tracker's rebuild position in <events>/cursors/completion and removes the
// journal segments that every delivery and the rebuild have passed. It
// wakes when a completion falls due, at least every `housekeepingInterval`,
// and, with completion on, when records become durable, at most once a
// second.
//
// Thread-safe: objectStored and sync from any thread.
#ifndef HOST_EVENTS_EVENT_SERVICE_H
#define HOST_EVENTS_EVENT_SERVICE_H

#include "base/status.h"
#include "events/completion.h"
#include "events/delivery.h"
#include "events/event.h"
#include "events/event_log.h"
#include "events/journal.h"
#include "events/journal_reader.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace host::events {

struct EventSettings {
    std::filesystem::path folder;              // --events DIR
    // Where object.stored paths lead: the journal's records that a crash
    // may have left without their objects are checked against it at start.
    // Empty: they are kept.
    std::filesystem::path storageRoot;
    std::string instanceName;
    CompletionSettings completion;             // --complete-after S
    std::filesystem::path onEventProgram;      // --on-event PROGRAM; empty: none
    std::chrono::milliseconds programTimeout{std::chrono::seconds(60)};
    std::string webhookUrl;                    // --webhook URL; empty: none
    std::filesystem::path webhookSecretFile;   // --webhook-secret-file FILE; empty: unsigned
    std::chrono::milliseconds webhookTimeout{std::chrono::seconds(10)};
    DeliveryPolicy delivery;
    std::uint64_t segmentBytes = 64ull << 20;
    std::chrono::milliseconds housekeepingInterval{std::chrono::seconds(10)};
    LogFunction log;
    std::function<TimePoint()> clock = [] { return Clock::now(); };
};

class EventService {
public:
    static Result<std::unique_ptr<EventService>> start(EventSettings settings);
    ~EventService();

    EventService(const EventService&) = delete;
    EventService& operator=(const EventService&) = delete;

    // Journals `object.stored` for an object about to be acknowledged;
    // durable after the next sync().
    Result<Sequence> objectStored(StoredObject object);
    // Makes every event journaled before this call durable.
    Status sync();

    // One housekeeping pass now, as the thread runs them: for tests with
    // their own clock, and after a change of time.
    Status housekeep();

    void stop();

    // Each sink's name and backlog.
    std::vector<std::pair<std::string, Backlog>> backlog() const;
    Journal& journal() { return *journal_; }

private:
    explicit EventService(EventSettings settings);
    Status readIntoTracker();
    Status keepOnlyWhatIsNeeded();
    void runHousekeeping(std::stop_token stop);
    void log(const std::string& line) const;

    EventSettings settings_;
    std::unique_ptr<Journal> journal_;
    std::vector<std::unique_ptr<Delivery>> deliveries_;

    std::mutex housekeepingMutex_; // one pass at a time; guards what follows
    CompletionTracker tracker_;
    std::unique_ptr<JournalReader> trackerReader_;
    std::chrono::steady_clock::time_point lastRetention_;
    Sequence storedRebuildFrom_ = 0;

    std::jthread housekeeping_;
};

} // namespace host::events

#endif // HOST_EVENTS_EVENT_SERVICE_H
