/*
 * Group commit for filed objects. Each waitUntilDurable caller joins the pending Round. The first
 * caller that finds no round running takes the pending round, builds a Plan listing each file and
 * folder once together with the callers needing it, and runs it with the mutex released. Callers
 * arriving meanwhile start a new pending round. runRound syncs file data, then folders, then whole
 * file systems for callers whose objects could not be located, and appends each failure to every
 * caller of the failed target. Folders reported through folderCreated stay in unsettled_ until a
 * round has synced both the folder and its parent, so later filings beneath them keep re-syncing
 * them. onDisk supplies the real operations.
 */
#include "durable_sync.h"

#include "host_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace host {

struct DurableSync::Caller {
    // A reference to the waiter's own vector. This is valid because the waiter stays blocked in
    // waitUntilDurable until its round is done.
    const std::vector<FiledLocation>& filed;
    bool unseen;
    std::string error;
};

struct DurableSync::Round {
    // Held through a shared_ptr so that waiters keep their round after next_ is reset and a new
    // round takes its place.
    std::vector<Caller*> callers;
    bool done = false;
};

// What one round syncs, each file and folder once, with the callers that
// need it.
struct DurableSync::Plan {
    struct Target {
        std::filesystem::path path;
        std::vector<Caller*> callers;
        std::string error;
    };
    std::vector<Target> files;
    std::vector<Target> folders;
    std::unordered_map<std::string, size_t> fileIndex;
    std::unordered_map<std::string, size_t> folderIndex;
    std::vector<Caller*> unseen;
    // Created folders this round settles, with their creation numbers.
    std::vector<std::pair<std::string, std::uint64_t>> settling;

    static void need(std::vector<Target>& targets, std::unordered_map<std::string, size_t>& index,
                     const std::filesystem::path& path, Caller* caller)
    {
        // Keyed by the native path, so each path gets one target per round.
        const auto [at, added] = index.try_emplace(path.native(), targets.size());
        if (added)
            targets.push_back({path, {}, {}});
        std::vector<Caller*>& callers = targets[at->second].callers;
        // planRound adds all of one caller's needs before moving to the next caller, so comparing
        // with the last entry is enough to list each caller once per target.
        if (callers.empty() || callers.back() != caller)
            callers.push_back(caller);
    }

    bool synced(const std::string& folder) const
    {
        const auto at = folderIndex.find(folder);
        // A folder counts as synced only when it was part of this plan and its sync left no error.
        return at != folderIndex.end() && folders[at->second].error.empty();
    }
};

DurableSync::DurableSync(Operations operations) : operations_(std::move(operations)) {}

DurableSync::~DurableSync() = default;

void DurableSync::folderCreated(const std::filesystem::path& folder)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Re-creating a folder that is already unsettled gives it a new number, which invalidates any
    // round still settling the old one.
    unsettled_[folder.native()] = ++creations_;
}

bool DurableSync::waitUntilDurable(const std::optional<FiledLocation>& filed, std::string& error)
{
    if (!filed)
        return waitUntilDurable({}, true, error);
    return waitUntilDurable(std::vector<FiledLocation>{*filed}, false, error);
}

bool DurableSync::waitUntilDurable(const std::vector<FiledLocation>& filed, bool unseen, std::string& error)
{
    // exchange makes exactly one thread log this notice for the object's lifetime.
    if (unseen && !unseenLogged_.exchange(true))
        logLine("durable: an object was filed where the host could not see it (no toolkit component, or a move "
                "the platform did not report); such objects are made durable by syncing the store's whole file "
                "system (said once)");
    Caller caller{filed, unseen, {}};
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    if (!next_)
        next_ = std::make_shared<Round>();
    const std::shared_ptr<Round> round = next_;
    round->callers.push_back(&caller);
    while (!round->done) {
        // Only a caller of the pending round starts it, and only when no round is running. Every
        // other caller waits for a notification and re-checks.
        if (!running_ && next_ == round) {
            // This round begins now: later callers join a new one.
            running_ = true;
            next_.reset();
            Plan plan = planRound(*round);
            // The I/O runs without the lock, so new callers can join next_ while it proceeds.
            lock.unlock();
            runRound(plan);
            lock.lock();
            for (const auto& [folder, creation] : plan.settling) {
                const auto at = unsettled_.find(folder);
                // A folder is erased only if it was not re-created since planning and both it and
                // its parent synced without error. Otherwise it stays unsettled for later rounds.
                if (at != unsettled_.end() && at->second == creation && plan.synced(folder) &&
                    plan.synced(std::filesystem::path(folder).parent_path().native()))
                    unsettled_.erase(at);
            }
            round->done = true;
            running_ = false;
            // Wakes this round's waiters so they can return, and the next round's waiters so one
            // of them starts it.
            roundEnded_.notify_all();
        } else {
            roundEnded_.wait(lock);
        }
    }
    --waiting_;
    error = caller.error;
    return error.empty();
}

DurableSync::Plan DurableSync::planRound(const Round& round)
{
    Plan plan;
    // A created folder and its parent, and the folder's creation while it
    // is unsettled.
    auto needCreated = [&](const std::filesystem::path& folder, Caller* caller) {
        Plan::need(plan.folders, plan.folderIndex, folder, caller);
        Plan::need(plan.folders, plan.folderIndex, folder.parent_path(), caller);
        // Only unsettled folders go into settling. A created folder that is already settled is
        // still synced, but nothing more is recorded.
        if (const auto at = unsettled_.find(folder.native()); at != unsettled_.end())
            plan.settling.emplace_back(at->first, at->second);
    };
    for (Caller* caller : round.callers) {
        if (caller->unseen)
            plan.unseen.push_back(caller);
        for (const FiledLocation& location : caller->filed) {
            Plan::need(plan.files, plan.fileIndex, location.file, caller);
            const std::filesystem::path folder = location.file.parent_path();
            Plan::need(plan.folders, plan.folderIndex, folder, caller);
            if (!location.movedOutOf.empty())
                Plan::need(plan.folders, plan.folderIndex, location.movedOutOf, caller);
            for (const std::filesystem::path& created : location.createdFolders)
                needCreated(created, caller);
            // Folders on the way that another filing created.
            if (!unsettled_.empty())
                for (std::filesystem::path up = folder; up.has_relative_path(); up = up.parent_path())
                    if (unsettled_.count(up.native()) != 0)
                        needCreated(up, caller);
        }
    }
    return plan;
}

void DurableSync::runRound(Plan& plan)
{
    auto failAll = [](Plan::Target& target, const std::string& why) {
        target.error = why;
        for (Caller* caller : target.callers)
            caller->error += (caller->error.empty() ? "" : "; ") + why;
    };
    // Exceptions from operations become failure texts, so one failing target cannot abort the rest
    // of the round.
    auto guarded = [](auto&& operation) -> std::string {
        try {
            return operation();
        } catch (const std::exception& e) {
            return e.what();
        } catch (...) {
            return "the sync failed";
        }
    };
    if (!plan.files.empty()) {
        std::vector<std::filesystem::path> paths;
        paths.reserve(plan.files.size());
        for (const Plan::Target& file : plan.files)
            paths.push_back(file.path);
        std::vector<std::string> answers;
        const std::string failure = guarded([&] {
            answers = operations_.syncFiles(paths);
            return std::string();
        });
        // If syncFiles threw, every file gets the exception text. If it returned too few answers
        // without throwing, the missing ones get "the sync failed".
        answers.resize(paths.size(), failure.empty() ? std::string("the sync failed") : failure);
        for (size_t i = 0; i < plan.files.size(); ++i)
            if (!answers[i].empty())
                failAll(plan.files[i], answers[i]);
    }
    // File data is synced before any folder, and each folder is synced separately so a failure
    // only reaches the callers of that folder.
    for (Plan::Target& folder : plan.folders)
        if (std::string failure = guarded([&] { return operations_.syncFolder(folder.path); }); !failure.empty())
            failAll(folder, failure);
    if (!plan.unseen.empty()) {
        // A pathless target whose only purpose is to let failAll reach the unseen callers.
        Plan::Target whole{{}, plan.unseen, {}};
        if (std::string failure = guarded([&] { return operations_.syncWholeFileSystems(); }); !failure.empty())
            failAll(whole, failure);
    }
}

size_t DurableSync::callersWaiting()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts the caller running the round, since waiting_ is incremented before any caller becomes
    // the runner.
    return waiting_;
}

namespace {

// A descriptor of `folder`, or, while it is missing or not a folder (moved
// or replaced after the objects were filed), of its nearest existing
// ancestor: the objects filed under it went along within that file system.
int openFolderOrAncestor(std::filesystem::path folder)
{
    for (;;) {
        const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // Any error other than missing or not-a-folder, or reaching a path with no relative part,
        // ends the climb.
        if (fd >= 0 || (errno != ENOENT && errno != ENOTDIR) || !folder.has_relative_path())
            return fd;
        const int error = errno;
        std::filesystem::path parent = folder.parent_path();
        // Guards against a path that is its own parent, which would otherwise loop forever.
        if (parent == folder) {
            errno = error;
            return -1;
        }
        folder = std::move(parent);
    }
}

// syncfs(2) once on each distinct file system of `folders`, opened afresh
// each time, so a storage root that appears or is mounted later is the one
// synced.
std::string syncFileSystemsOf(const std::vector<std::filesystem::path>& folders)
{
    std::vector<dev_t> synced;
    std::string failure;
    auto fail = [&failure](const std::string& why) { failure = failure.empty() ? why : failure + "; " + why; };
    for (const auto& folder : folders) {
        const int fd = openFolderOrAncestor(folder);
        if (fd < 0) {
            fail("cannot open " + folder.string() + " to sync it: " + std::strerror(errno));
            continue;
        }
        struct stat status;
        if (fstat(fd, &status) != 0) {
            fail("cannot look at " + folder.string() + ": " + std::strerror(errno));
        } else if (std::find(synced.begin(), synced.end(), status.st_dev) == synced.end()) {
            // A device is recorded only after syncfs succeeds, so a failed file system is tried
            // again for the next folder on it.
            if (syncfs(fd) == 0)
                synced.push_back(status.st_dev);
            else
                fail("sync of the file system of " + folder.string() + " failed: " + std::strerror(errno));
        }
        close(fd);
    }
    return failure;
}

bool isGone(int error) { return error == ENOENT || error == ENOTDIR; }

// fdatasync of each file, with the writeback of all of them started first so
// that the disk takes them together. A file or folder gone since it was
// filed (replaced by a later object of the same name, or moved away by hand)
// is answered by `whole`, which covers wherever it went.
std::vector<std::string> syncFileData(const std::vector<std::filesystem::path>& files,
                                      const std::function<std::string()>& whole)
{
    // Caps open descriptors. Example: 300 files are handled as 0–127, 128–255 and 256–299.
    constexpr size_t kOpenAtOnce = 128;
    std::vector<std::string> answers(files.size());
    std::vector<int> fds;
    for (size_t first = 0; first < files.size(); first += kOpenAtOnce) {
        const size_t end = std::min(files.size(), first + kOpenAtOnce);
        fds.assign(end - first, -1);
        for (size_t i = first; i < end; ++i) {
            int& fd = fds[i - first];
            fd = open(files[i].c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0)
                sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
            else
                answers[i] = isGone(errno) ? whole()
                                           : "cannot open " + files[i].string() + " to sync it: " + std::strerror(errno);
        }
        for (size_t i = first; i < end; ++i) {
            const int fd = fds[i - first];
            if (fd < 0)
                continue;
            if (fdatasync(fd) != 0)
                answers[i] = "sync of " + files[i].string() + " failed: " + std::strerror(errno);
            close(fd);
        }
    }
    return answers;
}

std::string syncFolderEntries(const std::filesystem::path& folder, const std::function<std::string()>& whole)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return isGone(errno) ? whole() : "cannot open " + folder.string() + " to sync it: " + std::strerror(errno);
    std::string failure;
    // fsync on the folder's descriptor is what makes its entries, the names of the filed files,
    // durable.
    if (fsync(fd) != 0)
        failure = "sync of the folder " + folder.string() + " failed: " + std::strerror(errno);
    close(fd);
    return failure;
}

} // namespace

std::unique_ptr<DurableSync> DurableSync::onDisk(std::vector<std::filesystem::path> storeFolders)
{
    // The store folders move into whole, and each operation lambda holds its own copy of whole.
    std::function<std::string()> whole = [folders = std::move(storeFolders)] { return syncFileSystemsOf(folders); };
    Operations operations;
    operations.syncFiles = [whole](const std::vector<std::filesystem::path>& files) {
        return syncFileData(files, whole);
    };
    operations.syncFolder = [whole](const std::filesystem::path& folder) { return syncFolderEntries(folder, whole); };
    operations.syncWholeFileSystems = whole;
    return std::make_unique<DurableSync>(std::move(operations));
}

} // namespace host
