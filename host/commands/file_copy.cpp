/*
 * Copies file content into files that get new inodes. copyIntoNewFile makes a fresh file that must
 * not exist yet. replaceWithOwnCopy writes a copy of a file beside it, renames the copy over it
 * and syncs the folder. Both share copyContent's read and write loop and answer the first errno as
 * a Status.
 */
#include "commands/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace host {
namespace {

// Copies the open file `in` into `out`: 0 or an errno.
int copyContent(int in, int out)
{
    // Reads go through a 256 KiB buffer.
    std::vector<char> chunk(256 * 1024);
    for (;;) {
        const ssize_t got = read(in, chunk.data(), chunk.size());
        // An interrupted read is retried; any other error, or end of file, ends the copy.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got < 0 ? errno : 0;
        // Loops because write may take only part of the chunk; interrupted writes are retried.
        for (ssize_t written = 0; written < got;) {
            const ssize_t put = write(out, chunk.data() + written, static_cast<size_t>(got - written));
            if (put < 0 && errno != EINTR)
                return errno;
            if (put > 0)
                written += put;
        }
    }
}

// The outcome of a copy that ended with `error` (0 or an errno).
Status copyOutcome(int error)
{
    return error == 0 ? Status::ok() : Status::failure(std::strerror(error));
}

} // namespace

Status copyIntoNewFile(const std::filesystem::path& from, const std::filesystem::path& to)
{
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return copyOutcome(errno);
    // O_EXCL fails when `to` exists, so nothing is overwritten. The mode is 0666 less the umask.
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    int error = out < 0 ? errno : copyContent(in, out);
    close(in);
    // A close failure counts only when the copy itself succeeded.
    if (out >= 0 && close(out) != 0 && error == 0)
        error = errno;
    return copyOutcome(error);
}

Status replaceWithOwnCopy(const std::filesystem::path& file, mode_t mode)
{
    // The temporary sits in the same folder, so the rename below stays on one file system.
    std::string temporary = (file.parent_path() / ".dicom-host-copy-XXXXXX").string();
    const int out = mkostemp(temporary.data(), O_CLOEXEC);
    if (out < 0)
        return copyOutcome(errno);
    const int in = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    int error = in < 0 ? errno : copyContent(in, out);
    if (in >= 0)
        close(in);
    // fchmod sets `mode` exactly, whatever the umask. fsync before the rename means the name never
    // points at content that is not on disk.
    if (error == 0 && (fchmod(out, mode) != 0 || fsync(out) != 0))
        error = errno;
    if (close(out) != 0 && error == 0)
        error = errno;
    // The rename gives `file` the new inode in one step; any other hard link keeps the old one.
    if (error == 0 && rename(temporary.c_str(), file.c_str()) != 0)
        error = errno;
    if (error != 0) {
        // On any failure the temporary is removed and `file` is left as it was.
        unlink(temporary.c_str());
        return copyOutcome(error);
    }
    // Syncing the folder makes the rename durable. A folder that cannot be opened is skipped
    // without an error.
    const int folder = open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        if (fsync(folder) != 0)
            error = errno;
        close(folder);
    }
    return copyOutcome(error);
}

} // namespace host
