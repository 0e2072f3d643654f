/*
 * Assembles and runs one instance's events. start builds the sinks from the settings, opens the
 * journal, replays it into the completion tracker from the stored rebuild position, starts one
 * Delivery per sink, and starts the housekeeping thread last. objectStored and sync go straight to
 * the journal. The housekeeping thread calls housekeep repeatedly; under housekeepingMutex_ it
 * reads newly durable records into the tracker, journals and syncs the completions that are due,
 * and periodically stores the rebuild cursor and removes segments that no reader still needs. stop
 * joins that thread before stopping the deliveries, then does a final sync and retention pass.
 */
#include "events/event_service.h"

#include "events/unconfirmed_check.h"

#include "events/cursor_file.h"
#include "events/sinks/program_sink.h"
#include "events/sinks/webhook_sink.h"

#include <algorithm>
#include <condition_variable>

namespace host::events {

namespace {

// How soon the housekeeping thread reads records made durable after its pass.
constexpr std::chrono::seconds kNewRecordsReadWithin{1};

// The file holding the sequence where a completion rebuild must begin:
// <folder>/cursors/completion.
std::filesystem::path rebuildCursorFile(const std::filesystem::path& folder)
{
    return folder / "cursors" / "completion";
}

// Sinks are built program first, then webhook. Any failure, including an unreadable secret file,
// fails start before the journal is opened. Empty settings give an empty list, and then no
// Delivery is started.
Result<std::vector<std::unique_ptr<Sink>>> makeSinks(const EventSettings& settings)
{
    std::vector<std::unique_ptr<Sink>> sinks;
    if (!settings.onEventProgram.empty()) {
        auto program = ProgramSink::create({settings.onEventProgram, settings.programTimeout});
        if (!program)
            return program.status();
        sinks.push_back(std::move(*program));
    }
    if (!settings.webhookUrl.empty()) {
        WebhookSinkOptions options;
        options.url = settings.webhookUrl;
        options.timeout = settings.webhookTimeout;
        if (!settings.webhookSecretFile.empty()) {
            auto secret = readWebhookSecret(settings.webhookSecretFile);
            if (!secret)
                return secret.status();
            options.secret = std::move(*secret);
        }
        auto webhook = WebhookSink::create(std::move(options));
        if (!webhook)
            return webhook.status();
        sinks.push_back(std::move(*webhook));
    }
    return sinks;
}

} // namespace

EventService::EventService(EventSettings settings)
    : settings_(std::move(settings)), tracker_(settings_.completion), lastRetention_(std::chrono::steady_clock::now())
{
}

EventService::~EventService()
{
    // Joins the housekeeping thread before the members are destroyed, because that thread uses
    // this object through a raw pointer.
    stop();
}

void EventService::log(const std::string& line) const
{
    if (settings_.log)
        settings_.log(line);
}

Result<std::unique_ptr<EventService>> EventService::start(EventSettings settings)
{
    // The constructor is private, so make_unique cannot be used here.
    std::unique_ptr<EventService> service(new EventService(std::move(settings)));
    const EventSettings& s = service->settings_;
    auto sinks = makeSinks(s);
    if (!sinks)
        return sinks.status();
    auto journal = Journal::open(
        {s.folder, s.segmentBytes, s.log, s.storageRoot.empty() ? UnconfirmedCheck() : objectsNotOnDisk(s.storageRoot)});
    if (!journal)
        return journal.status();
    service->journal_ = std::move(*journal);

    // Pending completions: the journal from where the last stored rebuild
    // position says, or all of it.
    auto stored = loadCursor(rebuildCursorFile(s.folder));
    if (!stored)
        return stored.status();
    // With no stored cursor, the replay starts at the first sequence of the oldest retained
    // segment.
    const Sequence from = stored->value_or(service->journal_->firstRetained());
    service->storedRebuildFrom_ = from;
    service->trackerReader_ = std::make_unique<JournalReader>(s.folder, from, s.log);
    // This runs before any delivery or the housekeeping thread exists, so no lock is needed yet.
    if (Status rebuilt = service->readIntoTracker(); !rebuilt)
        return rebuilt.within("rebuilding pending completions");
    if (s.completion.quietPeriod.count() > 0 && service->tracker_.studiesHeld() > 0)
        service->log("events: " + std::to_string(service->tracker_.studiesHeld()) +
                     " studies held for completion, read from the journal from sequence " + std::to_string(from));

    for (std::unique_ptr<Sink>& sink : *sinks) {
        auto delivery = Delivery::start(*service->journal_, std::move(sink), {s.folder, s.delivery, s.log, s.clock});
        if (!delivery)
            return delivery.status();
        service->deliveries_.push_back(std::move(*delivery));
    }
    // The thread starts last so that it sees a complete service; the raw pointer stays valid
    // because stop joins the thread before destruction.
    service->housekeeping_ =
        std::jthread([raw = service.get()](std::stop_token stop) { raw->runHousekeeping(stop); });
    return service;
}

Result<Sequence> EventService::objectStored(StoredObject object)
{
    // The record is only buffered; it is not durable until the next sync.
    return journal_->append(objectStoredEvent(std::move(object), settings_.clock(), settings_.instanceName));
}

Status EventService::sync()
{
    return journal_->sync();
}

Status EventService::readIntoTracker()
{
    // With quietPeriod 0, completion is off, but records are still read so that the reader's
    // position advances. That moves the rebuild cursor and lets retention drop segments.
    const bool tracking = settings_.completion.quietPeriod.count() > 0;
    // through is read once, so the tracker never sees a record that is not yet durable. Records
    // made durable during this loop wait for the next pass.
    const Sequence through = journal_->durableThrough();
    for (;;) {
        auto record = trackerReader_->next(through);
        if (!record)
            return record.status();
        if (!*record)
            return Status::ok();
        if (!tracking)
            continue;
        auto event = decodeEvent((*record)->type, (*record)->payload, (*record)->sequence);
        // An undecodable record is logged and skipped rather than failing the pass. The log line
        // holds only the sequence and the decode error text.
        if (!event) {
            log("events: completion skips the record at sequence " + std::to_string((*record)->sequence) + ": " +
                event.status().message());
            continue;
        }
        tracker_.observe(*event);
    }
}

Status EventService::housekeep()
{
    std::lock_guard<std::mutex> lock(housekeepingMutex_);
    if (Status read = readIntoTracker(); !read)
        return read;
    const TimePoint now = settings_.clock();
    const std::vector<DueCompletion> due = tracker_.takeDue(now);
    for (const DueCompletion& completion : due) {
        // Every completion of a pass is stamped with the same now. The loop returns at the first
        // failed append, so later due completions are not appended in that pass.
        auto appended = journal_->append(completionEvent(completion.type, completion.completion, now, settings_.instanceName));
        if (!appended)
            return appended.status();
    }
    // The sync runs only when something was appended, so a quiet pass costs no fdatasync.
    // Completion events become durable here, not through the receive path's group commit.
    if (!due.empty()) {
        if (Status synced = journal_->sync(); !synced)
            return synced;
    }
    // The steady clock governs this, so a change to settings_.clock does not make retention run
    // more or less often.
    if (std::chrono::steady_clock::now() - lastRetention_ >= settings_.housekeepingInterval)
        return keepOnlyWhatIsNeeded();
    return Status::ok();
}

// Stores where a rebuild must begin and removes the segments that it and
// every sink have passed. Called with housekeepingMutex_ held.
Status EventService::keepOnlyWhatIsNeeded()
{
    // Set first, so that even after a failure the next retention waits a full interval.
    lastRetention_ = std::chrono::steady_clock::now();
    const Sequence rebuildFrom = tracker_.rebuildFrom(trackerReader_->position());
    // The cursor file is written only when the rebuild start changes.
    if (rebuildFrom != storedRebuildFrom_) {
        if (Status stored = storeCursor(rebuildCursorFile(settings_.folder), rebuildFrom); !stored)
            return stored;
        storedRebuildFrom_ = rebuildFrom;
    }
    Sequence keepFrom = storedRebuildFrom_;
    // keepFrom is the smallest of the rebuild start and every delivery's stored position. With a
    // rebuild start of 500 and sinks at 420 and 610, it is 420. removeSegmentsBefore then drops
    // only segments whose successor begins at or before 420.
    for (const auto& delivery : deliveries_)
        keepFrom = std::min(keepFrom, delivery->storedPosition());
    auto removed = journal_->removeSegmentsBefore(keepFrom);
    if (!removed)
        return removed.status();
    if (*removed > 0)
        log("events journal: removed " + std::to_string(*removed) +
            " segments that every sink and the completion rebuild have passed (kept from sequence " +
            std::to_string(keepFrom) + ")");
    return Status::ok();
}

void EventService::runHousekeeping(std::stop_token stop)
{
    const bool tracking = settings_.completion.quietPeriod.count() > 0;
    std::mutex mutex;
    std::condition_variable_any stopped;
    while (!stop.stop_requested()) {
        const Status done = housekeep();
        if (!done)
            log("events: housekeeping failed: " + done.message());
        // The wait defaults to the full interval and is shortened to the next due completion, down
        // to 0 if one is overdue. With a 10 s interval and a completion due in 3.2 s, the wait is
        // 3200 ms.
        std::chrono::milliseconds wait = settings_.housekeepingInterval;
        Sequence read = 0; // the last record the tracker has read
        if (done) { // after a failure, a due completion waits the interval too
            std::lock_guard<std::mutex> lock(housekeepingMutex_);
            // position() is the next record to read, so this is the last one read; waitForDurable
            // returns once durableThrough passes it.
            read = trackerReader_->position() - 1;
            if (const auto next = tracker_.nextDue()) {
                const auto untilDue =
                    std::chrono::ceil<std::chrono::milliseconds>(*next - settings_.clock());
                wait = std::clamp(untilDue, std::chrono::milliseconds(0), wait);
            }
        }
        // With completion on, new durable records are read within a second,
        // not at the next interval, so that a completion is journaled soon
        // after it falls due; no sooner, so that a busy receive path, which
        // makes records durable round after round, wakes this thread at
        // most once a second.
        const auto passEnded = std::chrono::steady_clock::now();
        const auto deadline = passEnded + wait;
        std::unique_lock<std::mutex> lock(mutex);
        if (tracking && done) {
            // The predicate is always false, so this is a fixed, stop-aware pause until the
            // earlier of the deadline and one second on. If the wait was under a second, the
            // deadline has passed and waitForDurable returns at once. The local mutex and
            // condition variable exist only to make this pause.
            stopped.wait_until(lock, stop, std::min(deadline, passEnded + kNewRecordsReadWithin), [] { return false; });
            lock.unlock();
            journal_->waitForDurable(read, deadline, stop);
        } else {
            // After a failed pass, or with completion off, only the deadline or a stop wakes the
            // thread.
            stopped.wait_until(lock, stop, deadline, [] { return false; });
        }
    }
}

void EventService::stop()
{
    // journal_ is null only if start failed before the journal opened; there is then nothing to
    // sync or retain.
    if (!journal_)
        return;
    // Housekeeping stops first so that no pass overlaps the final sync. Deliveries stop before the
    // final retention so that their stored positions are final.
    if (housekeeping_.joinable()) {
        housekeeping_.request_stop();
        housekeeping_.join();
    }
    for (auto& delivery : deliveries_)
        delivery->stop();
    std::lock_guard<std::mutex> lock(housekeepingMutex_);
    // stop returns nothing, so failures here can only be logged.
    if (Status synced = journal_->sync(); !synced)
        log("events: the last sync failed: " + synced.message());
    if (Status kept = keepOnlyWhatIsNeeded(); !kept)
        log("events: " + kept.message());
}

std::vector<std::pair<std::string, Backlog>> EventService::backlog() const
{
    std::vector<std::pair<std::string, Backlog>> list;
    // One entry per delivery in creation order: program before webhook.
    for (const auto& delivery : deliveries_)
        list.emplace_back(delivery->sinkName(), delivery->backlog());
    return list;
}

} // namespace host::events
