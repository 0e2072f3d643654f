/*
 * Keeps storage commitment transactions from acceptance until their reports are delivered or given
 * up. request saves each transaction to the pending store and tracks it in transactions_. The
 * deliver thread picks the earliest-due transaction not in flight and checks it against the
 * stored-instance index, which the followJournal thread keeps fed from the journal. It then posts
 * the report to an open outbox of the requester or sends it on a new association. finish records
 * the outcome. mutex_ guards transactions_, outboxes_ and changes_, and bumping changes_ under
 * changed_ wakes deliver.
 */
#include "commitment/commitment_service.h"

#include "commitment/commitment_check.h"
#include "commitment/report_sender.h"
#include "events/event.h"
#include "log/host_log.h"

#include <algorithm>

namespace host::commitment {
namespace {

using Steady = std::chrono::steady_clock;

// For example "event type 2, 3 committed, 1 failed".
std::string summary(const CommitmentReport& report)
{
    return "event type " + std::to_string(report.eventType()) + ", " + std::to_string(report.committed.size()) +
           " committed, " + std::to_string(report.failed.size()) + " failed";
}

} // namespace

// pending_ reads the member settings_, which already holds the moved settings, so settings_ must
// be declared before pending_ and stored_.
CommitmentService::CommitmentService(CommitmentSettings settings, events::Journal& journal)
    : settings_(std::move(settings)), journal_(journal), pending_(settings_.folder),
      stored_(journal.folder(), settings_.log)
{
}

Result<std::unique_ptr<CommitmentService>> CommitmentService::start(CommitmentSettings settings,
                                                                    events::Journal& journal)
{
    std::unique_ptr<CommitmentService> service(new CommitmentService(std::move(settings), journal));
    // Setup runs in order before any thread starts: prepare the pending folder, bring the index up
    // to the journal's durable point, then load the transactions left pending. Any failure returns
    // its status.
    if (Status prepared = service->pending_.prepare(); !prepared)
        return prepared;
    if (Status read = service->stored_.catchUp(journal.durableThrough()); !read)
        return read;
    Result<std::vector<PendingTransaction>> waiting = service->pending_.load(service->settings_.log);
    if (!waiting)
        return waiting.status();
    for (PendingTransaction& transaction : *waiting) {
        service->log(service->describe(transaction) + ": pending since before the start, its report is due");
        const std::string id = transaction.id;
        // Loaded transactions have association 0, no attempts and are due now, so deliver tries
        // them at once.
        service->transactions_.emplace(id, Tracked{std::move(transaction), 0, 0, Steady::now(), false});
    }
    // The threads get a raw pointer; stop(), called by the destructor, joins them before the
    // service goes away.
    service->follower_ = std::jthread([raw = service.get()](std::stop_token stop) { raw->followJournal(stop); });
    service->delivery_ = std::jthread([raw = service.get()](std::stop_token stop) { raw->deliver(stop); });
    return service;
}

CommitmentService::~CommitmentService() { stop(); }

void CommitmentService::stop()
{
    follower_.request_stop();
    delivery_.request_stop();
    // Stops are requested and waiters woken before joining, so a deliver blocked in wait returns.
    changed_.notify_all();
    if (follower_.joinable())
        follower_.join();
    if (delivery_.joinable())
        delivery_.join();
    std::vector<std::shared_ptr<ReportOutbox>> open;
    {
        std::lock_guard lock(mutex_);
        for (const auto& weak : outboxes_)
            if (auto outbox = weak.lock())
                open.push_back(std::move(outbox));
        outboxes_.clear();
    }
    // Outboxes are closed after mutex_ is released; their callback, finish, takes mutex_.
    for (const auto& outbox : open)
        outbox->close("the server stops");
}

void CommitmentService::log(const std::string& line) const
{
    // With no log callback set, lines are dropped.
    if (settings_.log)
        settings_.log(line);
}

std::string CommitmentService::describe(const PendingTransaction& transaction) const
{
    // Only the calling AE title is escaped; the transaction UID passed the UID check when the
    // request was parsed.
    return "storage commitment " + transaction.request.transactionUid + " of " +
           escapeForLog(transaction.callingAeTitle);
}

Status CommitmentService::request(const std::string& callingAeTitle, CommitmentRequest request,
                                  unsigned long associationId)
{
    const auto now = std::chrono::system_clock::now();
    PendingTransaction transaction{events::newEventId(now), now, callingAeTitle, std::move(request)};
    // The transaction is saved before it is tracked, so a save failure leaves nothing behind and
    // the endpoint refuses the request.
    if (Status saved = pending_.save(transaction); !saved)
        return saved;
    {
        std::lock_guard lock(mutex_);
        const std::string id = transaction.id;
        // associationId is the requesting association, which outboxFor will prefer.
        transactions_.emplace(id, Tracked{std::move(transaction), associationId, 0, Steady::now(), false});
        ++changes_;
    }
    changed_.notify_all();
    return Status::ok();
}

std::shared_ptr<ReportOutbox> CommitmentService::openOutbox(const std::string& callingAeTitle,
                                                            unsigned long associationId)
{
    auto outbox = std::make_shared<ReportOutbox>(
        callingAeTitle, associationId, [this, associationId](const std::string& id, const Status& delivered) {
            // Reports delivered through this outbox finish with "on association #N" in their log
            // line.
            finish(id, delivered, "on association #" + std::to_string(associationId));
        });
    {
        std::lock_guard lock(mutex_);
        std::erase_if(outboxes_, [](const std::weak_ptr<ReportOutbox>& weak) { return weak.expired(); });
        outboxes_.push_back(outbox);
        // Reports that wait for this requester need not wait for their pause.
        for (auto& [id, tracked] : transactions_)
            if (!tracked.inFlight && tracked.attempts > 0 && tracked.transaction.callingAeTitle == callingAeTitle)
                tracked.due = Steady::now();
        ++changes_;
    }
    changed_.notify_all();
    return outbox;
}

std::shared_ptr<ReportOutbox> CommitmentService::outboxFor(const std::string& callingAeTitle,
                                                           unsigned long preferred)
{
    std::lock_guard lock(mutex_);
    std::shared_ptr<ReportOutbox> chosen;
    for (const auto& weak : outboxes_) {
        auto outbox = weak.lock();
        if (!outbox || outbox->callingAeTitle() != callingAeTitle)
            continue;
        // The first open outbox of this AE title in list order is kept, unless one belongs to the
        // preferred association; the result is null when none is open.
        if (!chosen || outbox->associationId() == preferred)
            chosen = std::move(outbox);
    }
    return chosen;
}

// Reads the journal into the index once a second, not at every round: a
// check catches up itself before it looks, so this only keeps that short,
// and the receive path's rounds wake no thread for it.
void CommitmentService::followJournal(std::stop_token stop)
{
    while (!stop.stop_requested()) {
        {
            std::unique_lock<std::mutex> lock(followMutex_);
            // The predicate is always false, so this waits the full second unless a stop is
            // requested.
            followPause_.wait_for(lock, stop, std::chrono::seconds(1), [] { return false; });
        }
        if (stop.stop_requested())
            return;
        // A failed catch-up is only logged; the loop goes on.
        if (Status read = stored_.catchUp(journal_.durableThrough()); !read)
            log("storage commitment: " + read.message());
    }
}

void CommitmentService::deliver(std::stop_token stop)
{
    // mutex_ is held throughout, except while attempt runs.
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        const Tracked* next = nullptr;
        std::string nextId;
        // Picks the earliest due transaction not in flight; on a tie, the first in map order
        // stays.
        for (const auto& [id, tracked] : transactions_)
            if (!tracked.inFlight && (next == nullptr || tracked.due < next->due)) {
                next = &tracked;
                nextId = id;
            }
        // Any change made after this snapshot, such as a new request, a new outbox or a finish,
        // ends the wait so the choice is made again.
        const std::uint64_t seen = changes_;
        const auto changed = [&] { return changes_ != seen; };
        if (next == nullptr) {
            changed_.wait(lock, stop, changed);
            continue;
        }
        if (next->due > Steady::now()) {
            changed_.wait_until(lock, stop, next->due, changed);
            continue;
        }
        // attempt checks files, may send over the network and takes mutex_ itself, so it runs
        // unlocked.
        lock.unlock();
        attempt(nextId);
        lock.lock();
    }
}

void CommitmentService::attempt(const std::string& id)
{
    PendingTransaction transaction;
    unsigned long associationId = 0;
    unsigned attempts = 0;
    {
        std::lock_guard lock(mutex_);
        const auto found = transactions_.find(id);
        // The transaction may already have been finished and removed.
        if (found == transactions_.end())
            return;
        // inFlight keeps deliver from picking it again until finish clears it or removes it.
        found->second.inFlight = true;
        attempts = ++found->second.attempts;
        transaction = found->second.transaction;
        associationId = found->second.associationId;
    }
    const std::string who = describe(transaction);
    CommitmentReport report;
    // Catching up first lets the check see instances journalled just before it; if that fails,
    // every reference fails with processing failure.
    if (Status read = stored_.catchUp(journal_.durableThrough()); !read) {
        log(who + ": cannot be checked: " + read.message());
        report = failedCommitment(transaction.request, kProcessingFailure);
    } else {
        report = checkCommitment(transaction.request, stored_, settings_.storageRoot);
    }
    const std::string attemptText = ": attempt " + std::to_string(attempts) + ", report (" + summary(report) + ")";

    if (auto outbox = outboxFor(transaction.callingAeTitle, associationId)) {
        log(who + attemptText + " to go on association #" + std::to_string(outbox->associationId()));
        // Once the post is accepted, the outbox's callback calls finish.
        if (outbox->post(OutgoingReport{id, std::move(report)}))
            return; // the association finishes it
        // The report was moved into the refused post, so it is built again before the call below.
        report = checkCommitment(transaction.request, stored_, settings_.storageRoot);
    }
    const std::optional<peers::CallAddress> call =
        settings_.callAddress ? settings_.callAddress(transaction.callingAeTitle) : std::nullopt;
    if (!call) {
        log(who + attemptText + " not sent");
        // Having no way to send counts as a failed attempt, so finish schedules a retry or gives
        // up.
        finish(id, Status::failure("no association of the requester is open to carry it, and the peers table names "
                                   "no call address for it"),
               std::string());
        return;
    }
    log(who + attemptText + " to " + escapeForLog(call->text()));
    // The result of the send on a new association goes straight to finish.
    const Status sent = sendReportOnNewAssociation(settings_.aeTitle, transaction.callingAeTitle, *call, report,
                                                   settings_.networkTimeout);
    finish(id, sent, "to " + escapeForLog(call->text()));
}

void CommitmentService::finish(const std::string& id, const Status& delivered, const std::string& where)
{
    // An empty where adds no trailing space.
    const std::string place = where.empty() ? std::string() : " " + where;
    std::string line;
    bool remove = false;
    {
        std::lock_guard lock(mutex_);
        const auto found = transactions_.find(id);
        if (found == transactions_.end())
            return;
        Tracked& tracked = found->second;
        const std::string who = describe(tracked.transaction);
        if (delivered) {
            line = who + ": report delivered" + place;
            remove = true;
        } else {
            // The pause is 2^(attempts-1) seconds, capped at longestPause, with the exponent
            // capped at 20: attempt 1 waits 1 s and attempt 3 waits 4 s.
            const auto pause = std::min<std::chrono::seconds>(
                settings_.longestPause, std::chrono::seconds(1ll << std::min(tracked.attempts - 1, 20u)));
            const auto giveUpAt = tracked.transaction.received + settings_.retryFor;
            // Gives up when the next attempt would fall after received plus retryFor. With
            // retryFor 1 h, a transaction received 59 min 58 s ago facing a 4 s pause is given up.
            if (std::chrono::system_clock::now() + pause > giveUpAt) {
                line = who + ": report not delivered" + place + ": " + delivered.message() + "; given up after " +
                       std::to_string(tracked.attempts) + " attempts";
                remove = true;
            } else {
                line = who + ": report not delivered" + place + ": " + delivered.message() + "; next attempt in " +
                       std::to_string(pause.count()) + " s";
                // The next due time is on the steady clock, and clearing inFlight makes the
                // transaction selectable again.
                tracked.due = Steady::now() + pause;
                tracked.inFlight = false;
            }
        }
        if (remove)
            transactions_.erase(found);
        ++changes_;
    }
    log(line);
    // The pending record is removed outside the lock, after its in-memory entry; a failure to
    // remove it is only logged.
    if (remove)
        if (Status removed = pending_.remove(id); !removed)
            log("storage commitment: " + removed.message());
    changed_.notify_all();
}

} // namespace host::commitment
