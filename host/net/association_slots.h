// Which associations `dicom-host serve` serves at once, and which one gives
// way when a new one finds no room.
//
// An association takes a slot once its request has passed every other check
// and holds it to its end. Three bounds apply together: the total, the
// associations from one peer address, and those with one calling AE title.
// When a new association would exceed a bound, the association of that
// bound's group that has been idle the longest gives up its slot, provided it
// has been idle for at least the grace: idle means no C-STORE in progress and
// none finished for that long (a C-ECHO is no activity; an association that
// only echoes is idle from its start). It is marked as evicted at once and
// no longer counts against any bound; its own worker sees the mark at its
// next look (between requests, about once a second) and aborts it. When no
// association of the group is idle long enough, the new one is refused. So a
// peer that opens associations and sends nothing holds them only until
// someone else needs the room, and a peer cannot keep others out by echoing.
//
// Thread-safe: admit() is called by the worker of the new association, the
// Slot's methods by the worker serving it.
#ifndef HOST_ASSOCIATION_SLOTS_H
#define HOST_ASSOCIATION_SLOTS_H

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace host {

class AssociationSlots {
public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        size_t total;
        size_t perPeer;
        size_t perCallingAe;
        Clock::duration grace; // idle at least this long, an association may give way
    };

    // The bound that kept a new association out.
    enum class Bound { Total, Peer, CallingAe };

    // Why a slot was taken from its association.
    struct Eviction {
        unsigned long by;     // the association that took it
        Clock::duration idle; // how long it had been idle
    };

    class Slot;

    struct Admission {
        std::unique_ptr<Slot> slot; // null when refused
        Bound refusedBy = Bound::Total;
        size_t limit = 0; // of the bound that refused it
    };

    explicit AssociationSlots(const Limits& limits);

    AssociationSlots(const AssociationSlots&) = delete;
    AssociationSlots& operator=(const AssociationSlots&) = delete;

    const Limits& limits() const { return limits_; }

    // A slot for association `id` from `peer` with `callingAe`, made room
    // for as above when a bound is reached.
    Admission admit(unsigned long id, const std::string& peer, const std::string& callingAe);

private:
    struct Entry {
        unsigned long id;
        std::string peer;
        std::string callingAe;
        Clock::time_point lastActivity;
        bool storing = false;
        std::optional<Eviction> eviction;
    };

    std::mutex mutex_;
    const Limits limits_;
    std::list<Entry> entries_; // evicted ones too, until their Slot ends
};

// One association's hold on its slot; gives it back when destroyed.
class AssociationSlots::Slot {
public:
    ~Slot();

    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    // A C-STORE begins: false when the slot has been given away meanwhile
    // (the association is then to be aborted).
    bool beginStore();
    // The C-STORE is answered: the association was active until now.
    void endStore();
    // Set once the slot has been given to another association.
    std::optional<Eviction> eviction() const;

private:
    friend class AssociationSlots;
    Slot(AssociationSlots& slots, std::list<Entry>::iterator entry) : slots_(slots), entry_(entry) {}

    AssociationSlots& slots_;
    std::list<Entry>::iterator entry_;
};

} // namespace host

#endif // HOST_ASSOCIATION_SLOTS_H
