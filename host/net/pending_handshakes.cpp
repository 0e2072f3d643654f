/*
 * Tracks connections still in their handshake phase as list entries, each holding a duplicate
 * socket, a deadline and the reason it was cut. Entries are added by admit() and removed by
 * finish(). The cut methods only shut the duplicate down, and `uncut_` counts the entries not yet
 * cut. One mutex guards the list and the count across workers and the listening loop.
 */
#include "net/pending_handshakes.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace host {

PendingHandshakes::PendingHandshakes(size_t limit, std::chrono::seconds timeout) : limit_(limit), timeout_(timeout) {}

PendingHandshakes::~PendingHandshakes()
{
    for (const Entry& entry : entries_)
        if (entry.socket >= 0)
            close(entry.socket);
}

void PendingHandshakes::cut(Entry& entry, Cut why)
{
    // A second cut keeps the first reason and does not lower `uncut_` again.
    if (entry.cut != Cut::None)
        return;
    entry.cut = why;
    --uncut_;
    if (entry.socket >= 0)
        shutdown(entry.socket, SHUT_RDWR);
}

void PendingHandshakes::admit(int socket, unsigned long id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // If the duplicate cannot be made, the socket is -1: the entry still counts toward the limit,
    // but cutting or closing it does nothing.
    entries_.push_back({id, fcntl(socket, F_DUPFD_CLOEXEC, 0), Clock::now() + timeout_, Cut::None});
    ++uncut_;
    // Cuts from the oldest, skipping entries already cut. Example: with a limit of 2, entries A
    // and B pending and C admitted, `uncut_` is 3, so A is cut and the loop stops at 2. With a
    // limit of 0 even the new entry is cut.
    for (Entry& entry : entries_) {
        if (uncut_ <= limit_)
            break;
        cut(entry, Cut::Displaced);
    }
}

PendingHandshakes::Cut PendingHandshakes::finish(unsigned long id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; });
    if (it == entries_.end())
        return Cut::None;
    const Cut why = it->cut;
    // An entry already cut was subtracted when it was cut.
    if (why == Cut::None)
        --uncut_;
    if (it->socket >= 0)
        close(it->socket);
    entries_.erase(it);
    return why;
}

int PendingHandshakes::cutExpired()
{
    std::lock_guard<std::mutex> lock(mutex_);
    const Clock::time_point now = Clock::now();
    // Entries are in acceptance order with one timeout, so the first uncut entry still in time
    // ends the scan. Its wait is rounded up, so 1.2 ms left answers 2.
    for (Entry& entry : entries_) {
        if (entry.cut != Cut::None)
            continue;
        if (entry.deadline > now) {
            auto wait = std::chrono::ceil<std::chrono::milliseconds>(entry.deadline - now);
            return static_cast<int>(wait.count());
        }
        cut(entry, Cut::TimedOut);
    }
    return -1;
}

bool PendingHandshakes::cutOldest()
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (Entry& entry : entries_) {
        if (entry.cut == Cut::None) {
            cut(entry, Cut::NoDescriptors);
            return true;
        }
    }
    return false;
}

void PendingHandshakes::cutAll()
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (Entry& entry : entries_)
        cut(entry, Cut::ShuttingDown);
}

} // namespace host
