// File functions of the stand-in: CreateDirectoryA, DeleteFileA, MoveFileA,
// MoveFileExA, with Windows' answers where POSIX differs: Windows error codes
// (one errno table), the read-only attribute (a file with no write permission
// bit) honoured even for root, no silent replacing of an existing new name,
// and moves across file systems by copying, never showing a partial file
// under the new name nor, where the file system has unnamed files, under any
// name. Successful folder creations and moves are reported to the calling
// thread's observer (platform/file_observation.h).
//
// Every failure sets the last error; success leaves it alone.
// Thread-safety: thread-safe; the change observers are per thread; the
// CreateDirectoryA observer (which may veto a creation) and the switch to
// named temporary copies are set by tests while no other thread calls the
// platform.
#include "platform/windows_path.h"

#include <platform/file_observation.h>
#include <platform/testing.h>
#include <windows.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::atomic<CreateDirectoryObserver> createDirectoryObserver{nullptr};
std::atomic<void*> createDirectoryObserverContext{nullptr};

// errno to Windows error code. ENOENT is not in the table: Windows tells a
// missing name in an existing folder from a missing folder on the way.
struct ErrnoMapping {
    int error;
    DWORD code;
};
constexpr ErrnoMapping errnoMappings[] = {
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {EEXIST, ERROR_ALREADY_EXISTS},
    {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {EISDIR, ERROR_ACCESS_DENIED},
    {ENOSPC, ERROR_DISK_FULL},
    {EDQUOT, ERROR_DISK_FULL},
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {EROFS, ERROR_WRITE_PROTECT},
    {EXDEV, ERROR_NOT_SAME_DEVICE},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EBUSY, ERROR_SHARING_VIOLATION},
};
// What an errno without a Windows counterpart (EIO, ELOOP, ...) reports.
constexpr DWORD unmappedErrnoCode = ERROR_ACCESS_DENIED;

bool isFolder(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

DWORD windowsErrorFromErrno(int error, const std::string& path)
{
    if (error == ENOENT)
        return isFolder(platform::parentFolderOf(path)) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    for (const ErrnoMapping& mapping : errnoMappings)
        if (mapping.error == error)
            return mapping.code;
    return unmappedErrnoCode;
}

BOOL fail(DWORD code)
{
    SetLastError(code);
    return FALSE;
}

BOOL failWithErrno(int error, const std::string& path) { return fail(windowsErrorFromErrno(error, path)); }

// Windows' read-only attribute: a regular file that nobody may write to.
// Honoured even where POSIX would let root write or replace it.
bool isReadOnlyFile(const struct stat& status) { return S_ISREG(status.st_mode) && (status.st_mode & 0222) == 0; }

bool hasPathText(LPCSTR path) { return path && path[0]; }

void syncFolder(const std::string& folder)
{
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// rename() that never replaces: 0 or an errno, EEXIST when `to` exists.
// Race-free through RENAME_NOREPLACE, or link()+unlink() on file systems
// without it; a folder on a file system with neither is checked, then renamed.
int renameWithoutReplacing(const std::string& from, const std::string& to)
{
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return errno;
    if (link(from.c_str(), to.c_str()) == 0) {
        if (unlink(from.c_str()) == 0)
            return 0;
        int error = errno;
        unlink(to.c_str());
        return error;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK)
        return errno;
    struct stat existing;
    if (lstat(to.c_str(), &existing) == 0)
        return EEXIST;
    return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// MOVEFILE_REPLACE_EXISTING refuses what Windows refuses to replace: a
// folder at the new name, a read-only file there, or any name when the
// source is a folder. `exists` tells whether anything has the new name.
DWORD replaceRefusal(const struct stat& source, const std::string& to, bool& exists)
{
    struct stat target;
    exists = lstat(to.c_str(), &target) == 0;
    if (!exists)
        return ERROR_SUCCESS;
    if (S_ISDIR(target.st_mode) || S_ISDIR(source.st_mode) || isReadOnlyFile(target))
        return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
}

DWORD renameFailureCode(int error, const std::string& from, const std::string& to)
{
    if (error == EEXIST || error == ENOTEMPTY)
        return ERROR_ALREADY_EXISTS;
    if (error == ENOENT) {
        struct stat source;
        if (lstat(from.c_str(), &source) != 0)
            return windowsErrorFromErrno(ENOENT, from);
        return ERROR_PATH_NOT_FOUND; // the new name's folder is missing
    }
    return windowsErrorFromErrno(error, to);
}

// Copies the open file `in` into `out`: 0 or an errno.
int copyContent(int in, int out)
{
    static constexpr size_t chunkSize = 1 << 17;
    std::string chunk(chunkSize, '\0');
    for (;;) {
        ssize_t got = read(in, chunk.data(), chunkSize);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            return 0;
        for (ssize_t written = 0; written < got;) {
            ssize_t put = write(out, chunk.data() + written, static_cast<size_t>(got - written));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
                return errno;
            written += put;
        }
    }
}

// Fills `out` with a complete copy of `from`, with the source's permission
// bits and times, synced when asked: 0 or an errno.
int writeCopy(const std::string& from, const struct stat& source, int out, bool flush)
{
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno;
    int error = copyContent(in, out);
    close(in);
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    if (!error && (fchmod(out, source.st_mode & 0777) != 0 || futimens(out, times) != 0 || (flush && fsync(out) != 0)))
        error = errno;
    return error;
}

// A name in `folder` that no file has yet, for a hidden temporary file.
std::string hiddenTemporaryName(const std::string& folder)
{
    static std::atomic<unsigned long> counter{0};
    return folder + "/.platform-move-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

// Links the open unnamed file `fd` into its file system as `name`: 0 or an
// errno (EEXIST when `name` exists). Through /proc, which needs no
// privilege; where /proc is missing, through AT_EMPTY_PATH.
int linkUnnamedFile(int fd, const std::string& name)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    if (errno != ENOENT || access("/proc/self/fd", X_OK) == 0)
        return errno;
    return linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
}

// Gives the complete unnamed file `fd` the name `to`: linked there directly
// when nothing has that name, else (when replacing) linked under a hidden
// name first and renamed over the earlier file, which is replaced in one
// step. 0 or an errno; `replaced` tells whether an earlier file went.
int nameUnnamedCopy(int fd, const std::string& to, bool replace, bool& replaced)
{
    replaced = false;
    int error = linkUnnamedFile(fd, to);
    if (error != EEXIST || !replace)
        return error;
    for (;;) {
        const std::string temporary = hiddenTemporaryName(platform::parentFolderOf(to));
        error = linkUnnamedFile(fd, temporary);
        if (error == EEXIST)
            continue;
        if (error)
            return error;
        if (rename(temporary.c_str(), to.c_str()) != 0) {
            error = errno;
            unlink(temporary.c_str());
            return error;
        }
        replaced = true;
        return 0;
    }
}

std::atomic<bool> namedTemporaryCopies{false};

// Copies into an unnamed file (O_TMPFILE) in the new name's folder and links
// it into place once complete: a crash at any moment leaves no trace of a
// partial copy, since an unnamed file vanishes with its last descriptor.
// -1 when the file system has no unnamed files, else 0 or an errno.
int copyThroughUnnamedFile(const std::string& from, const struct stat& source, const std::string& to, bool replace,
                           bool flush, bool& replaced)
{
    if (namedTemporaryCopies.load(std::memory_order_relaxed))
        return -1;
    int out = open(platform::parentFolderOf(to).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (out < 0)
        return errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL ? -1 : errno;
    int error = writeCopy(from, source, out, flush);
    if (!error)
        error = nameUnnamedCopy(out, to, replace, replaced);
    if (close(out) != 0 && !error)
        error = errno; // the name stays: the copy was complete and, if asked, synced
    return error;
}

// Where unnamed files are missing: the copy is written under a hidden
// temporary name in the new name's folder, then renamed to the new name. A
// crash during the copy leaves the partial hidden file. 0 or an errno.
int copyThroughNamedFile(const std::string& from, const struct stat& source, const std::string& to, bool replace,
                         bool flush, bool& replaced)
{
    std::string temporary = platform::parentFolderOf(to) + "/.platform-move-XXXXXX";
    int out = mkostemp(temporary.data(), O_CLOEXEC);
    if (out < 0)
        return errno;
    int error = writeCopy(from, source, out, flush);
    if (close(out) != 0 && !error)
        error = errno;
    if (!error) {
        struct stat target;
        replaced = replace && lstat(to.c_str(), &target) == 0;
        error = replace ? (rename(temporary.c_str(), to.c_str()) == 0 ? 0 : errno)
                        : renameWithoutReplacing(temporary, to);
    }
    if (error)
        unlink(temporary.c_str());
    return error;
}

// Windows' move across volumes: copy, then delete the source. The copy is
// complete before it takes the new name, so the new name shows either
// nothing, its earlier file, or the whole copy. With write-through the copy
// and the new name's folder are on disk before the source is deleted, so a
// crash cannot lose both.
BOOL moveByCopying(const std::string& from, const struct stat& source, const std::string& to, bool replace,
                   bool writeThrough, bool& replaced)
{
    if (!S_ISREG(source.st_mode))
        return fail(ERROR_NOT_SAME_DEVICE);
    struct stat target;
    if (!replace && lstat(to.c_str(), &target) == 0)
        return fail(ERROR_ALREADY_EXISTS);
    // The source must go at the end; refuse before copying if it cannot.
    if (access(platform::parentFolderOf(from).c_str(), W_OK | X_OK) != 0)
        return failWithErrno(errno, from);

    int error = copyThroughUnnamedFile(from, source, to, replace, writeThrough, replaced);
    if (error < 0)
        error = copyThroughNamedFile(from, source, to, replace, writeThrough, replaced);
    if (error)
        return fail(renameFailureCode(error, from, to));
    if (writeThrough)
        syncFolder(platform::parentFolderOf(to));
    if (unlink(from.c_str()) != 0) {
        error = errno;
        if (!replaced)
            unlink(to.c_str());
        return failWithErrno(error, from);
    }
    return TRUE;
}

thread_local PlatformFileChangeObserver changeObserver = nullptr;
thread_local void* changeObserverContext = nullptr;

void reportChange(PlatformFileChangeKind kind, const std::string& path, const char* source = nullptr,
                  bool replaced = false, bool copied = false)
{
    if (PlatformFileChangeObserver observer = changeObserver) {
        const PlatformFileChange change = {kind, path.c_str(), source, replaced ? TRUE : FALSE, copied ? TRUE : FALSE};
        observer(&change, changeObserverContext);
    }
}

} // namespace

PLATFORM_API void PlatformObserveFileChanges(PlatformFileChangeObserver observer, void* context)
{
    changeObserver = observer;
    changeObserverContext = context;
}

PLATFORM_API void PlatformUseNamedTemporaryCopies(BOOL named) { namedTemporaryCopies.store(named != FALSE); }

PLATFORM_API void PlatformObserveCreateDirectory(CreateDirectoryObserver observer, void* context)
{
    createDirectoryObserverContext.store(context);
    createDirectoryObserver.store(observer);
}

PLATFORM_API BOOL WINAPI CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES)
{
    CreateDirectoryObserver observer = createDirectoryObserver.load();
    if (observer && !observer(lpPathName, createDirectoryObserverContext.load()))
        return fail(ERROR_ACCESS_DENIED);
    if (!hasPathText(lpPathName))
        return fail(ERROR_PATH_NOT_FOUND);
    std::string path = platform::fromWindowsForm(lpPathName);
    if (mkdir(path.c_str(), 0777) == 0) {
        reportChange(PLATFORM_FOLDER_CREATED, path);
        return TRUE;
    }
    // mkdir's ENOENT always means a missing folder on the way.
    return fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : windowsErrorFromErrno(errno, path));
}

PLATFORM_API BOOL WINAPI DeleteFileA(LPCSTR lpFileName)
{
    if (!hasPathText(lpFileName))
        return fail(ERROR_PATH_NOT_FOUND);
    std::string path = platform::fromWindowsForm(lpFileName);
    struct stat status;
    if (lstat(path.c_str(), &status) != 0)
        return failWithErrno(errno, path);
    if (S_ISDIR(status.st_mode) || isReadOnlyFile(status))
        return fail(ERROR_ACCESS_DENIED);
    if (unlink(path.c_str()) != 0)
        return failWithErrno(errno, path);
    return TRUE;
}

PLATFORM_API BOOL WINAPI MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName)
{
    return MoveFileExA(lpExistingFileName, lpNewFileName, MOVEFILE_COPY_ALLOWED);
}

PLATFORM_API BOOL WINAPI MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags)
{
    if (dwFlags & ~DWORD(MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH))
        return fail(ERROR_INVALID_PARAMETER);
    if (!hasPathText(lpExistingFileName) || !hasPathText(lpNewFileName))
        return fail(ERROR_PATH_NOT_FOUND);
    std::string from = platform::fromWindowsForm(lpExistingFileName);
    std::string to = platform::fromWindowsForm(lpNewFileName);
    bool replace = dwFlags & MOVEFILE_REPLACE_EXISTING;

    struct stat source;
    if (lstat(from.c_str(), &source) != 0)
        return failWithErrno(errno, from);
    bool targetExists = false;
    if (replace)
        if (DWORD refusal = replaceRefusal(source, to, targetExists))
            return fail(refusal);

    int error = replace ? (rename(from.c_str(), to.c_str()) == 0 ? 0 : errno) : renameWithoutReplacing(from, to);
    if (error == EXDEV) {
        if (!(dwFlags & MOVEFILE_COPY_ALLOWED))
            return fail(ERROR_NOT_SAME_DEVICE);
        bool replaced = false;
        if (!moveByCopying(from, source, to, replace, dwFlags & MOVEFILE_WRITE_THROUGH, replaced))
            return FALSE;
        reportChange(PLATFORM_FILE_MOVED, to, from.c_str(), replaced, true);
        return TRUE;
    }
    if (error)
        return fail(renameFailureCode(error, from, to));
    // A rename within one file system loses nothing in a crash; making it
    // durable is the caller's business (dicom-host syncs the file and the
    // folders it changed), as write-through on Windows is about moves done
    // as copy and delete.
    reportChange(PLATFORM_FILE_MOVED, to, from.c_str(), targetExists);
    return TRUE;
}
