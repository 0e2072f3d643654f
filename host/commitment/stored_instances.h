// The instances this server has acknowledged, as its events journal tells:
// for each SOP Instance UID of an `object.stored` record, its SOP Class UID
// and the path it was filed at (relative to the storage root). A later record
// for the same instance replaces the earlier one; a later record of another
// instance at the same path means the first instance's file is gone (the
// module replaced it), and find() no longer answers it.
//
// catchUp() reads the journal's records after those already read, up to a
// sequence the caller knows to be durable (Journal::durableThrough), so that
// nothing is answered as stored that a crash could still take back. It
// starts at the oldest record the journal keeps: what the journal has
// removed before this index read it is not known here.
//
// Thread-safe: find() and size() from any thread, while catchUp() (one at a
// time) reads on another.
#ifndef HOST_COMMITMENT_STORED_INSTANCES_H
#define HOST_COMMITMENT_STORED_INSTANCES_H

#include "base/log_function.h"
#include "base/status.h"
#include "events/event.h"
#include "events/journal_reader.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace host::commitment {

struct StoredInstance {
    std::string sopClassUid;
    std::string path; // relative to the storage root, '/' between its parts
};

class StoredInstances {
public:
    StoredInstances(std::filesystem::path journalFolder, LogFunction log);

    StoredInstances(const StoredInstances&) = delete;
    StoredInstances& operator=(const StoredInstances&) = delete;

    // Reads every record up to `through` not read yet.
    Status catchUp(events::Sequence through);
    // The sequence of the last record read; 0 before any.
    events::Sequence readThrough() const;

    // The instance, when it was stored and its file is still the one filed
    // for it (as far as the journal tells; the file itself is the caller's
    // to look at).
    std::optional<StoredInstance> find(std::string_view sopInstanceUid) const;
    size_t size() const;

private:
    struct Entry {
        std::string sopClassUid;
        std::string path;
    };
    using ByInstance = std::unordered_map<std::string, Entry>;

    void add(const events::StoredObject& object);

    std::mutex readMutex_; // one catch-up at a time; guards reader_
    events::JournalReader reader_;

    mutable std::shared_mutex mutex_; // guards what follows
    ByInstance byInstance_;
    // The instance last filed at each path: keys and values view the strings
    // of byInstance_'s nodes, which stay where they are.
    std::unordered_map<std::string_view, const std::string*> instanceAtPath_;
    events::Sequence readThrough_ = 0;
};

} // namespace host::commitment

#endif // HOST_COMMITMENT_STORED_INSTANCES_H
