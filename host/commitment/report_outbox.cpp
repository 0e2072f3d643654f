/*
 * Queues reports for one association. post appends to waiting_ and wakes waitForReport. take moves
 * the front report's id into sent_. finished passes on the outcome of a sent report once. close
 * fails everything still waiting or sent; the destructor calls it at the latest. The finished_
 * callback always runs outside mutex_.
 */
#include "commitment/report_outbox.h"

#include <vector>

namespace host::commitment {

ReportOutbox::ReportOutbox(std::string callingAeTitle, unsigned long associationId, Finished finished)
    : callingAeTitle_(std::move(callingAeTitle)), associationId_(associationId), finished_(std::move(finished))
{
}

ReportOutbox::~ReportOutbox() { close("the association ended"); }

bool ReportOutbox::post(OutgoingReport report)
{
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return false;
        waiting_.push_back(std::move(report));
    }
    // Notified after the lock is released, so the woken thread does not block on it at once.
    posted_.notify_all();
    return true;
}

std::optional<OutgoingReport> ReportOutbox::take()
{
    std::lock_guard lock(mutex_);
    if (waiting_.empty())
        return std::nullopt;
    OutgoingReport report = std::move(waiting_.front());
    waiting_.pop_front();
    // Remembering the id lets finished() and close() tell which taken reports still lack an
    // outcome.
    sent_.insert(report.transactionId);
    return report;
}

void ReportOutbox::waitForReport(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(mutex_);
    posted_.wait_until(lock, deadline, [this] { return !waiting_.empty() || closed_; });
}

void ReportOutbox::finished(const std::string& transactionId, const Status& delivered)
{
    {
        std::lock_guard lock(mutex_);
        // Zero means the report was never taken or close() has already failed it, so the callback
        // runs once per report.
        if (sent_.erase(transactionId) == 0)
            return;
    }
    // Called outside the lock, so the callback may call into this outbox again without deadlocking
    // on the non-recursive mutex_.
    finished_(transactionId, delivered);
}

void ReportOutbox::close(const std::string& why)
{
    std::vector<std::string> unfinished;
    {
        std::lock_guard lock(mutex_);
        // A second close, such as the destructor's after an explicit one, does nothing.
        if (closed_)
            return;
        closed_ = true;
        for (const OutgoingReport& report : waiting_)
            unfinished.push_back(report.transactionId);
        unfinished.insert(unfinished.end(), sent_.begin(), sent_.end());
        waiting_.clear();
        sent_.clear();
    }
    // Wakes a thread in waitForReport, whose predicate is now true because closed_ is set.
    posted_.notify_all();
    for (const std::string& id : unfinished)
        finished_(id, Status::failure(why));
}

} // namespace host::commitment
