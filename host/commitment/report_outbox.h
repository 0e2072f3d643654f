// The reports waiting to go out on one open association that may carry
// them (the requester accepted the storage commitment presentation context
// with this server as its SCP). The commitment service posts reports; the
// association's thread takes them between requests, sends them and says
// how each ended. Closing the outbox (the association ends) ends every
// report not yet acknowledged as failed, so that the service tries again
// another way.
//
// Thread-safe: post from the service's thread, the rest from the
// association's.
#ifndef HOST_COMMITMENT_REPORT_OUTBOX_H
#define HOST_COMMITMENT_REPORT_OUTBOX_H

#include "base/status.h"
#include "commitment/commitment_check.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace host::commitment {

struct OutgoingReport {
    std::string transactionId; // the PendingTransaction's id
    CommitmentReport report;
};

class ReportOutbox {
public:
    // `finished` is called once for every posted report, with whether it was
    // delivered, on the thread that learnt it.
    using Finished = std::function<void(const std::string& transactionId, const Status& delivered)>;

    ReportOutbox(std::string callingAeTitle, unsigned long associationId, Finished finished);
    ~ReportOutbox();

    ReportOutbox(const ReportOutbox&) = delete;
    ReportOutbox& operator=(const ReportOutbox&) = delete;

    const std::string& callingAeTitle() const { return callingAeTitle_; }
    unsigned long associationId() const { return associationId_; }

    // False when the outbox is closed: the report was not taken.
    bool post(OutgoingReport report);

    // The next report to send, if any.
    std::optional<OutgoingReport> take();
    // Waits until a report is waiting or `deadline` passes.
    void waitForReport(std::chrono::steady_clock::time_point deadline);
    void finished(const std::string& transactionId, const Status& delivered);
    // Ends every report posted and not finished as failed with `why`.
    void close(const std::string& why);

private:
    const std::string callingAeTitle_;
    const unsigned long associationId_;
    const Finished finished_;

    std::mutex mutex_;
    std::condition_variable posted_;
    bool closed_ = false;
    std::deque<OutgoingReport> waiting_;
    std::set<std::string> sent_; // taken, not finished yet
};

} // namespace host::commitment

#endif // HOST_COMMITMENT_REPORT_OUTBOX_H
