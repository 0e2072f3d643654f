#include "events/journal.h"

#include "events/durable_file.h"
#include "events/journal_format.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace host::events {

namespace format = journal_format;

struct Journal::Segment {
    Sequence first = 0;
    std::filesystem::path path;
    int fd = -1; // open for writing while the segment is the newest
    std::uint64_t size = 0;     // where its records end
    std::uint64_t zeroedTo = 0; // the newest: its file, zeros from `size` up to here

    ~Segment()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

namespace {

// Zeros kept written ahead of the newest segment's records. A record then
// overwrites blocks the file already has, and its sync writes the record's
// page alone: a file that grew would also have its new size written and
// its blocks allocated in every round (and, on a journaling file system,
// the file system's own journal committed), which is most of a small
// append's cost. Readers take an all-zero record header for the end of the
// records.
constexpr std::uint64_t kZeroedAhead = 256u << 10;
constexpr std::uint64_t kBlock = 4096;

Status syncFolder(int folderFd, const std::filesystem::path& folder)
{
    if (::fsync(folderFd) != 0)
        return Status::systemFailure("cannot sync " + folder.string(), errno);
    return Status::ok();
}

// The whole records at the start of a segment's records: where they end,
// the sequence after the last of them, and the last confirmation among
// them.
struct ScanResult {
    std::uint64_t end = 0;
    Sequence next = 0;
    std::optional<Sequence> confirmed;
};

ScanResult scanRecords(std::string_view file, Sequence first)
{
    ScanResult result{format::kSegmentHeaderSize, first, std::nullopt};
    while (file.size() - result.end >= format::kRecordHeaderSize) {
        const auto header = format::parseRecordHeader(file.data() + result.end);
        const std::uint64_t payloadAt = result.end + format::kRecordHeaderSize;
        const bool confirmation = header.type == format::kConfirmationType;
        // A confirmation carries the sequence of the record before it.
        const Sequence expected = confirmation ? result.next - 1 : result.next;
        if (header.payloadLength > format::kMaxPayload || header.sequence != expected ||
            file.size() - payloadAt < header.payloadLength ||
            !format::payloadMatches(header, file.substr(payloadAt, header.payloadLength)))
            break;
        result.end = payloadAt + header.payloadLength;
        if (confirmation) {
            result.confirmed = format::parseConfirmation(file.substr(payloadAt, header.payloadLength));
        } else {
            ++result.next;
        }
    }
    return result;
}

// The records of `bytes` (whole records, back to back) with their offsets
// from its start.
struct Framed {
    std::uint64_t offset = 0;
    JournalRecord record;
};

std::vector<Framed> framedRecords(std::string_view bytes)
{
    std::vector<Framed> records;
    std::uint64_t at = 0;
    while (bytes.size() - at >= format::kRecordHeaderSize) {
        const auto header = format::parseRecordHeader(bytes.data() + at);
        const std::uint64_t payloadAt = at + format::kRecordHeaderSize;
        if (bytes.size() - payloadAt < header.payloadLength)
            break;
        records.push_back({at, {header.sequence, header.type,
                                std::string(bytes.substr(payloadAt, header.payloadLength))}});
        at = payloadAt + header.payloadLength;
    }
    return records;
}

// A file's bytes, mapped for reading.
class MappedFile {
public:
    static Result<MappedFile> open(const std::filesystem::path& path)
    {
        MappedFile file;
        file.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (file.fd_ < 0)
            return Status::systemFailure("cannot open " + path.string(), errno);
        struct stat info {};
        if (::fstat(file.fd_, &info) != 0)
            return Status::systemFailure("cannot read " + path.string(), errno);
        file.size_ = static_cast<size_t>(info.st_size);
        if (file.size_ > 0) {
            file.data_ = ::mmap(nullptr, file.size_, PROT_READ, MAP_PRIVATE, file.fd_, 0);
            if (file.data_ == MAP_FAILED) {
                file.data_ = nullptr;
                return Status::systemFailure("cannot read " + path.string(), errno);
            }
        }
        return file;
    }
    MappedFile() = default;
    MappedFile(MappedFile&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)), data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0))
    {
    }
    MappedFile& operator=(MappedFile&&) = delete;
    ~MappedFile()
    {
        if (data_ != nullptr)
            ::munmap(data_, size_);
        if (fd_ >= 0)
            ::close(fd_);
    }
    std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }

private:
    int fd_ = -1;
    void* data_ = nullptr;
    size_t size_ = 0;
};

bool allZero(std::string_view bytes)
{
    return bytes.find_first_not_of('\0') == std::string_view::npos;
}

} // namespace

// Writes `bytes` where the newest segment's records end, first writing
// zeros further ahead when the ones there do not reach past them. The zeros
// only save work: when they cannot be written (a disk all but full), the
// records are written all the same, growing the file. Only the writer
// calls it; the caller counts the bytes in `size`.
Status Journal::writeRecords(Segment& segment, std::string_view bytes)
{
    const std::uint64_t end = segment.size + bytes.size();
    if (end > segment.zeroedTo) {
        static const std::string zeros(64 * 1024, '\0');
        const std::uint64_t to = (end + kZeroedAhead + kBlock - 1) / kBlock * kBlock;
        for (std::uint64_t at = segment.zeroedTo; at < to;) {
            const auto piece = static_cast<size_t>(std::min<std::uint64_t>(zeros.size(), to - at));
            if (!writeAllAt(segment.fd, std::string_view(zeros).substr(0, piece), at, segment.path))
                break;
            at += piece;
            segment.zeroedTo = at;
        }
    }
    if (Status written = writeAllAt(segment.fd, bytes, segment.size, segment.path); !written)
        return written;
    segment.zeroedTo = std::max(segment.zeroedTo, end);
    return Status::ok();
}

Journal::Journal(JournalOptions options) : options_(std::move(options)) {}

Journal::~Journal()
{
    // A clean end confirms what was counted durable, so that the next open
    // has nothing to check. Records appended but never synced were never
    // acknowledged and are left out, as before.
    bool failed;
    {
        std::lock_guard<std::mutex> lock(appendMutex_);
        failed = failed_;
    }
    if (!failed && heldFrom_ == 0 && !segments_.empty() && segments_.back()->fd >= 0 &&
        writtenThrough_ == durableThrough_)
        (void)writeConfirmation(*segments_.back(), writtenThrough_, Sync::now); // else the next open checks
    if (folderFd_ >= 0)
        ::close(folderFd_);
}

Result<std::unique_ptr<Journal>> Journal::open(JournalOptions options)
{
    std::unique_ptr<Journal> journal(new Journal(std::move(options)));
    const std::filesystem::path& folder = journal->options_.folder;
    std::error_code error;
    const bool created = std::filesystem::create_directories(folder, error);
    if (error)
        return Status::systemFailure("cannot create the events folder " + folder.string(), error.value());
    journal->folderFd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (journal->folderFd_ < 0)
        return Status::systemFailure("cannot open the events folder " + folder.string(), errno);
    if (created) {
        const std::filesystem::path parent = std::filesystem::absolute(folder).parent_path();
        const int parentFd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (parentFd >= 0) {
            ::fsync(parentFd);
            ::close(parentFd);
        }
    }
    if (Status recovered = journal->recover(); !recovered)
        return recovered.within("opening the events journal in " + folder.string());
    return journal;
}

void Journal::log(const std::string& line) const
{
    if (options_.log)
        options_.log(line);
}

Status Journal::recover()
{
    auto listed = format::listSegments(options_.folder);
    if (!listed)
        return listed.status();
    std::vector<format::SegmentFile>& files = *listed;

    // The newest segment alone can hold records that never became durable.
    while (!files.empty()) {
        const format::SegmentFile newest = files.back();
        auto mapped = MappedFile::open(newest.path);
        if (!mapped)
            return mapped.status();
        const std::string_view bytes = mapped->bytes();
        const auto first = format::parseSegmentHeader(bytes);
        if (!first) {
            if (bytes.size() >= format::kSegmentHeaderSize && !allZero(bytes.substr(0, format::kSegmentHeaderSize)))
                return Status::failure(newest.path.string() + " is not an events journal segment");
            // Created by a sync that did not finish: it holds no record.
            if (::unlink(newest.path.c_str()) != 0)
                return Status::systemFailure("cannot remove " + newest.path.string(), errno);
            log("events journal: removed " + newest.path.filename().string() + ", a segment whose header never reached the disk");
            files.pop_back();
            continue;
        }
        if (*first != newest.first)
            return Status::failure(newest.path.string() + " begins with sequence " + std::to_string(*first) +
                                   ", not the one its name gives");
        const ScanResult scan = scanRecords(bytes, newest.first);
        // Zeros after the records are room written ahead, not a torn record.
        const bool zeroedAfter = allZero(bytes.substr(scan.end));
        if (!zeroedAfter) {
            const int fd = ::open(newest.path.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(scan.end)) != 0 || ::fdatasync(fd) != 0) {
                const int cause = errno;
                if (fd >= 0)
                    ::close(fd);
                return Status::systemFailure("cannot cut the torn tail of " + newest.path.string(), cause);
            }
            ::close(fd);
            log("events journal: cut a torn tail of " + std::to_string(bytes.size() - scan.end) + " bytes after sequence " +
                std::to_string(scan.next - 1) + " in " + newest.path.filename().string());
        }
        auto segment = std::make_shared<Segment>();
        segment->first = newest.first;
        segment->path = newest.path;
        segment->size = scan.end;
        segment->zeroedTo = zeroedAfter ? bytes.size() : scan.end;
        segment->fd = ::open(newest.path.c_str(), O_WRONLY | O_CLOEXEC);
        if (segment->fd < 0)
            return Status::systemFailure("cannot open " + newest.path.string(), errno);
        // Records after the last confirmation may name objects a crash did
        // not keep. A segment without confirmations was written before
        // there were any, when a record only followed its durable object.
        if (scan.confirmed && *scan.confirmed < scan.next - 1)
            if (Status checked = confirmAtOpen(*segment, *scan.confirmed, scan.next - 1); !checked)
                return checked;
        files.pop_back();
        for (const format::SegmentFile& older : files) {
            auto kept = std::make_shared<Segment>();
            kept->first = older.first;
            kept->path = older.path;
            std::error_code error;
            kept->size = std::filesystem::file_size(older.path, error);
            segments_.push_back(std::move(kept));
        }
        segments_.push_back(std::move(segment));
        lastAppended_ = scan.next - 1;
        writtenThrough_ = lastAppended_;
        durableThrough_ = lastAppended_;
        return Status::ok();
    }
    return createSegment(1);
}

// The records of the newest segment after `confirmed`, through `last` (a
// round's records may come before the confirmation that follows it):
// checked, those the check names withdrawn, then all confirmed, so that the
// next open does not check them again. Without a check they all count.
Status Journal::confirmAtOpen(Segment& segment, Sequence confirmed, Sequence last)
{
    if (options_.checkUnconfirmed)
        if (Status checked = withdrawUnconfirmed(segment, confirmed); !checked)
            return checked;
    return writeConfirmation(segment, last, Sync::now);
}

Status Journal::withdrawUnconfirmed(Segment& segment, Sequence confirmed)
{
    std::vector<Framed> records;
    {
        auto mapped = MappedFile::open(segment.path);
        if (!mapped)
            return mapped.status();
        records = framedRecords(
            mapped->bytes().substr(format::kSegmentHeaderSize, segment.size - format::kSegmentHeaderSize));
    }
    std::vector<JournalRecord> unconfirmed;
    for (const Framed& framed : records)
        if (!format::isJournalsOwn(framed.record.type) && framed.record.sequence > confirmed)
            unconfirmed.push_back(framed.record);
    if (unconfirmed.empty())
        return Status::ok();
    const std::vector<Sequence> withdrawn = options_.checkUnconfirmed(unconfirmed);
    if (withdrawn.empty())
        return Status::ok();
    std::uint64_t from = segment.size;
    for (const Framed& framed : records)
        if (std::find(withdrawn.begin(), withdrawn.end(), framed.record.sequence) != withdrawn.end()) {
            from = format::kSegmentHeaderSize + framed.offset;
            break;
        }
    if (Status rewritten = rewriteWithdrawn(segment, from, withdrawn); !rewritten)
        return rewritten.within("withdrawing records whose objects a crash did not keep");
    log("events journal: withdrew " + std::to_string(withdrawn.size()) + " of the " +
        std::to_string(unconfirmed.size()) + " records written after the last confirmation (sequence " +
        std::to_string(confirmed) + "): their objects are not on disk as they name them");
    return Status::ok();
}

// Rewrites the records of `segment` from offset `from` on, each of
// `withdrawn` as a withdrawn record, and syncs them.
Status Journal::rewriteWithdrawn(Segment& segment, std::uint64_t from, std::span<const Sequence> withdrawn)
{
    std::string tail;
    {
        auto mapped = MappedFile::open(segment.path);
        if (!mapped)
            return mapped.status();
        if (mapped->bytes().size() < segment.size)
            return Status::failure(segment.path.string() + " is shorter than the journal wrote it");
        tail = std::string(mapped->bytes().substr(from, segment.size - from));
    }
    std::string rewritten;
    rewritten.reserve(tail.size());
    for (const Framed& framed : framedRecords(tail)) {
        const JournalRecord& record = framed.record;
        const bool withdraw = !format::isJournalsOwn(record.type) &&
                              std::find(withdrawn.begin(), withdrawn.end(), record.sequence) != withdrawn.end();
        format::appendRecord(rewritten, record.sequence, withdraw ? format::kWithdrawnType : record.type,
                             withdraw ? std::string_view() : std::string_view(record.payload));
    }
    // Cut where the rewritten records begin (and with them the zeros ahead,
    // written again with the next records), so that nothing of the longer
    // records they replace is left after them.
    if (::ftruncate(segment.fd, static_cast<off_t>(from)) != 0)
        return Status::systemFailure("cannot cut " + segment.path.string(), errno);
    segment.zeroedTo = from;
    Status written = writeAllAt(segment.fd, rewritten, from, segment.path);
    if (written) {
        segment.zeroedTo = from + rewritten.size();
        if (::fdatasync(segment.fd) != 0)
            written = Status::systemFailure("cannot sync " + segment.path.string(), errno);
    }
    if (written) {
        std::lock_guard<std::mutex> lock(stateMutex_);
        segment.size = from + rewritten.size();
    }
    return written;
}

// Appends a confirmation of every record through `through`, the last one
// written, to `segment`; with Sync::now also makes it durable, else it
// reaches the disk with the next sync. Only the writer calls it.
Status Journal::writeConfirmation(Segment& segment, Sequence through, Sync sync)
{
    std::string confirmation;
    format::appendConfirmation(confirmation, through, through);
    Status written = writeRecords(segment, confirmation);
    if (written && sync == Sync::now && ::fdatasync(segment.fd) != 0)
        written = Status::systemFailure("cannot sync " + segment.path.string(), errno);
    if (written) {
        std::lock_guard<std::mutex> lock(stateMutex_);
        segment.size += confirmation.size();
    }
    return written;
}

// After a failed write or sync: no record is taken until the process opens
// the journal again.
void Journal::fail(const Status& why)
{
    {
        std::lock_guard<std::mutex> lock(appendMutex_);
        failed_ = true;
    }
    log("events journal: " + why.message() + "; no record is taken until the host restarts");
}

Status Journal::createSegment(Sequence first)
{
    const std::filesystem::path path = options_.folder / format::segmentFileName(first);
    auto segment = std::make_shared<Segment>();
    segment->first = first;
    segment->path = path;
    segment->fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
    if (segment->fd < 0)
        return Status::systemFailure("cannot create " + path.string(), errno);
    // Every segment begins with a confirmation of the records before it.
    std::string header = format::segmentHeader(first);
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        format::appendConfirmation(header, first - 1, durableThrough_);
    }
    Status done = writeRecords(*segment, header);
    if (done && ::fdatasync(segment->fd) != 0)
        done = Status::systemFailure("cannot sync " + path.string(), errno);
    if (done)
        done = syncFolder(folderFd_, options_.folder);
    if (!done) {
        ::unlink(path.c_str());
        return done;
    }
    segment->size = header.size();
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (!segments_.empty() && segments_.back()->fd >= 0) {
        // A closed segment keeps no zeros ahead. Not synced: zeros a crash
        // might bring back end its records as well.
        Segment& closed = *segments_.back();
        if (::ftruncate(closed.fd, static_cast<off_t>(closed.size)) == 0)
            closed.zeroedTo = closed.size;
        ::close(closed.fd);
        closed.fd = -1;
    }
    segments_.push_back(std::move(segment));
    return Status::ok();
}

Result<Sequence> Journal::append(std::uint8_t type, std::string_view payload)
{
    if (payload.size() > format::kMaxPayload)
        return Status::failure("an event of " + std::to_string(payload.size()) + " bytes is too large for the journal");
    std::lock_guard<std::mutex> lock(appendMutex_);
    if (failed_)
        return Status::failure("the events journal failed earlier and takes no records until the host restarts");
    const Sequence sequence = ++lastAppended_;
    format::appendRecord(pending_, sequence, type, payload);
    return sequence;
}

Result<Sequence> Journal::append(const Event& event)
{
    return append(static_cast<std::uint8_t>(event.type), encodeEvent(event));
}

Status Journal::sync()
{
    std::lock_guard<std::mutex> syncLock(syncMutex_);
    Sequence through;
    {
        std::lock_guard<std::mutex> lock(appendMutex_);
        if (failed_)
            return Status::failure("the events journal failed earlier and cannot be made durable until the host restarts");
        writing_.clear();
        writing_.swap(pending_);
        through = lastAppended_;
    }
    std::shared_ptr<Segment> segment;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        // Nothing new (a queued confirmation waits for records).
        if (through <= writtenThrough_)
            return Status::ok();
        segment = segments_.back();
        // Without a hold the records count as soon as they are durable:
        // their confirmation goes with them.
        if (heldFrom_ == 0)
            format::appendConfirmation(writing_, through, through);
    }
    Status written = writeRecords(*segment, writing_);
    if (written && ::fdatasync(segment->fd) != 0)
        written = Status::systemFailure("cannot sync " + segment->path.string(), errno);
    if (!written) {
        fail(written);
        return written;
    }
    bool full;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        segment->size += writing_.size();
        writtenThrough_ = through;
        // Held records count once their round releases them; a segment
        // holding them is not closed before.
        const bool held = heldFrom_ != 0;
        durableThrough_ = held ? std::max(durableThrough_, std::min(through, heldFrom_ - 1)) : through;
        full = !held && segment->size >= options_.segmentBytes;
    }
    durableChanged_.notify_all();
    if (full)
        rotate(through + 1);
    return Status::ok();
}

void Journal::rotate(Sequence next)
{
    // Later records wait in memory until the next sync, so the new segment
    // begins right after this one's last record.
    if (Status rotated = createSegment(next); !rotated)
        log("events journal: cannot begin a new segment (" + rotated.message() + "); the current one grows on");
}

void Journal::hold()
{
    std::lock_guard<std::mutex> syncLock(syncMutex_);
    Sequence first;
    {
        std::lock_guard<std::mutex> lock(appendMutex_);
        first = lastAppended_ + 1;
    }
    std::lock_guard<std::mutex> lock(stateMutex_);
    heldFrom_ = first;
    heldOffset_ = segments_.back()->size;
}

Status Journal::release(std::span<const Sequence> withdrawn)
{
    std::lock_guard<std::mutex> syncLock(syncMutex_);
    std::shared_ptr<Segment> segment;
    std::uint64_t from;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        segment = segments_.back();
        from = heldOffset_;
    }
    Status rewritten;
    bool failedEarlier;
    {
        std::lock_guard<std::mutex> lock(appendMutex_);
        failedEarlier = failed_;
    }
    if (failedEarlier)
        rewritten = Status::failure("the events journal failed earlier and cannot be made durable until the host restarts");
    if (rewritten && !withdrawn.empty())
        rewritten = rewriteWithdrawn(*segment, from, withdrawn);
    bool full = false;
    Sequence through = 0;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        heldFrom_ = 0;
        if (rewritten) {
            durableThrough_ = std::max(durableThrough_, writtenThrough_);
            through = writtenThrough_;
            full = segment->size >= options_.segmentBytes;
        }
    }
    if (!rewritten) {
        if (!failedEarlier)
            fail(rewritten);
        return rewritten;
    }
    durableChanged_.notify_all();
    if (full) {
        rotate(through + 1); // the new segment begins with the confirmation
    } else {
        // Written now, so that readers of the files see the round confirmed
        // at once; it reaches the disk with the next sync (or the check at
        // open stands in for it). Part of a failed one may be there:
        // nothing more may follow it.
        if (const Status written = writeConfirmation(*segment, through, Sync::later); !written)
            fail(written);
    }
    return Status::ok();
}

Sequence Journal::lastAppended() const
{
    std::lock_guard<std::mutex> lock(appendMutex_);
    return lastAppended_;
}

Sequence Journal::durableThrough() const
{
    std::lock_guard<std::mutex> lock(stateMutex_);
    return durableThrough_;
}

Sequence Journal::firstRetained() const
{
    std::lock_guard<std::mutex> lock(stateMutex_);
    return segments_.front()->first;
}

bool Journal::waitForDurable(Sequence after, std::chrono::steady_clock::time_point deadline, std::stop_token stop)
{
    std::unique_lock<std::mutex> lock(stateMutex_);
    return durableChanged_.wait_until(lock, stop, deadline, [&] { return durableThrough_ > after; });
}

Result<size_t> Journal::removeSegmentsBefore(Sequence keepFrom)
{
    std::lock_guard<std::mutex> lock(stateMutex_);
    size_t removed = 0;
    while (segments_.size() >= 2 && segments_[1]->first <= keepFrom) {
        if (::unlink(segments_.front()->path.c_str()) != 0 && errno != ENOENT)
            return Status::systemFailure("cannot remove " + segments_.front()->path.string(), errno);
        segments_.erase(segments_.begin());
        ++removed;
    }
    return removed;
}

std::vector<std::pair<Sequence, std::uint64_t>> Journal::segments() const
{
    std::lock_guard<std::mutex> lock(stateMutex_);
    std::vector<std::pair<Sequence, std::uint64_t>> list;
    for (const auto& segment : segments_)
        list.emplace_back(segment->first, segment->size);
    return list;
}

} // namespace host::events
