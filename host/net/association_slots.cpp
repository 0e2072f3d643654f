/*
 * admit() checks the peer, calling-AE and total bounds in turn under one mutex, picking idle
 * entries to give way, and on success appends an Entry and returns a Slot holding its list
 * iterator. std::list keeps that iterator valid while other entries come and go. The Slot's
 * methods read and update its entry under the same mutex, and its destructor erases the entry, so
 * the AssociationSlots must outlive its Slots.
 */
#include "net/association_slots.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace host {

AssociationSlots::AssociationSlots(const Limits& limits) : limits_(limits) {}

AssociationSlots::Admission AssociationSlots::admit(unsigned long id, const std::string& peer,
                                                    const std::string& callingAe)
{
    struct Group {
        Bound bound;
        size_t limit;
        const std::string Entry::*key; // null: every association
        const std::string* value;
    };
    const Group groups[] = {
        {Bound::Peer, limits_.perPeer, &Entry::peer, &peer},
        {Bound::CallingAe, limits_.perCallingAe, &Entry::callingAe, &callingAe},
        {Bound::Total, limits_.total, nullptr, nullptr},
    };

    std::lock_guard<std::mutex> lock(mutex_);
    const Clock::time_point now = Clock::now();
    // Chosen to give way, but only marked once every bound has room: a
    // refused association evicts no one.
    std::vector<Entry*> yielding;
    for (const Group& group : groups) {
        for (;;) {
            // Evicted entries and those already chosen for this admission are not counted, so one
            // chosen entry can make room under several bounds.
            size_t held = 0;
            Entry* idlest = nullptr;
            for (Entry& entry : entries_) {
                if (entry.eviction || std::find(yielding.begin(), yielding.end(), &entry) != yielding.end())
                    continue;
                if (group.key != nullptr && entry.*group.key != *group.value)
                    continue;
                ++held;
                if (!entry.storing && now - entry.lastActivity >= limits_.grace &&
                    (idlest == nullptr || entry.lastActivity < idlest->lastActivity))
                    idlest = &entry;
            }
            // A limit of 0 leaves no room and no entry to count, so every association is refused.
            if (held < group.limit)
                break;
            if (idlest == nullptr)
                return Admission{nullptr, group.bound, group.limit};
            // Example: perPeer 2, grace 30 s, and the peer holding A idle for 40 s and B storing.
            // A is chosen, the recount finds 1, and the peer bound has room.
            yielding.push_back(idlest);
        }
    }
    for (Entry* entry : yielding)
        entry->eviction = Eviction{id, now - entry->lastActivity};
    entries_.push_back(Entry{id, peer, callingAe, now, false, std::nullopt});
    return Admission{std::unique_ptr<Slot>(new Slot(*this, std::prev(entries_.end()))), Bound::Total, 0};
}

AssociationSlots::Slot::~Slot()
{
    std::lock_guard<std::mutex> lock(slots_.mutex_);
    slots_.entries_.erase(entry_);
}

bool AssociationSlots::Slot::beginStore()
{
    std::lock_guard<std::mutex> lock(slots_.mutex_);
    if (entry_->eviction)
        return false;
    entry_->storing = true;
    return true;
}

void AssociationSlots::Slot::endStore()
{
    std::lock_guard<std::mutex> lock(slots_.mutex_);
    entry_->storing = false;
    entry_->lastActivity = Clock::now();
}

std::optional<AssociationSlots::Eviction> AssociationSlots::Slot::eviction() const
{
    std::lock_guard<std::mutex> lock(slots_.mutex_);
    return entry_->eviction;
}

} // namespace host
