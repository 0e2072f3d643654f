#include "events/journal_reader.h"

#include "events/journal_format.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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
    char header[format::kRecordHeaderSize];
    auto got = readAt(fd, header, sizeof header, format::kSegmentHeaderSize, path);
    if (!got)
        return got.status();
    if (*got < sizeof header)
        return std::optional<LeadingRecord>();
    const auto parsed = format::parseRecordHeader(header);
    if (parsed.type != format::kConfirmationType)
        return std::optional<LeadingRecord>(LeadingRecord{});
    char payload[8];
    got = readAt(fd, payload, sizeof payload, format::kSegmentHeaderSize + format::kRecordHeaderSize, path);
    if (!got)
        return got.status();
    if (*got < sizeof payload)
        return std::optional<LeadingRecord>();
    const auto confirmed = format::parseConfirmation(std::string_view(payload, sizeof payload));
    return std::optional<LeadingRecord>(LeadingRecord{true, confirmed.value_or(0)});
}

} // namespace

Result<bool> JournalReader::confirmationCovers(Sequence sequence)
{
    // The rest of the open segment, record by record.
    std::uint64_t at = offset_;
    for (;;) {
        char headerBytes[format::kRecordHeaderSize];
        auto got = readAt(fd_, headerBytes, sizeof headerBytes, at, segmentPath_);
        if (!got)
            return got.status();
        if (*got < sizeof headerBytes)
            break;
        const auto header = format::parseRecordHeader(headerBytes);
        if (header.payloadLength > format::kMaxPayload)
            break;
        std::string payload(header.payloadLength, '\0');
        auto read = readAt(fd_, payload.data(), payload.size(), at + format::kRecordHeaderSize, segmentPath_);
        if (!read)
            return read.status();
        if (*read < payload.size() || !format::payloadMatches(header, payload))
            break;
        if (header.type == format::kConfirmationType)
            confirmed_ = std::max(confirmed_, format::parseConfirmation(payload).value_or(0));
        at += format::kRecordHeaderSize + header.payloadLength;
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

Result<bool> JournalReader::moveToNextSegment(bool damaged)
{
    auto after = segmentAfterOpenOne();
    if (!after)
        return after.status();
    if (!*after)
        return false;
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
        char headerBytes[format::kRecordHeaderSize];
        auto got = readAt(fd_, headerBytes, sizeof headerBytes, offset_, segmentPath_);
        if (!got)
            return got.status();
        bool damaged = false;
        if (*got == sizeof headerBytes) {
            const auto header = format::parseRecordHeader(headerBytes);
            // A confirmation carries the sequence before it: at a segment's
            // start, the one before the segment's first.
            const Sequence lowest = header.type == format::kConfirmationType ? segmentFirst_ - 1 : segmentFirst_;
            if (header.payloadLength <= format::kMaxPayload && header.sequence >= lowest) {
                JournalRecord record{header.sequence, header.type, std::string(header.payloadLength, '\0')};
                auto payload = readAt(fd_, record.payload.data(), record.payload.size(),
                                      offset_ + format::kRecordHeaderSize, segmentPath_);
                if (!payload)
                    return payload.status();
                if (*payload == record.payload.size()) {
                    if (format::payloadMatches(header, record.payload)) {
                        offset_ += format::kRecordHeaderSize + header.payloadLength;
                        // Before the position asked for, or a confirmation.
                        if (record.sequence < position_ || record.type == format::kConfirmationType)
                            continue;
                        position_ = record.sequence + 1;
                        bool unconfirmed = false;
                        if (reading_ == Reading::confirmedOnly && !segmentConfirmsAll_ &&
                            record.sequence > confirmed_) {
                            auto covered = confirmationCovers(record.sequence);
                            if (!covered)
                                return covered.status();
                            unconfirmed = !*covered;
                        }
                        if (record.sequence > through || unconfirmed) {
                            // Answered later; read it again then.
                            offset_ -= format::kRecordHeaderSize + header.payloadLength;
                            position_ = record.sequence;
                            return std::optional<JournalRecord>();
                        }
                        if (record.type == format::kWithdrawnType)
                            continue;
                        return std::optional<JournalRecord>(std::move(record));
                    }
                    damaged = true;
                }
            } else {
                damaged = true;
            }
        }
        // No whole record here: the end of a segment, a record still being
        // written, or damage.
        auto moved = moveToNextSegment(damaged);
        if (!moved)
            return moved.status();
        if (!*moved)
            return std::optional<JournalRecord>();
    }
}

} // namespace host::events
