/*
 * Indexes the stored instances from the events journal. catchUp reads records one at a time under
 * readMutex_: it decodes only object-stored records, adds each under an exclusive lock and
 * advances readThrough_ for every record. find and size take a shared lock. add keeps the two maps
 * in step, so an instance whose path another has taken is no longer found.
 */
#include "commitment/stored_instances.h"

namespace host::commitment {

StoredInstances::StoredInstances(std::filesystem::path journalFolder, LogFunction log)
    : reader_(std::move(journalFolder), 1, std::move(log))
{
}

Status StoredInstances::catchUp(events::Sequence through)
{
    std::lock_guard reading(readMutex_);
    // The loop ends when next() has nothing more up to `through`. On an error it stops, and
    // readThrough_ stays at the last record fully handled.
    for (;;) {
        Result<std::optional<events::JournalRecord>> record = reader_.next(through);
        if (!record)
            return record.status().within("reading the events journal");
        if (!record->has_value())
            return Status::ok();
        const events::JournalRecord& read = **record;
        if (read.type == static_cast<std::uint8_t>(events::EventType::objectStored)) {
            Result<events::Event> event = events::decodeEvent(read.type, read.payload, read.sequence);
            if (!event)
                return event.status().within("record " + std::to_string(read.sequence) + " of the events journal");
            // The exclusive lock is held per record, not for the whole catch-up, so finds can run
            // between records.
            std::unique_lock writing(mutex_);
            add(event->object());
            readThrough_ = read.sequence;
        } else {
            std::unique_lock writing(mutex_);
            // Records of other types advance readThrough_ as well, so it reaches `through` even
            // when the last records hold no stores.
            readThrough_ = read.sequence;
        }
    }
}

void StoredInstances::add(const events::StoredObject& object)
{
    // try_emplace leaves an existing entry in place, so a repeated instance reaches the branch
    // below.
    auto [node, inserted] = byInstance_.try_emplace(object.sopInstanceUid);
    Entry& entry = node->second;
    if (!inserted) {
        // Stored again: its earlier path is its own no longer, unless it is
        // the same path.
        const auto at = instanceAtPath_.find(entry.path);
        // The pointer comparison removes the old path only while it still maps to this instance.
        // If another instance has taken that path since, its mapping is kept. This lookup runs
        // before entry.path is overwritten, because this instance's key views that very string.
        if (at != instanceAtPath_.end() && at->second == &node->first)
            instanceAtPath_.erase(at);
    }
    entry.sopClassUid = object.sopClassUid;
    entry.path = object.path;
    // Another instance filed at this path before is replaced by this one.
    instanceAtPath_.erase(std::string_view(entry.path));
    instanceAtPath_.emplace(std::string_view(entry.path), &node->first);
}

events::Sequence StoredInstances::readThrough() const
{
    std::shared_lock reading(mutex_);
    return readThrough_;
}

std::optional<StoredInstance> StoredInstances::find(std::string_view sopInstanceUid) const
{
    std::shared_lock reading(mutex_);
    // Converted to std::string because the map's lookup takes only its key type.
    const auto node = byInstance_.find(std::string(sopInstanceUid));
    if (node == byInstance_.end())
        return std::nullopt;
    const auto at = instanceAtPath_.find(node->second.path);
    // A stored instance is not answered when another instance was filed at its path later.
    if (at == instanceAtPath_.end() || at->second != &node->first)
        return std::nullopt;
    return StoredInstance{node->second.sopClassUid, node->second.path};
}

size_t StoredInstances::size() const
{
    std::shared_lock reading(mutex_);
    // Counts every instance ever recorded, including those whose path another has taken, since
    // byInstance_ never loses an entry.
    return byInstance_.size();
}

} // namespace host::commitment
