// Makes filed objects durable before they are acknowledged: exactly the
// files and folders their filing changed are synced, with group commit.
//
// For an object whose filing was observed (hand_over.h) a round syncs the
// data of its file (fdatasync) and the entries of every folder its filing
// changed (fsync): the file's folder, the folder it was moved out of, each
// folder created on the way and that folder's parent. A folder that another
// object's filing created and whose entry is not yet known to be on disk is
// synced with its parent for every object filed under it, so an object is
// never acknowledged inside a folder that a crash could still lose. Nothing
// else on the file system is waited for. An object whose filing was not seen
// (no toolkit, or a module that filed it by means the platform does not
// report) is made durable by syncfs(2) of the store's file systems instead,
// which is logged once.
//
// Group commit: a caller of waitUntilDurable() blocks until a round that
// began after its call has completed. A few rounds may run at once
// (roundsAtOnce): a caller that finds fewer running begins its own at once;
// otherwise new callers join the next round, which the first of them runs as
// soon as one of the running ones ends. A round syncs each file and folder
// once, however many of its callers need it. A failed sync fails the callers
// of its round that needed it, and no other.
//
// Why more than one: a round's syncs take the disk's write and flush time,
// and a caller that arrives just after one began would otherwise wait for
// it to end and then for its own, nearly two rounds. Why not always: rounds
// that overlap carry fewer objects each, so the shared folders are synced
// more often, and where the disk's flushes set the pace that costs more
// than the wait it saves. Rounds that overlap change nothing about what is
// made durable: each caller's round syncs everything its object needs, and
// a created folder is settled only by a round that synced it.
//
// A journal joins the round (journalWith): a caller may hand a record to
// journal with its object. The round holds the journal, appends its
// callers' records, and syncs the journal at the same time as the objects'
// files and folders, so that one flush of the disk serves both; then it
// releases the journal, withdrawing the records of the callers whose syncs
// failed. Rounds running at once take the journal one at a time, each from
// its hold to its release. A record thus counts as durable to the journal's
// readers only once its object is, and before its caller returns; a crash
// between the two syncs is the journal's to repair when it is opened again
// (its records after the last confirmation are checked against the store).
// A failed append, journal sync or release fails the callers that
// journaled.
// Thread-safe.
#ifndef HOST_DURABLE_SYNC_H
#define HOST_DURABLE_SYNC_H

#include "base/status.h"
#include "module/hand_over.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace host {

class DurableSync {
public:
    // What a round does on the file system; each answers whether that sync
    // succeeded. Tests replace them.
    struct Operations {
        // Puts the data of each file and the entries of each folder on disk:
        // one answer per file, then one per folder. Runs `alongside`, when
        // given, once, at the same time as those syncs.
        std::function<std::vector<Status>(const std::vector<std::filesystem::path>& files,
                                          const std::vector<std::filesystem::path>& folders,
                                          const std::function<void()>& alongside)>
            sync;
        // For filings that were not seen: everything on the store's file systems.
        std::function<Status()> syncWholeFileSystems;
    };

    // Appends one caller's record to the journal, unsynced: its sequence.
    using Record = std::function<Result<std::uint64_t>()>;

    // The journal a round holds, syncs beside the objects and releases
    // with the sequences of the records whose objects did not become
    // durable (events::Journal's hold, sync and release).
    struct Journal {
        std::function<void()> hold;
        std::function<Status()> sync;
        std::function<Status(std::span<const std::uint64_t> withdrawn)> release;
    };

    // At most `roundsAtOnce` (at least 1) rounds run at the same time.
    explicit DurableSync(Operations operations, size_t roundsAtOnce = 1);
    ~DurableSync();

    DurableSync(const DurableSync&) = delete;
    DurableSync& operator=(const DurableSync&) = delete;

    // The real operations: the writeback of every file started, then
    // fdatasync of each file and fsync of each folder, all at once on a few
    // threads, so that the file system makes them durable together (one
    // journal commit, one cache flush of the disk, where one sync after
    // another would flush once each); and syncfs(2) on every distinct file
    // system of `storeFolders` (of a folder's nearest existing ancestor while
    // the folder itself is missing or replaced by a file), where a folder
    // that cannot be opened at all fails that sync. Rounds running at once
    // share the sync threads.
    static std::unique_ptr<DurableSync> onDisk(std::vector<std::filesystem::path> storeFolders,
                                               size_t roundsAtOnce = 1);

    // The journal the callers' records go to. Set before the first
    // waitUntilDurable.
    void journalWith(Journal journal);

    // A folder the module has just created (from any thread, during its
    // call): until a round has synced it and its parent, every object filed
    // under it has them synced too.
    void folderCreated(const std::filesystem::path& folder);

    // Blocks until a round begun after this call has synced every location
    // of `filed`, and with `unseen` the store's whole file systems, and then
    // journaled `record` when given; a failure says which of those failed.
    Status waitUntilDurable(std::span<const FiledLocation> filed, bool unseen, const Record& record = {});
    // One object: its location, or none when its filing was not seen.
    Status waitUntilDurable(const std::optional<FiledLocation>& filed, const Record& record = {});

    // Called after each round, on the thread that ran it, with the number
    // of objects it made durable and the time its syncs took. Set before
    // the first call of waitUntilDurable.
    using RoundObserver = std::function<void(size_t objects, std::chrono::steady_clock::duration took)>;
    void observeRounds(RoundObserver observer) { roundObserver_ = std::move(observer); }

    // Callers inside waitUntilDurable now, the one running a round included.
    size_t callersWaiting();

private:
    struct Caller;
    struct Round;
    struct Plan;

    Plan planRound(const Round& round);
    bool appendRecords(const Round& round, std::unique_lock<std::mutex>& journalTurn);
    void runRound(Plan& plan, const std::function<void()>& alongside);
    void releaseRecords(const Round& round, const Status& journalSynced);

    Operations operations_;
    const size_t roundsAtOnce_;
    Journal journal_;
    std::mutex journalTurn_; // held by a round from its journal's hold to its release
    std::mutex mutex_;
    std::condition_variable roundEnded_;
    std::shared_ptr<Round> next_; // the round new callers join; not begun
    size_t running_ = 0;          // rounds begun and not yet ended
    size_t waiting_ = 0;
    // Folders created whose entry in their parent is not yet known to be on
    // disk, each with the number of its creation (to tell a later creation
    // of the same name from the one a round synced).
    std::unordered_map<std::string, std::uint64_t> unsettled_;
    std::uint64_t creations_ = 0;
    std::atomic<bool> unseenLogged_{false};
    RoundObserver roundObserver_;
};

} // namespace host

#endif // HOST_DURABLE_SYNC_H
