// Opening, reading and closing one file; see file_reading.h.
#include "file_reading.h"

#include "dcmtk_reader.h"
#include "lean_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dicomkit {

namespace {

// Closes the descriptor at scope exit, so each return in readOpened releases the file; it cannot
// be copied, so it is closed once.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Carries errno in systemError for readProblem to turn into text; no reason is set.
ReadOutcome cannotOpen(int error) { return {ReadStatus::CannotOpen, {}, error}; }

// The descriptor closes when this returns, before withFallback hands DCMTK the path.
ReadOutcome readOpened(const std::string& path, LoadedFile& out)
{
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0)
        return cannotOpen(errno);
    struct stat status;
    if (::fstat(file.get(), &status) != 0)
        return cannotOpen(errno);
    if (S_ISDIR(status.st_mode))
        return {ReadStatus::NotAFile, "it is a folder"};
    if (!S_ISREG(status.st_mode))
        return {ReadStatus::NotAFile, "not a regular file"};
    // st_size is passed only after the checks above have shown a regular file.
    return readLean(file.get(), static_cast<uint64_t>(status.st_size), out);
}

// DCMTK's reading of what the lean reader handed over or could not follow.
ReadOutcome withFallback(ReadOutcome outcome, const std::string& path, LoadedFile& out)
{
    // Only NeedsDcmtk and Malformed go on to DCMTK; any other status, such as CannotOpen or
    // NotAFile, is returned unchanged.
    if (outcome.status != ReadStatus::NeedsDcmtk && outcome.status != ReadStatus::Malformed)
        return outcome;
    ReadOutcome fallback = readWithDcmtk(path, out);
    // DCMTK's reason where the lean reader handed over; the lean reader's
    // own, more specific, where it gave up.
    if (fallback.status == ReadStatus::Loaded || outcome.status == ReadStatus::NeedsDcmtk ||
        fallback.status == ReadStatus::Truncated)
        return fallback;
    // Reached only when the lean reader gave up as Malformed and DCMTK failed without Truncated:
    // the lean reason is kept.
    return outcome;
}

} // namespace

ReadOutcome readDicomFile(const std::string& path, LoadedFile& out)
{
    return withFallback(readOpened(path, out), path, out);
}

// The lean reader works on bytes already in memory, but a DCMTK fallback reads the file at `path`,
// so `path` should name the file those bytes came from.
ReadOutcome readDicomFile(const std::string& path, std::span<const uint8_t> wholeFile, LoadedFile& out)
{
    return withFallback(readLean(wholeFile, out), path, out);
}

// Empty for Loaded; CannotOpen turns systemError into text, so ENOENT gives "file not found";
// NotAFile and the other statuses give the reader's reason.
std::string readProblem(const ReadOutcome& outcome)
{
    switch (outcome.status) {
    case ReadStatus::Loaded:
        return {};
    case ReadStatus::NotDicom:
        return "not a DICOM file";
    case ReadStatus::Truncated:
        return "truncated DICOM file";
    case ReadStatus::CannotOpen:
        switch (outcome.systemError) {
        case ENOENT:
        case ENOTDIR:
            return "file not found";
        case EACCES:
        case EPERM:
            return "permission denied";
        default:
            // Any other errno gives the system's own text for it.
            return std::strerror(outcome.systemError);
        }
    default:
        return outcome.reason;
    }
}

} // namespace dicomkit
