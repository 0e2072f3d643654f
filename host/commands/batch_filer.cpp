#include "commands/batch_filer.h"

#include "commands/file_collector.h"

#include "base/shutdown_signal.h"
#include "commands/file_copy.h"
#include "commands/same_file_search.h"
#include "incoming/incoming_folder_lock.h"
#include "incoming/object_check.h"
#include "log/host_log.h"
#include "module/filing_outcome.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

namespace host {
namespace {

// The owner, group and permission bits of a file made in the incoming
// folder: what the server gives every object it files.
struct ArchiveAttributes {
    uid_t owner;
    gid_t group;
    mode_t mode;
};

std::optional<ArchiveAttributes> archiveAttributes(IncomingFolder& incoming)
{
    const IncomingName probe = incoming.reserveName();
    const int fd = open(probe.partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return std::nullopt;
    struct stat made {};
    const bool known = fstat(fd, &made) == 0;
    close(fd);
    probe.discard();
    if (!known)
        return std::nullopt;
    return ArchiveAttributes{made.st_uid, made.st_gid, static_cast<mode_t>(made.st_mode & 07777)};
}

// Whether `file` looks removable: its folder may be written (not read-only,
// not immutable, the user's rights) and the file itself is not immutable.
// Not the last word: an append-only file passes, and its removal fails later.
bool looksRemovable(const std::filesystem::path& file)
{
    return faccessat(AT_FDCWD, file.parent_path().c_str(), W_OK | X_OK, AT_EACCESS) == 0 &&
           faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) == 0;
}

// Whether a hard link to the original may be filed: the archive must never
// share an inode with a file the user keeps, nor keep the user's owner and
// mode (a read-only object could never be replaced by a resend, a
// world-writable one changed by anyone). So only an original that already
// has the archive's owner, group and mode, and that looks removable, is
// linked; any other gets a copy of its own.
bool mayLink(const std::filesystem::path& original, const struct stat& itself,
             const std::optional<ArchiveAttributes>& archive)
{
    return archive && S_ISREG(itself.st_mode) && itself.st_uid == archive->owner && itself.st_gid == archive->group &&
           (itself.st_mode & 07777) == archive->mode && looksRemovable(original);
}

// A second name in the incoming folder for `original`: a hard link when
// `link` and the file system allows it, else a whole copy.
Result<std::filesystem::path> makeSecondName(const std::filesystem::path& original, bool link,
                                             IncomingFolder& incoming)
{
    const IncomingName name = incoming.reserveName();
    if (link && ::link(original.c_str(), name.complete.c_str()) == 0)
        return std::filesystem::path(name.complete);
    Status copied = copyIntoNewFile(original, name.partial);
    if (copied)
        copied = name.publish();
    else
        name.discard();
    if (!copied)
        return copied.within("cannot copy into the incoming folder");
    return std::filesystem::path(name.complete);
}

// An original to remove once its filed object is durable, and the file it
// was when handed over: a different file at that name by then (the module
// filed the object under the original's own name) is not removed.
struct FiledOriginal {
    std::filesystem::path path;
    dev_t device;
    ino_t inode;
    bool linked; // the filed object is a hard link to it
    std::filesystem::path filedAs; // where the module put it, when seen
};

// What becomes of a filed object that is a hard link to an original that
// stays: it gets a copy of its own.
std::string separateFromOriginal(const FiledOriginal& original, const std::filesystem::path& storageRoot,
                                 const std::optional<ArchiveAttributes>& archive)
{
    const std::optional<std::filesystem::path> filed =
        !original.filedAs.empty() ? std::optional(original.filedAs)
                                  : findSameFile(storageRoot, original.device, original.inode, original.path);
    if (!filed)
        return "the filed object that shares its data cannot be found under " + escapeForLog(storageRoot.string());
    if (const Status copied = replaceWithOwnCopy(*filed, archive ? archive->mode : 0644); !copied)
        return "the filed object " + escapeForLog(filed->string()) + " still shares its data (cannot copy it: " +
               copied.message() + ")";
    return "the filed object " + escapeForLog(filed->string()) + " got a copy of its own";
}

// Removes the originals whose filed objects are durable; answers how many
// stay, each logged.
unsigned removeOriginals(const std::vector<FiledOriginal>& originals, const std::filesystem::path& storageRoot,
                         const std::optional<ArchiveAttributes>& archive)
{
    unsigned stayed = 0;
    for (const FiledOriginal& original : originals) {
        struct stat now;
        if (lstat(original.path.c_str(), &now) != 0 || now.st_dev != original.device ||
            now.st_ino != original.inode)
            continue;
        std::error_code ec;
        if (std::filesystem::remove(original.path, ec) || !ec)
            continue;
        ++stayed;
        std::string line = escapeForLog(original.path.string()) + ": filed, but the original cannot be removed (" +
                           ec.message() + "), so it stays";
        if (original.linked)
            line += "; " + separateFromOriginal(original, storageRoot, archive);
        logLine(line);
    }
    return stayed;
}

class ProgressBar {
public:
    explicit ProgressBar(size_t total) : total_(total), enabled_(isatty(STDERR_FILENO) && total > 0) {}
    ~ProgressBar() { clear(); }

    void clear()
    {
        if (enabled_)
            setStatusLine("");
    }

    void show(size_t done, unsigned failed)
    {
        if (!enabled_)
            return;
        auto now = std::chrono::steady_clock::now();
        if (done != total_ && now - lastDrawn_ < std::chrono::milliseconds(100))
            return;
        lastDrawn_ = now;
        constexpr size_t width = 40;
        const size_t filled = width * done / total_;
        std::string line = "[";
        line.append(filled, '#').append(width - filled, '.');
        line += "] " + std::to_string(done) + "/" + std::to_string(total_);
        if (failed)
            line += ", " + std::to_string(failed) + " failed";
        setStatusLine(line);
    }

private:
    size_t total_;
    bool enabled_;
    std::chrono::steady_clock::time_point lastDrawn_{};
};

} // namespace

int runBatchFiling(ModuleSession& session, const ServedConfiguration& settings,
                   const FilingOptions& options, IncomingFolder& incoming, DurableSync* durability)
{
    const std::string calledAeTitle = options.calledAeTitle.value_or(settings.aeTitle);
    unsigned filed = 0;
    unsigned failed = 0;
    const CollectedFiles collected = collectFiles(options.paths);
    for (const auto& line : collected.unusable)
        logLine(line);
    failed += static_cast<unsigned>(collected.unusable.size());
    const std::vector<std::filesystem::path>& files = collected.files;
    ProgressBar progress(files.size());
    std::vector<FiledOriginal> toRemove;
    std::vector<FiledLocation> filedAt; // what the final sync covers
    bool unseen = false;                // a filing the host could not see: the whole file system is synced
    const std::optional<ArchiveAttributes> archive = options.copy ? std::nullopt : archiveAttributes(incoming);

    size_t done = 0;
    for (const auto& file : files) {
        if (ShutdownSignal::requested()) {
            logLine("interrupted: " + std::to_string(files.size() - done) + " file(s) not handed over");
            failed += static_cast<unsigned>(files.size() - done);
            break;
        }
        const std::string name = escapeForLog(file.string());
        std::string notice;
        const ObjectCheck check = checkExistingFile(file, notice);
        Status outcome = check.passed() ? Status::ok() : Status::failure(check.reason);
        if (!notice.empty())
            logLine(name + ": " + notice);
        struct stat itself;
        std::filesystem::path handed;
        std::string where; // " as a/b.dcm", as serve logs it; empty when the move was not seen
        bool linked = false;
        if (outcome) {
            if (lstat(file.c_str(), &itself) != 0) {
                outcome = Status::failure("cannot look at it");
            } else {
                Result<std::filesystem::path> second =
                    makeSecondName(file, !options.copy && mayLink(file, itself, archive), incoming);
                outcome = second.status();
                if (second) {
                    handed = *second;
                    struct stat named;
                    linked = lstat(handed.c_str(), &named) == 0 && named.st_ino == itself.st_ino &&
                             named.st_dev == itself.st_dev;
                }
            }
        }
        if (outcome) {
            HandOver handOver = session.handOver(handed.native(), options.callingAeTitle, calledAeTitle, durability);
            const ModuleVerdict& verdict = handOver.verdict;
            std::filesystem::path filedAs;
            if (verdict.outcome == FilingOutcome::Filed) {
                if (handOver.filed) {
                    filedAs = handOver.filed->file;
                    where = " " + handOver.filed->describeUnder(settings.storageRoot);
                    filedAt.push_back(std::move(*handOver.filed));
                } else {
                    unseen = true;
                }
            }
            std::error_code ignored;
            if (verdict.outcome == FilingOutcome::Refused)
                std::filesystem::remove(handed, ignored);
            struct stat left;
            if (verdict.outcome != FilingOutcome::Filed)
                outcome = verdict.filing;
            else if (lstat(handed.c_str(), &left) != 0) {
                if (!options.copy)
                    toRemove.push_back({file, itself.st_dev, itself.st_ino, linked, filedAs});
            }
            else if (left.st_dev == itself.st_dev && left.st_ino == itself.st_ino)
                // Taken but not moved (no toolkit, or filed under the
                // original's own name): the original is the one copy.
                std::filesystem::remove(handed, ignored);
        }
        if (outcome) {
            ++filed;
            logLine(name + ": filed" + where);
        } else {
            ++failed;
            logLine(name + ": failed: " + outcome.message() + "; the original stays");
        }
        progress.show(++done, failed);
    }
    progress.clear();

    if (filed != 0 && durability != nullptr) {
        if (const Status durable = durability->waitUntilDurable(filedAt, unseen); !durable) {
            logLine("filed " + std::to_string(filed) + ", failed " + std::to_string(failed) +
                    "; the store could not be synced, so the originals stay: " + durable.message());
            return 1;
        }
    }
    const unsigned stayed = removeOriginals(toRemove, settings.storageRoot, archive);
    logLine("filed " + std::to_string(filed) + ", failed " + std::to_string(failed) +
            (stayed == 0 ? std::string() : "; " + std::to_string(stayed) + " original(s) could not be removed and stay"));
    return failed == 0 && stayed == 0 ? 0 : 1;
}

} // namespace host
