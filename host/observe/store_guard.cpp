/*
 * Runs a guard's check under checkMutex_, flips the atomic tripped flag and schedules the next
 * check, keeping the refusal text under its own mutex for answer(); StoreGuards asks its guards in
 * the order added and returns the first refusal.
 */
#include "observe/store_guard.h"

namespace host::observe {

StoreGuard::StoreGuard(std::string name, std::function<GuardReading()> check, GuardOptions options)
    : name_(std::move(name)), check_(std::move(check)), options_(std::move(options))
{
    // check() expects checkMutex_ held; tripped_ starts false, so a refusing first check logs at
    // construction while an allowing one stays silent.
    std::lock_guard<std::mutex> lock(checkMutex_);
    this->check();
}

void StoreGuard::check()
{
    GuardReading reading = check_();
    if (!reading.allowsStore) {
        std::lock_guard<std::mutex> lock(reasonMutex_);
        // Written before tripped_ flips, so a reader that sees the guard tripped finds a reason;
        // an allowing reading leaves the last refusal's text in place.
        reason_ = reading.state;
    }
    const bool wasTripped = tripped_.exchange(!reading.allowsStore, std::memory_order_acq_rel);
    nextCheck_.store((Clock::now() + options_.interval).time_since_epoch().count(), std::memory_order_relaxed);
    if (wasTripped != !reading.allowsStore && options_.log)
        options_.log(name_ + ": " + reading.state +
                     (reading.allowsStore ? "; stores resume" : "; stores are refused until this clears"));
}

Status StoreGuard::answer() const
{
    if (!tripped_.load(std::memory_order_acquire))
        return Status::ok();
    std::lock_guard<std::mutex> lock(reasonMutex_);
    return Status::failure(reason_);
}

Status StoreGuard::allowsStore()
{
    if (Clock::now().time_since_epoch().count() >= nextCheck_.load(std::memory_order_relaxed)) {
        // try_to_lock: while another thread checks, this one answers from the last reading; the
        // time is read again under the lock so that a check just finished elsewhere is not
        // repeated.
        std::unique_lock<std::mutex> lock(checkMutex_, std::try_to_lock);
        if (lock.owns_lock() && Clock::now().time_since_epoch().count() >= nextCheck_.load(std::memory_order_relaxed))
            check();
    }
    return answer();
}

Status StoreGuard::checkNow()
{
    std::lock_guard<std::mutex> lock(checkMutex_);
    check();
    return answer();
}

Status StoreGuards::allowsStore()
{
    for (const auto& guard : guards_)
        if (Status allowed = guard->allowsStore(); !allowed)
            return allowed;
    return Status::ok();
}

} // namespace host::observe
