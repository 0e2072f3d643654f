// Reads an events journal's records in sequence order from a given
// sequence on, from the segment files alone: the host's own delivery and
// completion threads use it, and so can another process (`dicom-host
// events`) while the host writes.
//
// next() answers the record at the reader's position once it is whole on
// disk, or nothing when it is not there yet; the caller waits (in the host:
// Journal::waitForDurable, which also says the record is durable) and asks
// again. A position before the oldest segment goes on at the oldest record
// kept. The journal's own records (confirmations, withdrawn records) are
// skipped. A damaged record in a segment that a newer one follows (which a
// crash cannot leave, only damage to the disk) is logged and skipped, and
// reading goes on with the newer segment. Not thread-safe: one reader per
// thread.
#ifndef HOST_EVENTS_JOURNAL_READER_H
#define HOST_EVENTS_JOURNAL_READER_H

#include "base/status.h"
#include "events/event.h"
#include "events/event_log.h"
#include "events/journal_format.h"

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

namespace host::events {

struct JournalRecord {
    Sequence sequence = 0;
    std::uint8_t type = 0;
    std::string payload;
};

class JournalReader {
public:
    // Which records next() answers: every one on disk (the host's own
    // readers, which bound them by Journal::durableThrough), or only those
    // a confirmation covers (another process: a record can be on disk a
    // moment before the object it names is; journal.h).
    enum class Reading { asWritten, confirmedOnly };

    JournalReader(std::filesystem::path folder, Sequence from, LogFunction log = {},
                  Reading reading = Reading::asWritten);
    ~JournalReader();

    JournalReader(const JournalReader&) = delete;
    JournalReader& operator=(const JournalReader&) = delete;

    // The record at position() when it is on disk and its sequence is at
    // most `through`; nothing when there is no such record yet.
    Result<std::optional<JournalRecord>> next(Sequence through = std::numeric_limits<Sequence>::max());

    // The sequence of the record next() answers next.
    Sequence position() const { return position_; }

private:
    enum class Opened { segment, none };
    Result<Opened> openSegmentFor(Sequence sequence);
    // Moves on to the segment after the open one, the record at the offset
    // having been found `damaged` or not whole (`whole` false): false when
    // there is none. True, without moving, when a record that was not whole
    // is whole when read again.
    Result<bool> moveToNextSegment(bool damaged, bool whole);
    // The oldest segment after the open one, if there is one yet.
    Result<std::optional<journal_format::SegmentFile>> segmentAfterOpenOne() const;
    void closeSegment();
    // Whether a confirmation in the open segment after the reader's offset,
    // or at the start of the next segment, covers `sequence`.
    Result<bool> confirmationCovers(Sequence sequence);
    void log(const std::string& line) const;

    std::filesystem::path folder_;
    LogFunction log_;
    Reading reading_;
    Sequence confirmed_ = 0;         // the highest confirmation seen
    bool segmentConfirmsAll_ = false; // the open segment has no confirmations (an older journal)
    Sequence position_;
    int fd_ = -1;
    Sequence segmentFirst_ = 0;
    std::filesystem::path segmentPath_;
    std::uint64_t offset_ = 0;
};

} // namespace host::events

#endif // HOST_EVENTS_JOURNAL_READER_H
