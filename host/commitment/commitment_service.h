// Storage commitment for `dicom-host serve`: takes the transactions that
// associations accept, checks them against the instances the events
// journal says were stored (StoredInstances, read up to the journal's
// durable records by a thread once a second and by each check before it
// looks), and delivers each
// report at least once.
//
// request() stores the transaction durably (PendingTransactions) and queues
// it; the association answers N-ACTION-RSP Success only after that. The
// delivery thread checks a transaction when its attempt is due and sends
// its report:
//   - on an open association of the requester that accepted the storage
//     commitment context (an outbox), preferring the one the request came
//     on;
//   - else on a new association to the requester's `call` address (the
//     peers table; callAddress());
//   - else the attempt fails: the requester can only be answered on an
//     association of its own, and the log says so.
// A failed attempt is retried after a pause that doubles from one second up
// to `longestPause`, until `retryFor` after the request was received; then
// the transaction is given up and removed. Every attempt, its outcome and a
// giving up are logged. Transactions found in the folder at start are
// queued at once.
//
// Thread-safe: request() and openOutbox() from association threads.
#ifndef HOST_COMMITMENT_COMMITMENT_SERVICE_H
#define HOST_COMMITMENT_COMMITMENT_SERVICE_H

#include "base/log_function.h"
#include "base/status.h"
#include "commitment/commitment_request.h"
#include "commitment/pending_transactions.h"
#include "commitment/report_outbox.h"
#include "commitment/stored_instances.h"
#include "events/journal.h"
#include "peers/peer.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace host::commitment {

struct CommitmentSettings {
    std::filesystem::path folder;       // the pending transactions
    std::filesystem::path storageRoot;
    std::string aeTitle;                // this server's
    std::chrono::seconds retryFor{std::chrono::hours(24)};
    std::chrono::seconds longestPause{60};
    std::chrono::seconds networkTimeout{10}; // each wait of a report's own association
    // Where a requester's reports reach it on an association of their own;
    // empty or nothing: only on its own associations.
    std::function<std::optional<peers::CallAddress>(std::string_view aeTitle)> callAddress;
    LogFunction log;
};

class CommitmentService {
public:
    // Reads the pending transactions and starts the threads.
    static Result<std::unique_ptr<CommitmentService>> start(CommitmentSettings settings, events::Journal& journal);
    ~CommitmentService();

    CommitmentService(const CommitmentService&) = delete;
    CommitmentService& operator=(const CommitmentService&) = delete;

    // Stores the transaction durably and queues it: answer Success only when
    // this is ok. `associationId` is the association it came on.
    Status request(const std::string& callingAeTitle, CommitmentRequest request, unsigned long associationId);

    // The outbox of an association that may carry reports to
    // `callingAeTitle`; the association closes it when it ends.
    std::shared_ptr<ReportOutbox> openOutbox(const std::string& callingAeTitle, unsigned long associationId);

    const StoredInstances& stored() const { return stored_; }

    void stop();

private:
    struct Tracked {
        PendingTransaction transaction;
        unsigned long associationId = 0; // where it was requested; 0 after a restart
        unsigned attempts = 0;
        std::chrono::steady_clock::time_point due;
        bool inFlight = false;
    };

    CommitmentService(CommitmentSettings settings, events::Journal& journal);
    void followJournal(std::stop_token stop);
    void deliver(std::stop_token stop);
    void attempt(const std::string& id);
    std::shared_ptr<ReportOutbox> outboxFor(const std::string& callingAeTitle, unsigned long preferred);
    void finish(const std::string& id, const Status& delivered, const std::string& where);
    std::string describe(const PendingTransaction& transaction) const;
    void log(const std::string& line) const;

    const CommitmentSettings settings_;
    events::Journal& journal_;
    PendingTransactions pending_;
    StoredInstances stored_;

    std::mutex mutex_; // guards what follows
    std::condition_variable_any changed_;
    std::map<std::string, Tracked> transactions_;
    std::vector<std::weak_ptr<ReportOutbox>> outboxes_;
    std::uint64_t changes_ = 0; // counts what may make a transaction due sooner

    std::mutex followMutex_;
    std::condition_variable_any followPause_; // only the stop wakes it

    std::jthread follower_;
    std::jthread delivery_;
};

} // namespace host::commitment

#endif // HOST_COMMITMENT_COMMITMENT_SERVICE_H
