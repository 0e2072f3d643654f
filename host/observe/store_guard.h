// A condition that C-STORE requests wait on (enough free space, the storage
// root's volume mounted), checked at most once every `interval` so that
// asking on every request costs a clock reading and an atomic load.
//
// The check runs in the constructor and then on the first ask after each
// interval, on the asking thread; while one thread checks, the others take
// the last answer instead of waiting. Each change of the answer, either
// way, is one log line (paths and names from the server's configuration,
// numbers and the system's error texts: nothing a peer sent); a guard that
// is tripped from the start logs it at construction.
//
// Thread-safe.
#ifndef HOST_OBSERVE_STORE_GUARD_H
#define HOST_OBSERVE_STORE_GUARD_H

#include "base/status.h"
#include "base/log_function.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace host::observe {

// What one check found.
struct GuardReading {
    bool allowsStore = true;
    // One line: why stores are refused, or that the condition holds again.
    std::string state;
};

struct GuardOptions {
    std::chrono::milliseconds interval{1000};
    LogFunction log;
};

class StoreGuard {
public:
    // `name` begins its log lines ("free-space guard").
    StoreGuard(std::string name, std::function<GuardReading()> check, GuardOptions options);

    StoreGuard(const StoreGuard&) = delete;
    StoreGuard& operator=(const StoreGuard&) = delete;

    // Ok, or a failure that says why stores are refused; checks again when
    // the last check is older than the interval.
    Status allowsStore();
    // Checks now, whatever the interval.
    Status checkNow();

    const std::string& name() const { return name_; }

private:
    using Clock = std::chrono::steady_clock;

    void check(); // with checkMutex_ held
    Status answer() const;

    const std::string name_;
    const std::function<GuardReading()> check_;
    const GuardOptions options_;

    std::mutex checkMutex_; // one check at a time
    std::atomic<Clock::rep> nextCheck_{0};
    std::atomic<bool> tripped_{false};
    mutable std::mutex reasonMutex_;
    std::string reason_; // of the last check that refused
};

// Every guard of a server: stores are allowed when each allows them.
// Guards are added at start-up, before other threads ask.
class StoreGuards {
public:
    void add(std::unique_ptr<StoreGuard> guard) { guards_.push_back(std::move(guard)); }

    // Ok, or the first refusal.
    Status allowsStore();

private:
    std::vector<std::unique_ptr<StoreGuard>> guards_;
};

} // namespace host::observe

#endif // HOST_OBSERVE_STORE_GUARD_H
