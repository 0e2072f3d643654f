#include "events/journal_reader.h"

#include "events/journal_format.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

namespace host::events {

namespace format = journal_format;

namespace {

// Reads up to `size` bytes at `offset`: how many there were.
Result<size_t> readAt(int fd, char* out, size_t size, std::uint64_t offset, const std::filesystem::path& path)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return Status::systemFailure("cannot read " + path.string(), errno);
        }
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return done;
}

// The record at `offset` of a segment: whole (its CRC matches), cut short
// (the end of what is written so far: the file's end, or the zeros the
// writer keeps ahead of its records) or damaged (a length no record has,
// or a CRC that does not match). `header` is set whenever it was read whole
// and is not all zeros.
struct RecordAt {
    enum class Kind { whole, cutShort, damaged };
    Kind kind = Kind::cutShort;
    std::optional<format::RecordHeader> header;
    std::string payload;

    std::uint64_t size() const { return format::kRecordHeaderSize + header->payloadLength; }
};

// Bytes read at once from a record's offset: its header and the payload of
// a typical event, in one system call.
constexpr size_t kFirstRead = 4096;

Result<RecordAt> readRecordAt(int fd, std::uint64_t offset, const std::filesystem::path& path)
{
    RecordAt at;
    char first[kFirstRead];
    auto got = readAt(fd, first, sizeof first, offset, path);
    if (!got)
        return got.status();
    if (*got < format::kRecordHeaderSize || format::endsRecords(first))
        return at;
    at.header = format::parseRecordHeader(first);
    if (at.header->payloadLength > format::kMaxPayload) {
        at.kind = RecordAt::Kind::damaged;
        return at;
    }
    const size_t inFirst = std::min<size_t>(*got - format::kRecordHeaderSize, at.header->payloadLength);
    at.payload.assign(first + format::kRecordHeaderSize, inFirst);
    if (inFirst < at.header->payloadLength) {
        if (*got < sizeof first)
            return at; // the file ends before the payload does
        at.payload.resize(at.header->payloadLength);
        got = readAt(fd, at.payload.data() + inFirst, at.payload.size() - inFirst,
                     offset + format::kRecordHeaderSize + inFirst, path);
        if (!got)
            return got.status();
        if (*got < at.payload.size() - inFirst)
            return at;
    }
    at.kind = format::payloadMatches(*at.header, at.payload) ? RecordAt::Kind::whole : RecordAt::Kind::damaged;
    return at;
}

} // namespace

JournalReader::JournalReader(std::filesystem::path folder, Sequence from, LogFunction log, Reading reading)
    : folder_(std::move(folder)), log_(std::move(log)), reading_(reading), position_(from == 0 ? 1 : from)
{
}

namespace {

// The first record of a segment file: whether it is a confirmation, and if
// so what it confirms through; nothing while the segment has no record.
struct LeadingRecord {
    bool confirmation = false;
    Sequence confirmed = 0;
};

Result<std::optional<LeadingRecord>> leadingRecord(int fd, const std::filesystem::path& path)
{
    auto first = readRecordAt(fd, format::kSegmentHeaderSize, path);
    if (!first)
        return first.status();
    if (!first->header)
        return std::optional<LeadingRecord>();
    if (first->header->type != format::kConfirmationType)
        return std::optional<LeadingRecord>(LeadingRecord{});
    if (first->kind != RecordAt::Kind::whole)
        return std::optional<LeadingRecord>();
    return std::optional<LeadingRecord>(LeadingRecord{true, format::parseConfirmation(first->payload).value_or(0)});
}

} // namespace

Result<bool> JournalReader::confirmationCovers(Sequence sequence)
{
    // The rest of the open segment, record by record.
    for (std::uint64_t offset = offset_;;) {
        auto at = readRecordAt(fd_, offset, segmentPath_);
        if (!at)
            return at.status();
        if (at->kind != RecordAt::Kind::whole)
            break;
        if (at->header->type == format::kConfirmationType)
            confirmed_ = std::max(confirmed_, format::parseConfirmation(at->payload).value_or(0));
        offset += at->size();
    }
    if (confirmed_ >= sequence)
        return true;
    // A segment begun after this one starts with a confirmation of it.
    auto after = segmentAfterOpenOne();
    if (!after)
        return after.status();
    if (*after) {
        const int fd = ::open((*after)->path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            auto leading = leadingRecord(fd, (*after)->path);
            ::close(fd);
            if (!leading)
                return leading.status();
            if (*leading && (*leading)->confirmation)
                confirmed_ = std::max(confirmed_, (*leading)->confirmed);
        }
    }
    return confirmed_ >= sequence;
}

JournalReader::~JournalReader()
{
    closeSegment();
}

void JournalReader::log(const std::string& line) const
{
    if (log_)
        log_(line);
}

void JournalReader::closeSegment()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

Result<JournalReader::Opened> JournalReader::openSegmentFor(Sequence sequence)
{
    auto segments = format::listSegments(folder_);
    if (!segments)
        return segments.status();
    if (segments->empty())
        return Opened::none;
    const format::SegmentFile* chosen = &segments->front();
    for (const format::SegmentFile& segment : *segments)
        if (segment.first <= sequence)
            chosen = &segment;
    if (chosen->first > sequence) {
        log("events journal: records before sequence " + std::to_string(chosen->first) +
            " were removed; reading goes on from there");
        position_ = chosen->first;
    }
    const int fd = ::open(chosen->path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Status::systemFailure("cannot open " + chosen->path.string(), errno);
    char header[format::kSegmentHeaderSize];
    auto got = readAt(fd, header, sizeof header, 0, chosen->path);
    if (!got || *got < sizeof header) {
        ::close(fd);
        if (!got)
            return got.status();
        return Opened::none; // being created
    }
    if (format::parseSegmentHeader(std::string_view(header, sizeof header)) != chosen->first) {
        ::close(fd);
        return Status::failure(chosen->path.string() + " is not an events journal segment");
    }
    // A segment whose first record is no confirmation was written before
    // there were any: all its records are confirmed.
    auto leading = leadingRecord(fd, chosen->path);
    if (!leading) {
        ::close(fd);
        return leading.status();
    }
    segmentConfirmsAll_ = *leading && !(*leading)->confirmation;
    fd_ = fd;
    segmentFirst_ = chosen->first;
    segmentPath_ = chosen->path;
    offset_ = format::kSegmentHeaderSize;
    return Opened::segment;
}

Result<bool> JournalReader::moveToNextSegment(bool damaged, bool whole)
{
    auto after = segmentAfterOpenOne();
    if (!after)
        return after.status();
    if (!*after)
        return false;
    // The writer begins a segment only once the one before is complete and
    // synced: a record it was still writing when read (cut short, or torn
    // over the zeros ahead of it) is whole now.
    if (!whole) {
        auto again = readRecordAt(fd_, offset_, segmentPath_);
        if (!again)
            return again.status();
        if (again->kind == RecordAt::Kind::whole)
            return true;
    }
    const Sequence first = (*after)->first;
    if (damaged || first != position_) {
        log("events journal: records from sequence " + std::to_string(position_) + " to " +
            std::to_string(first - 1) + " in " + segmentPath_.filename().string() + " are damaged and skipped");
        position_ = std::max(position_, first);
    }
    closeSegment();
    auto opened = openSegmentFor(position_);
    if (!opened)
        return opened.status();
    return *opened == Opened::segment;
}

Result<std::optional<format::SegmentFile>> JournalReader::segmentAfterOpenOne() const
{
    auto segments = format::listSegments(folder_);
    if (!segments)
        return segments.status();
    for (const format::SegmentFile& segment : *segments)
        if (segment.first > segmentFirst_)
            return std::optional<format::SegmentFile>(segment);
    return std::optional<format::SegmentFile>();
}

Result<std::optional<JournalRecord>> JournalReader::next(Sequence through)
{
    for (;;) {
        if (position_ > through)
            return std::optional<JournalRecord>();
        if (fd_ < 0) {
            auto opened = openSegmentFor(position_);
            if (!opened)
                return opened.status();
            if (*opened == Opened::none)
                return std::optional<JournalRecord>();
        }
        auto at = readRecordAt(fd_, offset_, segmentPath_);
        if (!at)
            return at.status();
        // A confirmation carries the sequence before it: at a segment's
        // start, the one before the segment's first.
        const Sequence lowest =
            at->header && at->header->type == format::kConfirmationType ? segmentFirst_ - 1 : segmentFirst_;
        const bool damaged = at->kind == RecordAt::Kind::damaged || (at->header && at->header->sequence < lowest);
        if (at->kind == RecordAt::Kind::whole && !damaged) {
            JournalRecord record{at->header->sequence, at->header->type, std::move(at->payload)};
            offset_ += at->size();
            // Before the position asked for, or a confirmation.
            if (record.sequence < position_ || record.type == format::kConfirmationType)
                continue;
            position_ = record.sequence + 1;
            bool unconfirmed = false;
            if (reading_ == Reading::confirmedOnly && !segmentConfirmsAll_ && record.sequence > confirmed_) {
                auto covered = confirmationCovers(record.sequence);
                if (!covered)
                    return covered.status();
                unconfirmed = !*covered;
            }
            if (record.sequence > through || unconfirmed) {
                // Answered later; read it again then.
                offset_ -= at->size();
                position_ = record.sequence;
                return std::optional<JournalRecord>();
            }
            if (record.type == format::kWithdrawnType)
                continue;
            return std::optional<JournalRecord>(std::move(record));
        }
        // No whole record here: the end of a segment, a record still being
        // written, or damage.
        auto moved = moveToNextSegment(damaged, at->kind == RecordAt::Kind::whole);
        if (!moved)
            return moved.status();
        if (!*moved)
            return std::optional<JournalRecord>();
    }
}

} // namespace host::events
