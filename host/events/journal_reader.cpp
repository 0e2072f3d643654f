#include "events/journal_reader.h"

#include "events/journal_format.h"

#include <fcntl.h>
#include <unistd.h>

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

JournalReader::JournalReader(std::filesystem::path folder, Sequence from, LogFunction log)
    : folder_(std::move(folder)), log_(std::move(log)), position_(from == 0 ? 1 : from)
{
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
    fd_ = fd;
    segmentFirst_ = chosen->first;
    segmentPath_ = chosen->path;
    offset_ = format::kSegmentHeaderSize;
    return Opened::segment;
}

Result<bool> JournalReader::moveToNextSegment(bool damaged)
{
    auto segments = format::listSegments(folder_);
    if (!segments)
        return segments.status();
    for (const format::SegmentFile& segment : *segments) {
        if (segment.first <= segmentFirst_)
            continue;
        if (damaged || segment.first != position_) {
            log("events journal: records from sequence " + std::to_string(position_) + " to " +
                std::to_string(segment.first - 1) + " in " + segmentPath_.filename().string() +
                " are damaged and skipped");
            position_ = std::max(position_, segment.first);
        }
        closeSegment();
        auto opened = openSegmentFor(position_);
        if (!opened)
            return opened.status();
        return *opened == Opened::segment;
    }
    return false;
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
            if (header.payloadLength <= format::kMaxPayload && header.sequence >= segmentFirst_) {
                JournalRecord record{header.sequence, header.type, std::string(header.payloadLength, '\0')};
                auto payload = readAt(fd_, record.payload.data(), record.payload.size(),
                                      offset_ + format::kRecordHeaderSize, segmentPath_);
                if (!payload)
                    return payload.status();
                if (*payload == record.payload.size()) {
                    if (format::payloadMatches(header, record.payload)) {
                        offset_ += format::kRecordHeaderSize + header.payloadLength;
                        if (record.sequence < position_)
                            continue; // before the position asked for
                        position_ = record.sequence + 1;
                        if (record.sequence > through) {
                            // Answered later; read it again then.
                            offset_ -= format::kRecordHeaderSize + header.payloadLength;
                            position_ = record.sequence;
                            return std::optional<JournalRecord>();
                        }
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
