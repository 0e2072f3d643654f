#include "durable/durable_sync.h"

#include "log/host_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

namespace host {

namespace {

// The operation's answer, or a failure for an exception it let out.
template <class Operation>
Status guarded(Operation&& operation)
{
    try {
        return operation();
    } catch (const std::exception& e) {
        return Status::failure(e.what());
    } catch (...) {
        return Status::failure("the sync failed");
    }
}

} // namespace

struct DurableSync::Caller {
    std::span<const FiledLocation> filed;
    bool unseen;
    const Record* record; // null or empty: nothing to journal
    Status outcome;
    std::optional<std::uint64_t> journaled; // the sequence of its record once appended
};

struct DurableSync::Round {
    std::vector<Caller*> callers;
    bool done = false;
};

// What one round syncs, each file and folder once, with the callers that
// need it.
struct DurableSync::Plan {
    struct Target {
        std::filesystem::path path;
        std::vector<Caller*> callers;
        Status outcome;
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
        const auto [at, added] = index.try_emplace(path.native(), targets.size());
        if (added)
            targets.push_back({path, {}, {}});
        std::vector<Caller*>& callers = targets[at->second].callers;
        if (callers.empty() || callers.back() != caller)
            callers.push_back(caller);
    }

    bool synced(const std::string& folder) const
    {
        const auto at = folderIndex.find(folder);
        return at != folderIndex.end() && folders[at->second].outcome.isOk();
    }
};

DurableSync::DurableSync(Operations operations, size_t roundsAtOnce)
    : operations_(std::move(operations)), roundsAtOnce_(std::max<size_t>(1, roundsAtOnce))
{
}

DurableSync::~DurableSync() = default;

void DurableSync::journalWith(Journal journal) { journal_ = std::move(journal); }

void DurableSync::folderCreated(const std::filesystem::path& folder)
{
    std::lock_guard<std::mutex> lock(mutex_);
    unsettled_[folder.native()] = ++creations_;
}

Status DurableSync::waitUntilDurable(const std::optional<FiledLocation>& filed, const Record& record)
{
    if (!filed)
        return waitUntilDurable({}, true, record);
    return waitUntilDurable(std::span<const FiledLocation>(&*filed, 1), false, record);
}

Status DurableSync::waitUntilDurable(std::span<const FiledLocation> filed, bool unseen, const Record& record)
{
    if (unseen && !unseenLogged_.exchange(true))
        logLine("durable: an object was filed where the host could not see it (no toolkit component, or a move "
                "the platform did not report); such objects are made durable by syncing the store's whole file "
                "system (said once)");
    Caller caller{filed, unseen, &record, {}, std::nullopt};
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    if (!next_)
        next_ = std::make_shared<Round>();
    const std::shared_ptr<Round> round = next_;
    round->callers.push_back(&caller);
    while (!round->done) {
        if (running_ < roundsAtOnce_ && next_ == round) {
            // This round begins now: later callers join a new one.
            ++running_;
            next_.reset();
            Plan plan = planRound(*round);
            const size_t objects = round->callers.size();
            lock.unlock();
            const auto began = std::chrono::steady_clock::now();
            Status journalSynced;
            std::unique_lock<std::mutex> journalTurn(journalTurn_, std::defer_lock);
            const bool journaling = appendRecords(*round, journalTurn);
            runRound(plan, journaling ? std::function<void()>([&] {
                journalSynced = journal_.sync ? guarded(journal_.sync) : Status::failure("no journal to sync");
            })
                                      : std::function<void()>());
            if (journaling)
                releaseRecords(*round, journalSynced);
            if (journalTurn.owns_lock())
                journalTurn.unlock();
            if (roundObserver_)
                roundObserver_(objects, std::chrono::steady_clock::now() - began);
            lock.lock();
            for (const auto& [folder, creation] : plan.settling) {
                const auto at = unsettled_.find(folder);
                if (at != unsettled_.end() && at->second == creation && plan.synced(folder) &&
                    plan.synced(std::filesystem::path(folder).parent_path().native()))
                    unsettled_.erase(at);
            }
            round->done = true;
            --running_;
            roundEnded_.notify_all();
        } else {
            roundEnded_.wait(lock);
        }
    }
    --waiting_;
    return caller.outcome;
}

DurableSync::Plan DurableSync::planRound(const Round& round)
{
    Plan plan;
    // A created folder and its parent, and the folder's creation while it
    // is unsettled.
    auto needCreated = [&](const std::filesystem::path& folder, Caller* caller) {
        Plan::need(plan.folders, plan.folderIndex, folder, caller);
        Plan::need(plan.folders, plan.folderIndex, folder.parent_path(), caller);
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

void DurableSync::runRound(Plan& plan, const std::function<void()>& alongside)
{
    auto failAll = [](Plan::Target& target, const Status& why) {
        target.outcome = why;
        for (Caller* caller : target.callers)
            caller->outcome = caller->outcome.also(why);
    };
    if (!plan.files.empty() || !plan.folders.empty()) {
        std::vector<std::filesystem::path> files, folders;
        files.reserve(plan.files.size());
        folders.reserve(plan.folders.size());
        for (const Plan::Target& file : plan.files)
            files.push_back(file.path);
        for (const Plan::Target& folder : plan.folders)
            folders.push_back(folder.path);
        std::vector<Status> answers;
        bool ranAlongside = false;
        const std::function<void()> once = [&] {
            if (alongside && !std::exchange(ranAlongside, true))
                alongside();
        };
        const Status failure = guarded([&] {
            answers = operations_.sync(files, folders, alongside ? once : std::function<void()>());
            return Status::ok();
        });
        once(); // the operation failed before running it
        answers.resize(files.size() + folders.size(), failure.isOk() ? Status::failure("the sync failed") : failure);
        for (size_t i = 0; i < answers.size(); ++i)
            if (!answers[i])
                failAll(i < files.size() ? plan.files[i] : plan.folders[i - files.size()], answers[i]);
    } else if (alongside) {
        alongside();
    }
    if (!plan.unseen.empty()) {
        Plan::Target whole{{}, plan.unseen, {}};
        if (const Status outcome = guarded([&] { return operations_.syncWholeFileSystems(); }); !outcome)
            failAll(whole, outcome);
    }
}

// Before the round's syncs: the journal's turn taken, the journal held and
// the callers' records appended. Whether the round journals anything.
bool DurableSync::appendRecords(const Round& round, std::unique_lock<std::mutex>& journalTurn)
{
    const bool any = std::any_of(round.callers.begin(), round.callers.end(),
                                 [](const Caller* caller) { return caller->record != nullptr && *caller->record; });
    if (!any)
        return false;
    journalTurn.lock();
    if (journal_.hold)
        journal_.hold();
    for (Caller* caller : round.callers) {
        if (caller->record == nullptr || !*caller->record)
            continue;
        Result<std::uint64_t> appended = Status::failure("the record could not be made");
        if (const Status made = guarded([&] {
                appended = (*caller->record)();
                return Status::ok();
            });
            !made)
            appended = made;
        if (appended)
            caller->journaled = *appended;
        else
            caller->outcome = caller->outcome.also(appended.status().within("the events journal"));
    }
    return true;
}

// After the round's syncs: the journal released, without the records of
// the callers whose objects are not durable; a failed journal fails the
// callers whose records it held.
void DurableSync::releaseRecords(const Round& round, const Status& journalSynced)
{
    std::vector<std::uint64_t> withdrawn;
    for (const Caller* caller : round.callers)
        if (caller->journaled && !caller->outcome)
            withdrawn.push_back(*caller->journaled);
    const Status released = journal_.release ? guarded([&] { return journal_.release(withdrawn); })
                                             : Status::failure("no journal to release");
    const Status journaled = journalSynced.isOk() ? released : journalSynced;
    if (!journaled)
        for (Caller* caller : round.callers)
            if (caller->journaled && caller->outcome)
                caller->outcome = journaled.within("the events journal");
}

size_t DurableSync::callersWaiting()
{
    std::lock_guard<std::mutex> lock(mutex_);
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
        if (fd >= 0 || (errno != ENOENT && errno != ENOTDIR) || !folder.has_relative_path())
            return fd;
        const int error = errno;
        std::filesystem::path parent = folder.parent_path();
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
Status syncFileSystemsOf(const std::vector<std::filesystem::path>& folders)
{
    std::vector<dev_t> synced;
    Status outcome;
    for (const auto& folder : folders) {
        const int fd = openFolderOrAncestor(folder);
        if (fd < 0) {
            outcome = outcome.also(Status::systemFailure("cannot open " + folder.string() + " to sync it", errno));
            continue;
        }
        struct stat status;
        if (fstat(fd, &status) != 0) {
            outcome = outcome.also(Status::systemFailure("cannot look at " + folder.string(), errno));
        } else if (std::find(synced.begin(), synced.end(), status.st_dev) == synced.end()) {
            if (syncfs(fd) == 0)
                synced.push_back(status.st_dev);
            else
                outcome = outcome.also(
                    Status::systemFailure("sync of the file system of " + folder.string() + " failed", errno));
        }
        close(fd);
    }
    return outcome;
}

// Runs the tasks of a batch at once on a few threads, the calling one
// included, and returns when all of them are done. Batches of rounds that
// run at the same time share the threads: each caller works on its own
// batch, the helpers on whichever has tasks not yet begun. Thread-safe.
class ConcurrentSyncs {
public:
    explicit ConcurrentSyncs(size_t helpers)
    {
        for (size_t i = 0; i < helpers; ++i)
            threads_.emplace_back([this] { help(); });
    }
    ~ConcurrentSyncs()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& thread : threads_)
            thread.join();
    }
    ConcurrentSyncs(const ConcurrentSyncs&) = delete;
    ConcurrentSyncs& operator=(const ConcurrentSyncs&) = delete;

    void run(size_t count, const std::function<void(size_t)>& task)
    {
        if (count == 0)
            return;
        Batch batch{&task, count};
        std::unique_lock<std::mutex> lock(mutex_);
        open_.push_back(&batch);
        // As many helpers as there are tasks besides the caller's first.
        for (size_t woken = 1; woken < count && woken <= threads_.size(); ++woken)
            wake_.notify_one();
        work(lock, batch);
        done_.wait(lock, [&] { return batch.finished == batch.count; });
    }

private:
    struct Batch {
        const std::function<void(size_t)>* task;
        size_t count;
        size_t next = 0;
        size_t finished = 0;
    };

    void help()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || !open_.empty(); });
            if (stopping_)
                return;
            work(lock, *open_.front());
        }
    }

    // Takes the batch's tasks until none is left to begin. A batch leaves
    // the open ones with its last task begun, and its caller may return as
    // soon as that task is finished: nothing here touches it after.
    void work(std::unique_lock<std::mutex>& lock, Batch& batch)
    {
        while (batch.next < batch.count) {
            const size_t index = batch.next++;
            if (batch.next == batch.count)
                open_.erase(std::find(open_.begin(), open_.end(), &batch));
            const std::function<void(size_t)>& task = *batch.task;
            lock.unlock();
            task(index);
            lock.lock();
            if (++batch.finished == batch.count) {
                done_.notify_all();
                return;
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::vector<Batch*> open_; // batches with tasks not yet begun, oldest first
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// Threads besides the leader that sync at once: enough for the files and
// folders of the objects of a handful of associations finishing together.
constexpr size_t kSyncHelpers = 7;

bool isGone(int error) { return error == ENOENT || error == ENOTDIR; }

// A file or folder opened to be synced, or why it could not be. One gone
// since it was filed (replaced by a later object of the same name, or moved
// away by hand) is answered by `whole`, which covers wherever it went.
struct ToSync {
    int fd = -1;
    Status outcome;

    ToSync(const std::filesystem::path& path, bool folder, const std::function<Status()>& whole)
    {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
        if (fd < 0)
            outcome = isGone(errno) ? whole() : Status::systemFailure("cannot open " + path.string() + " to sync it", errno);
    }
};

// fdatasync of a file or fsync of a folder, then closes it: its answer.
Status syncAndClose(ToSync& item, const std::filesystem::path& path, bool folder)
{
    if (item.fd < 0)
        return item.outcome;
    if ((folder ? fsync(item.fd) : fdatasync(item.fd)) != 0)
        item.outcome = Status::systemFailure(
            "sync of " + std::string(folder ? "the folder " : "") + path.string() + " failed", errno);
    close(item.fd);
    return item.outcome;
}


} // namespace

std::unique_ptr<DurableSync> DurableSync::onDisk(std::vector<std::filesystem::path> storeFolders, size_t roundsAtOnce)
{
    std::function<Status()> whole = [folders = std::move(storeFolders)] { return syncFileSystemsOf(folders); };
    auto helpers = std::make_shared<ConcurrentSyncs>(kSyncHelpers);
    Operations operations;
    operations.sync = [whole, helpers](const std::vector<std::filesystem::path>& files,
                                       const std::vector<std::filesystem::path>& folders,
                                       const std::function<void()>& alongside) {
        // The files' writeback started first, so that the disk takes them
        // together however many there are; descriptors of at most a bounded
        // number of files are held at once.
        constexpr size_t kOpenAtOnce = 256;
        std::vector<Status> answers(files.size() + folders.size());
        std::vector<ToSync> items;
        for (size_t first = 0; first < answers.size(); first += kOpenAtOnce) {
            const size_t end = std::min(answers.size(), first + kOpenAtOnce);
            items.clear();
            for (size_t i = first; i < end; ++i) {
                const bool folder = i >= files.size();
                items.emplace_back(folder ? folders[i - files.size()] : files[i], folder, whole);
                if (!folder && items.back().fd >= 0)
                    sync_file_range(items.back().fd, 0, 0, SYNC_FILE_RANGE_WRITE);
            }
            // `alongside` is one more task of the first batch.
            const bool withAlongside = first == 0 && alongside;
            helpers->run(items.size() + (withAlongside ? 1 : 0), [&](size_t k) {
                if (k == items.size()) {
                    alongside();
                    return;
                }
                const size_t i = first + k;
                const bool folder = i >= files.size();
                answers[i] = syncAndClose(items[k], folder ? folders[i - files.size()] : files[i], folder);
            });
        }
        return answers;
    };
    operations.syncWholeFileSystems = whole;
    return std::make_unique<DurableSync>(std::move(operations), roundsAtOnce);
}

} // namespace host
