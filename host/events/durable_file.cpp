/*
 * Provides the POSIX primitives behind the events folder's small files: writes that loop over
 * short and interrupted writes, whole-file replacement through a temporary file and a rename, and
 * synced line appends. Each durable operation first creates the parent folder when it is missing.
 * It then syncs the folder whose entries it changed, because syncing a file does not make a new
 * name or a rename durable.
 */
#include "events/durable_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace host::events {

namespace {

Status syncFolderOf(const std::filesystem::path& file)
{
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
    // The folder is opened read-only so it can be fsynced; that makes creations and renames inside
    // it durable.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return Status::systemFailure("cannot open " + folder.string(), errno);
    const int synced = ::fsync(fd);
    // errno is saved before close(), which may overwrite it.
    const int cause = errno;
    ::close(fd);
    if (synced != 0)
        return Status::systemFailure("cannot sync " + folder.string(), cause);
    return Status::ok();
}

Status createFolderOf(const std::filesystem::path& file)
{
    if (!file.has_parent_path())
        return Status::ok();
    std::error_code error;
    // create_directories returns true only when it created something. In that case the new
    // folder's parent is synced so the new entry persists. An existing folder gives false with no
    // error.
    if (std::filesystem::create_directories(file.parent_path(), error))
        return syncFolderOf(file.parent_path());
    if (error)
        return Status::systemFailure("cannot create " + file.parent_path().string(), error.value());
    return Status::ok();
}

} // namespace

Status writeAll(int fd, std::string_view bytes, const std::filesystem::path& path)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return Status::systemFailure("cannot write " + path.string(), errno);
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return Status::ok();
}

Status writeAllAt(int fd, std::string_view bytes, std::uint64_t offset, const std::filesystem::path& path)
{
    while (!bytes.empty()) {
        // Each pass resumes where the last stopped: if 3 of 10 bytes are written, the remaining 7
        // go to offset + 3.
        const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return Status::systemFailure("cannot write " + path.string(), errno);
        }
        bytes.remove_prefix(static_cast<size_t>(written));
        offset += static_cast<std::uint64_t>(written);
    }
    return Status::ok();
}

Status replaceFileDurably(const std::filesystem::path& file, std::string_view content)
{
    if (Status created = createFolderOf(file); !created)
        return created;
    std::filesystem::path temporary = file;
    temporary += ".new";
    // O_TRUNC discards any .new file left by an interrupted earlier replace.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
    if (fd < 0)
        return Status::systemFailure("cannot create " + temporary.string(), errno);
    Status done = writeAll(fd, content, temporary);
    // The data is synced before the rename, so the name never points at content that has not
    // reached the disk.
    if (done && ::fdatasync(fd) != 0)
        done = Status::systemFailure("cannot sync " + temporary.string(), errno);
    ::close(fd);
    if (done && ::rename(temporary.c_str(), file.c_str()) != 0)
        done = Status::systemFailure("cannot rename " + temporary.string() + " to " + file.string(), errno);
    if (!done) {
        ::unlink(temporary.c_str());
        return done;
    }
    return syncFolderOf(file);
}

Status appendLineDurably(const std::filesystem::path& file, std::string_view line)
{
    if (Status created = createFolderOf(file); !created)
        return created;
    std::error_code error;
    // Checked before open(), which would create the file; only a new file needs its folder synced
    // for its name to persist.
    const bool existed = std::filesystem::exists(file, error);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    if (fd < 0)
        return Status::systemFailure("cannot open " + file.string(), errno);
    Status done = writeAll(fd, line, file);
    if (done && ::fdatasync(fd) != 0)
        done = Status::systemFailure("cannot sync " + file.string(), errno);
    ::close(fd);
    if (done && !existed)
        done = syncFolderOf(file);
    return done;
}

} // namespace host::events
