// The events journal: an append-only log of records in segment files
// (journal_format.h), written by one process.
//
// append() only frames the record into memory under a short lock and
// answers its sequence: it is the cost the receive path pays. sync()
// writes every record appended before it began to its segment, makes it
// durable (fdatasync) and then counts it in durableThrough(), which is what
// readers in this process read up to; one sync serves every record
// appended before it.
//
// The group commit syncs the journal in the same round as the objects its
// records name, at the same time, so that one cache flush of the disk
// serves both: hold() before it appends the round's records, sync() beside
// the objects' syncs, then release() with the records whose objects did not
// become durable. Held records are written and synced but not counted in
// durableThrough() until release(), which rewrites the withdrawn ones as
// withdrawn records (journal_format.h) first. release() then writes a
// confirmation of every record counted, which reaches the disk with the next
// sync; a sync without a hold writes one with its records. A crash can thus
// leave records on disk whose objects are not: open() hands the records
// after the last confirmation to `checkUnconfirmed`, and withdraws those it
// names, before anything reads them.
//
// The newest segment is kept written with zeros ahead of its records
// (journal_format.h), so that a sync overwrites blocks the file has rather
// than growing it: the sync then writes the records' pages alone, not the
// file's size and newly allocated blocks as well. A closed segment is cut
// back to its records.
//
// A segment is closed at the first sync after it reached the size limit:
// that sync creates the next segment (and syncs the folder) only after the
// closed one is durable, so only the newest segment can ever end in a torn
// record. open() checks the newest segment, cuts a torn tail (and logs it)
// and removes a newest segment whose header never reached the disk.
//
// A failed write or sync leaves the journal failed: every later append and
// sync fails too (after a failed fdatasync the kernel may have dropped the
// pages, and a later one could answer success for records that are lost),
// until the process opens the journal again.
//
// Readers (journal_reader.h) read the files; readers in this process wait
// for durable records with waitForDurable(). Thread-safe: append, sync,
// the queries and removeSegmentsBefore from any thread.
#ifndef HOST_EVENTS_JOURNAL_H
#define HOST_EVENTS_JOURNAL_H

#include "base/status.h"
#include "events/event.h"
#include "events/event_log.h"
#include "events/journal_reader.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace host::events {

// The sequences of those of `records` whose objects are not on disk as they
// name them.
using UnconfirmedCheck = std::function<std::vector<Sequence>(const std::vector<JournalRecord>& records)>;

struct JournalOptions {
    std::filesystem::path folder; // created when missing
    std::uint64_t segmentBytes = 64ull << 20;
    LogFunction log;
    UnconfirmedCheck checkUnconfirmed; // empty: every record found counts as confirmed
};

class Journal {
public:
    static Result<std::unique_ptr<Journal>> open(JournalOptions options);
    ~Journal();

    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Takes one record of `type` (1..255) and answers its sequence. Nothing
    // is written until the next sync().
    Result<Sequence> append(std::uint8_t type, std::string_view payload);
    Result<Sequence> append(const Event& event);

    // Makes every record appended before this call durable. Syncs run one
    // at a time; a sync with nothing new to write returns at once.
    Status sync();

    // A round of the group commit (see above): records appended from now
    // on are not counted durable before release(). One hold at a time.
    void hold();
    // Ends the hold: `withdrawn` (held records whose objects did not become
    // durable) are rewritten as withdrawn records and synced, then every
    // record written counts as durable. A failure leaves the journal failed.
    Status release(std::span<const Sequence> withdrawn);

    Sequence lastAppended() const;
    // Every record up to this one is durable; records found at open count.
    Sequence durableThrough() const;
    // The sequence the oldest segment begins with.
    Sequence firstRetained() const;

    // Waits until a record after `after` is durable, the deadline passes or
    // `stop` is requested: whether one is.
    bool waitForDurable(Sequence after, std::chrono::steady_clock::time_point deadline,
                        std::stop_token stop = {});

    // Removes every segment all of whose records come before `keepFrom`;
    // never the newest. Answers how many it removed.
    Result<size_t> removeSegmentsBefore(Sequence keepFrom);

    const std::filesystem::path& folder() const { return options_.folder; }
    // Segment files now, oldest first, as (first sequence, size in bytes).
    std::vector<std::pair<Sequence, std::uint64_t>> segments() const;

private:
    struct Segment;

    explicit Journal(JournalOptions options);
    enum class Sync { now, later };

    Status recover();
    Status confirmAtOpen(Segment& segment, Sequence confirmed, Sequence last);
    Status withdrawUnconfirmed(Segment& segment, Sequence confirmed);
    Status rewriteWithdrawn(Segment& segment, std::uint64_t from, std::span<const Sequence> withdrawn);
    Status writeConfirmation(Segment& segment, Sequence through, Sync sync);
    Status writeRecords(Segment& segment, std::string_view bytes);
    Status createSegment(Sequence first);
    void rotate(Sequence next);
    void fail(const Status& why);
    void log(const std::string& line) const;

    const JournalOptions options_;
    int folderFd_ = -1;

    // Appends: the records framed since the last sync.
    mutable std::mutex appendMutex_;
    std::string pending_;
    Sequence lastAppended_ = 0;
    bool failed_ = false;

    // One sync at a time; it alone writes to the files.
    std::mutex syncMutex_;
    std::string writing_;

    // The segment list and the durable mark.
    mutable std::mutex stateMutex_;
    std::condition_variable_any durableChanged_;
    std::vector<std::shared_ptr<Segment>> segments_; // oldest first; the last is written
    Sequence writtenThrough_ = 0; // on disk
    Sequence durableThrough_ = 0; // on disk and not held
    Sequence heldFrom_ = 0;       // 0: no hold; else the first held record
    std::uint64_t heldOffset_ = 0; // in the newest segment: no held record before it
};

} // namespace host::events

#endif // HOST_EVENTS_JOURNAL_H
