// Connections that have been accepted but have not yet completed their TLS
// handshake and association request.
//
// They are bounded apart from the association slots, so that peers that
// connect and send nothing (or send slowly) cannot keep senders out:
// - each has `timeout` from its acceptance to complete both, after which
//   cutExpired() shuts its socket down;
// - at most `limit` are pending at once: admitting one more shuts down the
//   oldest, so a flood of silent connections displaces itself and a new,
//   well-behaved peer still gets in.
// A cut is a shutdown() of a duplicate of the socket, which wakes the worker
// blocked reading it; the worker learns why from finish(). The duplicate is
// closed only by finish(), so a cut never reaches a socket number the system
// has since given to another connection. Thread-safe.
#ifndef HOST_PENDING_HANDSHAKES_H
#define HOST_PENDING_HANDSHAKES_H

#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>

namespace host {

class PendingHandshakes {
public:
    using Clock = std::chrono::steady_clock;

    enum class Cut { None, TimedOut, Displaced, NoDescriptors, ShuttingDown };

    PendingHandshakes(size_t limit, std::chrono::seconds timeout);
    ~PendingHandshakes();

    PendingHandshakes(const PendingHandshakes&) = delete;
    PendingHandshakes& operator=(const PendingHandshakes&) = delete;

    size_t limit() const { return limit_; }
    std::chrono::seconds timeout() const { return timeout_; }

    // Registers the accepted `socket` of connection `id`; cuts the oldest
    // pending connection when more than the limit would be pending.
    void admit(int socket, unsigned long id);
    // The connection's handshake phase is over: whether and why it was cut.
    Cut finish(unsigned long id);
    // Cuts the connections past their time; answers the milliseconds until
    // the next one falls due, or -1 when none is pending.
    int cutExpired();
    // At shutdown: cuts every pending connection.
    void cutAll();
    // Cuts the oldest pending connection to free its descriptors for a new
    // one (Cut::NoDescriptors); false when none is left to cut.
    bool cutOldest();

private:
    struct Entry {
        unsigned long id;
        int socket; // a duplicate, owned here
        Clock::time_point deadline;
        Cut cut;
    };
    void cut(Entry& entry, Cut why);

    const size_t limit_;
    const std::chrono::seconds timeout_;
    std::mutex mutex_;
    std::list<Entry> entries_; // in order of acceptance, so of deadline
    size_t uncut_ = 0;
};

} // namespace host

#endif // HOST_PENDING_HANDSHAKES_H
