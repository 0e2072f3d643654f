// How many connections `dicom-host serve` may hold open at once, so that it
// never runs out of file descriptors where that would hurt.
//
// At start the soft limit on open files is raised to the hard one. Of the
// limit, what the process holds when it starts serving, a margin for the
// process itself and a reserve for every association slot (its incoming
// file, the reading of it and the module's filing) are set apart; the rest
// is for connections, each counted as two descriptors (its socket, and while
// it awaits its association request the duplicate the watch on pending
// handshakes keeps). The listening loop accepts a connection only while
// there is room; when a connection waits and there is none, it cuts the
// oldest connection still in its handshake (so a flood of silent
// connections displaces itself, as it does below the pending limit) and
// waits for one to end. An association in progress can so always open its
// incoming file, however many peers connect.
//
// Running out (no room, or accept failing for want of descriptors) is
// logged once, then counted and logged at most once per interval.
//
// Thread-safe: closed() may be called on any thread; the rest belongs to the
// listening loop.
#ifndef HOST_DESCRIPTOR_BUDGET_H
#define HOST_DESCRIPTOR_BUDGET_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>

namespace host {

class DescriptorBudget {
public:
    using Clock = std::chrono::steady_clock;

    // Raises the limit and divides it, for `associationSlots` slots; the
    // listening socket is to be opened after this.
    explicit DescriptorBudget(size_t associationSlots);
    ~DescriptorBudget();

    DescriptorBudget(const DescriptorBudget&) = delete;
    DescriptorBudget& operator=(const DescriptorBudget&) = delete;

    // How many connections fit at once (at least 1).
    size_t connections() const { return connections_; }
    // One line for the start-up log.
    std::string describe() const;

    bool hasRoom() const { return held_.load() < connections_; }
    void opened() { ++held_; }
    // A connection's descriptors are closed; wakes the listening loop.
    void closed();
    // Readable after closed(); clearWake() empties it.
    int wakeFd() const { return wakeFd_; }
    void clearWake();

    // Counts a time the descriptors ran out; logs as above.
    void noteExhausted();
    // Milliseconds until a count gathered is due to be logged; -1 when none.
    int msUntilReport() const;
    // Logs the count gathered when it is due.
    void reportIfDue();

private:
    unsigned long long limit_ = 0;
    unsigned long long raisedFrom_ = 0; // 0: not raised
    size_t connections_ = 1;
    std::atomic<size_t> held_{0};
    int wakeFd_ = -1;
    Clock::time_point lastReport_{};
    bool reported_ = false;
    unsigned long unreported_ = 0;
};

} // namespace host

#endif // HOST_DESCRIPTOR_BUDGET_H
