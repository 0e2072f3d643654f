/*
 * Takes an exclusive open-file-description lock on the incoming folder's lock file and writes the
 * holder's description into it. A lock already held elsewhere is a failure that names the holder
 * read from the file. Any other locking error still yields an object, which holds no lock and
 * carries a warning. The descriptor stays open until the object is destroyed, and that releases
 * the lock.
 */
#include "incoming/incoming_folder_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host {
namespace {

// Who holds the lock, as its holder wrote it into the file.
std::string holderOf(int fd)
{
    char text[256];
    // Reads at most 255 bytes from the start; a failed or empty read leaves the text empty, and
    // then "another process" is returned.
    ssize_t got = pread(fd, text, sizeof text - 1, 0);
    std::string holder(text, got > 0 ? static_cast<size_t>(got) : 0);
    while (!holder.empty() && (holder.back() == '\n' || holder.back() == '\0'))
        holder.pop_back();
    return holder.empty() ? std::string("another process") : holder;
}

std::string describeSelf(const std::string& instanceName)
{
    char machine[256] = "";
    gethostname(machine, sizeof machine - 1);
    std::string self = "dicom-host";
    if (!instanceName.empty())
        self += " --instance " + instanceName;
    return self + ", pid " + std::to_string(getpid()) + " on " + machine;
}

} // namespace

Result<std::unique_ptr<IncomingFolderLock>> IncomingFolderLock::take(const std::filesystem::path& folder,
                                                                     const std::string& instanceName)
{
    const std::filesystem::path file = folder / kIncomingLockFileName;
    const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return Status::systemFailure("cannot open " + file.string(), errno);
    // l_start and l_len stay zero, which locks the whole file however long it grows.
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    // Made before locking, so every return path, the refusal included, closes fd through the
    // destructor.
    std::unique_ptr<IncomingFolderLock> lock(new IncomingFolderLock(fd));
    if (fcntl(fd, F_OFD_SETLK, &whole) != 0) {
        if (errno == EAGAIN || errno == EACCES)
            return Status::failure("the incoming folder " + folder.string() + " is in use by " + holderOf(fd) +
                                   "; every running instance needs an incoming folder of its own (--incoming)");
        lock->warning_ = "cannot lock " + file.string() + " (" + std::strerror(errno) +
                         "): make sure no other running instance uses this incoming folder";
        return lock;
    }
    const std::string self = describeSelf(instanceName) + "\n";
    // Truncating first drops any longer text left by an earlier holder.
    if (ftruncate(fd, 0) != 0 || pwrite(fd, self.data(), self.size(), 0) != static_cast<ssize_t>(self.size()))
        lock->warning_ = "cannot write " + file.string() + ": " + std::strerror(errno);
    return lock;
}

IncomingFolderLock::~IncomingFolderLock() { close(fd_); }

} // namespace host
