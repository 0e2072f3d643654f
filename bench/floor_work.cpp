/*
 * Turns the names "host" and "bare" into SocketWork and FileWork presets, and files received
 * objects one at a time through ObjectFiler. begin picks study and series folders and opens a
 * uniquely named file in the incoming folder. append keeps the data set in memory up to
 * kKeptInMemoryBytes, then writes straight to the file. finish closes and, as FileWork asks,
 * renames, rereads the header, makes folders and stats before the final move. abandon unlinks a
 * half-written file; begin and the destructor call it, so a filer holds at most one open file.
 */
#include "floor_work.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace bench {
namespace {

// dicom-host today, per PDU: a poll (DCMTK's upper layer, read with a
// timeout), a read of the PDU header, a read of its body; per answer: the
// PDU and PDV item headers, then the command.
constexpr SocketWork kHostSocket{.readsPduByPdu = true, .pollsBeforePdu = 1, .answerWrites = 2};
// No poll, reads that take all the buffer's free space, one write per answer.
constexpr SocketWork kBareSocket{.readsPduByPdu = false, .pollsBeforePdu = 0, .answerWrites = 1};

// dicom-host and its module today, per object: open, write, close,
// rename ".part" to ".dcm"; open, fstat, pread, close (the module's
// reader); a mkdir per folder from "/" down; lstat of both names, rename.
constexpr FileWork kHostFile{.partialNameFirst = true,
                             .reopensToReadHeader = true,
                             .makesFolderChainEveryObject = true,
                             .statsBeforeMove = true};
// Open, write, close, rename into place.
constexpr FileWork kBareFile{.partialNameFirst = false,
                             .reopensToReadHeader = false,
                             .makesFolderChainEveryObject = false,
                             .statsBeforeMove = false};

bool isUid(const std::string& text)
{
    // At most 64 characters, starting with a digit and made only of digits and dots, so the UID
    // can serve as a folder and file name: "../x" is refused.
    if (text.empty() || text.size() > 64 || text[0] < '0' || text[0] > '9')
        return false;
    for (char c : text)
        if ((c < '0' || c > '9') && c != '.')
            return false;
    return true;
}

bool makeFolder(const char* path) { return mkdir(path, 0777) == 0 || errno == EEXIST; }

} // namespace

bool socketWorkNamed(const std::string& name, SocketWork& work)
{
    if (name != "host" && name != "bare")
        return false;
    work = name == "host" ? kHostSocket : kBareSocket;
    return true;
}

bool fileWorkNamed(const std::string& name, FileWork& work)
{
    if (name != "host" && name != "bare")
        return false;
    work = name == "host" ? kHostFile : kBareFile;
    return true;
}

ObjectFiler::ObjectFiler(const FileWork& work, const FloorFolders& folders, unsigned long association)
    : work_(work), folders_(folders), header_(kHeaderReadBytes)
{
    // Incoming folder with a trailing separator, process ID and association number, such as
    // "<incoming>/1234-7-"; the object number appended in begin makes each name unique.
    namePrefix_ = (folders.incoming / "").native() + std::to_string(getpid()) + "-" + std::to_string(association) + "-";
    kept_.reserve(kKeptInMemoryBytes);
}

ObjectFiler::~ObjectFiler() { abandon(); }

bool ObjectFiler::begin(const std::string& sopInstanceUid, std::string& problem)
{
    abandon();
    if (!isUid(sopInstanceUid)) {
        problem = "the SOP Instance UID is no UID";
        return false;
    }
    const unsigned long long number = objects_++;
    // Each kObjectsPerSeries * kSeriesPerStudy-th object starts a study folder named by its own
    // UID, each kObjectsPerSeries-th a series inside it: were they 10 and 5, object 0 starts both,
    // 10 a new series, 50 a new study.
    if (number % (kObjectsPerSeries * kSeriesPerStudy) == 0)
        studyFolder_ = folders_.storage / sopInstanceUid;
    if (number % kObjectsPerSeries == 0)
        seriesFolder_ = studyFolder_ / sopInstanceUid;
    target_ = seriesFolder_ / (sopInstanceUid + ".dcm");

    written_ = namePrefix_ + std::to_string(number) + (work_.partialNameFirst ? ".part" : ".dcm");
    fd_ = open(written_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0)
        return fail("create", written_, problem);
    kept_.clear();
    overflowed_ = false;
    writeError_ = 0;
    return true;
}

void ObjectFiler::append(const std::uint8_t* bytes, std::size_t length)
{
    // Without an open file, as after a failed begin, fragments are dropped.
    if (fd_ < 0)
        return;
    // While the total fits, bytes stay in memory; the first overflow writes out what is kept, then
    // this fragment, and later fragments go straight to the file in order.
    if (!overflowed_ && kept_.size() + length <= kKeptInMemoryBytes) {
        kept_.insert(kept_.end(), bytes, bytes + length);
        return;
    }
    if (!overflowed_) {
        overflowed_ = true;
        writeOut(kept_.data(), kept_.size());
        kept_.clear();
    }
    writeOut(bytes, length);
}

void ObjectFiler::writeOut(const std::uint8_t* bytes, std::size_t length)
{
    // Once an error is recorded, later writes do nothing; a zero-byte write is taken as EIO.
    while (writeError_ == 0 && length > 0) {
        const ssize_t written = write(fd_, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            writeError_ = written < 0 ? errno : EIO;
            return;
        }
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
}

bool ObjectFiler::fail(const std::string& step, const std::filesystem::path& path, std::string& problem)
{
    // Reports errno as the failed step left it; returning false lets callers write `return
    // fail(...)` or `x || fail(...)`.
    problem = step + " " + path.string() + ": " + std::strerror(errno);
    return false;
}

bool ObjectFiler::finish(std::string& problem)
{
    if (fd_ < 0) {
        problem = "no incoming file";
        return false;
    }
    // An object that never overflowed is written here in one go.
    if (!overflowed_)
        writeOut(kept_.data(), kept_.size());
    if (close(fd_) != 0 && writeError_ == 0)
        writeError_ = errno;
    fd_ = -1;
    std::filesystem::path named = written_;
    bool done = writeError_ == 0;
    if (!done) {
        // The stored error is put back in errno so fail reports it.
        errno = writeError_;
        fail("write", written_, problem);
    }
    if (done && work_.partialNameFirst) {
        // "...-3.part" becomes "...-3.dcm"; on failure named stays the .part name, so the cleanup
        // removes the file that exists.
        named.replace_extension(".dcm");
        done = rename(written_.c_str(), named.c_str()) == 0 || fail("rename", written_, problem);
        if (!done)
            named = written_;
    }
    if (done && work_.reopensToReadHeader)
        done = readHeaderAgain(named, problem);
    if (done && work_.makesFolderChainEveryObject)
        done = makeFolderChain(seriesFolder_, problem);
    if (done)
        done = moveIntoPlace(named, problem);
    // Any failed step removes the file under the name it has at that point.
    if (!done)
        unlink(named.c_str());
    return done;
}

bool ObjectFiler::readHeaderAgain(const std::filesystem::path& file, std::string& problem)
{
    const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail("open", file, problem);
    struct stat status {};
    // An empty file makes pread return 0, which counts as failure.
    const bool read = fstat(fd, &status) == 0 && pread(fd, header_.data(), header_.size(), 0) > 0;
    const int readError = errno;
    close(fd);
    errno = readError;
    return read || fail("read the header of", file, problem);
}

bool ObjectFiler::makeFolderChain(const std::filesystem::path& folder, std::string& problem)
{
    // "/", "/tmp/", ..., "<storage>/<study>/", "<storage>/<study>/<series>",
    // as the module's folder chain asks for them.
    const std::string& path = folder.native();
    std::string prefix;
    prefix.reserve(path.size());
    // Each '/' makes the prefix so far: "/a/b" gives mkdir of "/", "/a/", then "/a/b" below.
    for (char c : path) {
        prefix += c;
        if (c == '/' && !makeFolder(prefix.c_str()))
            return fail("mkdir", prefix, problem);
    }
    return makeFolder(path.c_str()) || fail("mkdir", path, problem);
}

bool ObjectFiler::moveIntoPlace(const std::filesystem::path& from, std::string& problem)
{
    if (work_.statsBeforeMove) {
        struct stat status {};
        if (lstat(from.c_str(), &status) != 0)
            return fail("lstat", from, problem);
        lstat(target_.c_str(), &status); // absent: the usual case
    }
    if (rename(from.c_str(), target_.c_str()) == 0)
        return true;
    // Without the folder chain, ENOENT is taken as the study or series folder missing: both are
    // made, then the rename is tried once more.
    if (errno != ENOENT || work_.makesFolderChainEveryObject)
        return fail("rename", from, problem);
    // The first object of a study or series: its folders are new.
    if (!makeFolder(studyFolder_.c_str()))
        return fail("mkdir", studyFolder_, problem);
    if (!makeFolder(seriesFolder_.c_str()))
        return fail("mkdir", seriesFolder_, problem);
    return rename(from.c_str(), target_.c_str()) == 0 || fail("rename", from, problem);
}

void ObjectFiler::abandon()
{
    // finish sets fd_ to -1, so an abandon after it leaves the stored file alone.
    if (fd_ < 0)
        return;
    close(fd_);
    fd_ = -1;
    unlink(written_.c_str());
}

} // namespace bench
