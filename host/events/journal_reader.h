// Reads an events journal's records in sequence order from a given
// sequence on, from the segment files alone: the host's own delivery and
// completion threads use it, and so can another process (`dicom-host
// events`) while the host writes.
//
// next() answers the record at the reader's position once it is whole on
// disk, or nothing when it is not there yet; the caller waits (in the host:
// Journal::waitForDurable, which also says the record is durable) and asks
// again. A position before the oldest segment goes on at the oldest record
// kept. A damaged record in a segment that a newer one follows (which a
// crash cannot leave, only damage to the disk) is logged and skipped, and
// reading goes on with the newer segment. Not thread-safe: one reader per
// thread.
#ifndef HOST_EVENTS_JOURNAL_READER_H
#define HOST_EVENTS_JOURNAL_READER_H

#include "base/status.h"
#include "events/event.h"
#include "events/event_log.h"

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
    JournalReader(std::filesystem::path folder, Sequence from, LogFunction log = {});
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
    // Moves on to the segment after the open one: false when there is none.
    Result<bool> moveToNextSegment(bool damaged);
    void closeSegment();
    void log(const std::string& line) const;

    std::filesystem::path folder_;
    LogFunction log_;
    Sequence position_;
    int fd_ = -1;
    Sequence segmentFirst_ = 0;
    std::filesystem::path segmentPath_;
    std::uint64_t offset_ = 0;
};

} // namespace host::events

#endif // HOST_EVENTS_JOURNAL_READER_H
