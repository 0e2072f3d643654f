// The group commit of dicom-host's durable acknowledgement, driven through
// sync operations that the test records, holds, releases and fails, and the
// real operations on a scratch folder.
#include "durable/durable_sync.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The round (from 1) that the calling thread runs, for rounds that overlap.
thread_local size_t tRound = 0;

// Sync operations that record what each round synced, hold each round until
// the test releases it, and fail the paths the test names.
class RecordedSyncs {
public:
    // With hold set, round n blocks inside its sync until releaseOne has been called at least n
    // times. Without it, every round runs straight through.
    explicit RecordedSyncs(bool hold = false) : hold_(hold) {}

    // Builds the fake operations. The sync callback opens a new recorded round on the calling
    // thread, records each file and then each folder, and runs `alongside` after them, so whatever
    // it records lands after the path syncs. It answers one Status per path, files first and then
    // folders, each failing only as failOn says. The whole-file-system sync is recorded as "whole"
    // in the calling thread's current round.
    host::DurableSync::Operations operations()
    {
        host::DurableSync::Operations operations;
        operations.sync = [this](const std::vector<fs::path>& files, const std::vector<fs::path>& folders,
                                 const std::function<void()>& alongside) {
            // The round must begin first: it sets tRound, and record indexes the round through
            // tRound. With tRound still 0, `at` would throw instead of recording.
            beginRound();
            std::vector<host::Status> answers;
            for (const fs::path& file : files)
                answers.push_back(record("file " + file.string()));
            for (const fs::path& folder : folders)
                answers.push_back(record("folder " + folder.string()));
            if (alongside)
                alongside();
            return answers;
        };
        operations.syncWholeFileSystems = [this] { return record("whole"); };
        return operations;
    }

    // Keys are the exact recorded strings, so failOn("folder /store") fails every later "folder
    // /store" sync in any round. Nothing removes an entry again.
    void failOn(const std::string& what) { failing_[what] = "sync of " + what + " failed: Input/output error"; }

    // A journal that joins the rounds: its hold, appends, sync and release
    // are recorded in the round that makes them (what comes before the
    // round's file syncs, in it too), and fail as failOn says. Appends
    // answer sequences from 1.
    host::DurableSync::Record append(const std::string& name)
    {
        // The append is recorded among the entries waiting for the next round. If that entry is
        // failing, its Status is returned and no sequence is taken. Otherwise the shared counter
        // is bumped, so appends z, a and b get 1, 2 and 3 in the order they reach it, whatever
        // their names.
        return [this, name]() -> host::Result<std::uint64_t> {
            if (const host::Status appended = recordBeforeRound("append " + name); !appended)
                return appended;
            std::lock_guard<std::mutex> lock(mutex_);
            return ++sequence_;
        };
    }
    host::DurableSync::Journal journal()
    {
        // The hold is recorded before the round and its outcome is dropped. The journal sync and
        // the release land in the calling thread's round. A release withdrawing {2} is recorded as
        // "release withdrawing 2", so a failOn key must spell out the withdrawn sequences.
        return {[this] { (void)recordBeforeRound("hold"); }, [this] { return record("journal sync"); },
                [this](std::span<const std::uint64_t> withdrawn) {
                    std::string what = "release";
                    for (const std::uint64_t sequence : withdrawn)
                        what += " withdrawing " + std::to_string(sequence);
                    return record(what);
                }};
    }

    // Waits until round number `round` (from 1) has begun.
    void awaitBegun(size_t round)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // beginRound notifies after each push, so this wakes as soon as the round count reaches
        // `round`.
        changed_.wait(lock, [&] { return rounds_.size() >= round; });
    }

    // Releases are counted, not paired with rounds. A release made before round n begins lets
    // round n run without waiting once it does begin.
    void releaseOne()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++released_;
        changed_.notify_all();
    }

    // Returns a copy taken under the lock, so the test can inspect it while other rounds go on
    // recording.
    std::vector<std::vector<std::string>> rounds()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return rounds_;
    }

private:
    // A round's first operation is its sync of files and folders (every
    // caller here has them).
    void beginRound()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Entries recorded since the previous round began, such as "hold" and "append z", become
        // the first entries of the new round. The exchange empties the pending list for the next
        // one.
        rounds_.push_back(std::exchange(beforeRound_, {}));
        // Notify before any hold wait, so awaitBegun sees a round that is about to block.
        changed_.notify_all();
        // The round's number is its position after the push, counting from 1.
        const size_t round = rounds_.size();
        tRound = round;
        // Waiting on the condition variable releases the mutex, so releaseOne and other threads
        // can still record while this round is held.
        if (hold_)
            changed_.wait(lock, [&] { return released_ >= round; });
    }

    host::Status record(const std::string& what)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        rounds_.at(tRound - 1).push_back(what);
        return outcomeOf(what);
    }

    host::Status recordBeforeRound(const std::string& what)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        beforeRound_.push_back(what);
        return outcomeOf(what);
    }

    host::Status outcomeOf(const std::string& what) const
    {
        // Lookup is by exact string; anything not registered with failOn succeeds.
        const auto failing = failing_.find(what);
        return failing == failing_.end() ? host::Status::ok() : host::Status::failure(failing->second);
    }

    bool hold_;
    // Maps each recorded string to the failure message it answers with.
    std::map<std::string, std::string> failing_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // One list of recorded operations per round, in the order rounds began.
    std::vector<std::vector<std::string>> rounds_;
    // Operations recorded since the last round began, waiting to be moved into the next one.
    std::vector<std::string> beforeRound_;
    // How many times releaseOne has been called.
    size_t released_ = 0;
    // The last journal sequence handed out, 0 before any append.
    std::uint64_t sequence_ = 0;
};

// Every filing here leaves the same incoming folder, so every round also syncs "folder
// /store/.incoming". Created folders keep the order given.
host::FiledLocation filedAt(const std::string& file, std::vector<std::string> created = {})
{
    host::FiledLocation location;
    location.file = file;
    location.movedOutOf = "/store/.incoming";
    for (const std::string& folder : created)
        location.createdFolders.push_back(folder);
    return location;
}

// Runs one waitUntilDurable on its own thread. `returned` is atomic so the test can poll it while
// the thread still runs; `durable` and `error` are read only after join.
struct Caller {
    std::thread thread;
    std::atomic<bool> returned{false};
    bool durable = false;
    std::string error;

    void start(host::DurableSync& sync, std::vector<host::FiledLocation> filed, bool unseen = false,
               host::DurableSync::Record record = {})
    {
        // `sync` is captured by reference, so the DurableSync must outlive the thread. Each test
        // joins every caller before it returns.
        thread = std::thread([this, &sync, filed = std::move(filed), unseen, record = std::move(record)] {
            const host::Status outcome = sync.waitUntilDurable(filed, unseen, record);
            durable = outcome.isOk();
            error = outcome.message();
            returned = true;
        });
    }
};

// Spins until at least `count` callers are inside waitUntilDurable. Tests use it to be sure every
// caller they started has arrived before they release a round.
void awaitWaiting(host::DurableSync& sync, size_t count)
{
    while (sync.callersWaiting() < count)
        std::this_thread::yield();
}

// Lets expectations ignore the order in which a round syncs its paths.
std::vector<std::string> sorted(std::vector<std::string> items)
{
    std::sort(items.begin(), items.end());
    return items;
}

TEST(DurableSyncTest, SyncsTheFileItsFolderTheFolderItLeftAndEachCreatedFolderWithItsParent)
{
    RecordedSyncs syncs;
    host::DurableSync sync(syncs.operations());
    // Created {/store/s1, /store/s1/r1} adds their parents /store and /store/s1. With the file,
    // its folder /store/s1/r1 and the incoming folder, that gives five syncs, and /store/s1/r1
    // appears only once.
    const host::Status outcome = sync.waitUntilDurable(filedAt("/store/s1/r1/a.dcm", {"/store/s1", "/store/s1/r1"}));
    ASSERT_TRUE(outcome) << outcome.message();
    EXPECT_EQ(sorted(syncs.rounds().at(0)),
              sorted({"file /store/s1/r1/a.dcm", "folder /store/s1/r1", "folder /store/.incoming", "folder /store/s1",
                      "folder /store"}));
}

TEST(DurableSyncTest, CallersArrivingDuringARoundShareTheNextOneAndEachFolderIsSyncedOnceInIt)
{
    RecordedSyncs syncs(/*hold=*/true);
    host::DurableSync sync(syncs.operations());
    Caller first;
    first.start(sync, {filedAt("/store/s1/r1/a.dcm")});
    // The first caller's round is now held, so the three later callers arrive while it runs.
    syncs.awaitBegun(1);

    Caller later[3];
    later[0].start(sync, {filedAt("/store/s1/r1/b.dcm")});
    later[1].start(sync, {filedAt("/store/s1/r1/c.dcm")});
    later[2].start(sync, {filedAt("/store/s2/r2/d.dcm", {"/store/s2", "/store/s2/r2"})});
    // Four counts the held first caller too. Waiting for all four makes sure the three later
    // callers have arrived before the first round is released, so they share one round.
    awaitWaiting(sync, 4);
    syncs.releaseOne();
    first.thread.join();
    EXPECT_TRUE(first.durable) << first.error;

    // The round that was running began before their calls: they wait for the next.
    syncs.awaitBegun(2);
    for (const Caller& caller : later)
        EXPECT_FALSE(caller.returned) << "answered before a round that began after its call had completed";
    syncs.releaseOne();
    for (Caller& caller : later) {
        caller.thread.join();
        EXPECT_TRUE(caller.durable) << caller.error;
    }
    const auto rounds = syncs.rounds();
    ASSERT_EQ(rounds.size(), 2u) << "one round serves every caller that arrived while another ran";
    // /store/s1/r1 and /store/.incoming are needed by several callers yet appear once. d's created
    // folders bring in their parents /store/s2 and /store.
    EXPECT_EQ(sorted(rounds[1]), sorted({"file /store/s1/r1/b.dcm", "file /store/s1/r1/c.dcm", "file /store/s2/r2/d.dcm",
                                         "folder /store/s1/r1", "folder /store/.incoming", "folder /store/s2/r2",
                                         "folder /store/s2", "folder /store"}));
}

TEST(DurableSyncTest, WithTwoRoundsAtOnceACallerBeginsItsOwnBesideARunningRoundAndLaterOnesJoinTheNext)
{
    RecordedSyncs syncs(/*hold=*/true);
    host::DurableSync sync(syncs.operations(), /*roundsAtOnce=*/2);
    Caller first, second;
    first.start(sync, {filedAt("/store/s1/r1/a.dcm")});
    syncs.awaitBegun(1);
    second.start(sync, {filedAt("/store/s1/r1/b.dcm")});
    // With two rounds allowed, the second caller opens round 2 instead of waiting for round 1 to
    // finish.
    syncs.awaitBegun(2); // while the first is still syncing

    Caller later[2];
    later[0].start(sync, {filedAt("/store/s1/r1/c.dcm")});
    later[1].start(sync, {filedAt("/store/s2/r2/d.dcm")});
    awaitWaiting(sync, 4);
    // Both slots are taken, so c and d wait without starting a third round.
    EXPECT_EQ(syncs.rounds().size(), 2u) << "a third round began while two ran";

    // Brings releases to 1, which frees only round 1. Its slot then lets round 3 begin for c and
    // d.
    syncs.releaseOne();
    first.thread.join();
    EXPECT_TRUE(first.durable) << first.error;
    syncs.awaitBegun(3);
    for (const Caller& caller : later)
        EXPECT_FALSE(caller.returned) << "answered before a round that began after its call had completed";
    // Two more releases bring the count to 3, freeing rounds 2 and 3, which then finish side by
    // side.
    syncs.releaseOne();
    syncs.releaseOne();
    second.thread.join();
    EXPECT_TRUE(second.durable) << second.error;
    for (Caller& caller : later) {
        caller.thread.join();
        EXPECT_TRUE(caller.durable) << caller.error;
    }
    const auto rounds = syncs.rounds();
    ASSERT_EQ(rounds.size(), 3u);
    EXPECT_EQ(sorted(rounds[0]), sorted({"file /store/s1/r1/a.dcm", "folder /store/s1/r1", "folder /store/.incoming"}));
    EXPECT_EQ(sorted(rounds[1]), sorted({"file /store/s1/r1/b.dcm", "folder /store/s1/r1", "folder /store/.incoming"}));
    // Round 3 holds only the latecomers; a and b, served by earlier rounds, do not reappear.
    EXPECT_EQ(sorted(rounds[2]), sorted({"file /store/s1/r1/c.dcm", "file /store/s2/r2/d.dcm", "folder /store/s1/r1",
                                         "folder /store/s2/r2", "folder /store/.incoming"}));
}

TEST(DurableSyncTest, AFailedSyncFailsTheCallersThatNeededItAndNoOther)
{
    RecordedSyncs syncs(/*hold=*/true);
    // Both keys name paths that callers in round 2 need, so the round itself completes while some
    // of its callers fail.
    syncs.failOn("file /store/s1/r1/a.dcm");
    syncs.failOn("folder /store/s2/r2");
    host::DurableSync sync(syncs.operations());
    Caller opener;
    opener.start(sync, {filedAt("/store/s0/r0/z.dcm")});
    syncs.awaitBegun(1);
    Caller callers[4];
    callers[0].start(sync, {filedAt("/store/s1/r1/a.dcm")}); // its file fails
    // b needs the same folder as a, which syncs fine; only a's file sync fails, and that sync is
    // a's alone.
    callers[1].start(sync, {filedAt("/store/s1/r1/b.dcm")}); // same folder, other file: fine
    callers[2].start(sync, {filedAt("/store/s2/r2/c.dcm")}); // its folder fails
    callers[3].start(sync, {filedAt("/store/s3/r3/d.dcm")});
    awaitWaiting(sync, 5);
    syncs.releaseOne();
    opener.thread.join();
    syncs.awaitBegun(2);
    syncs.releaseOne();
    for (Caller& caller : callers)
        caller.thread.join();

    EXPECT_TRUE(opener.durable) << opener.error;
    EXPECT_FALSE(callers[0].durable);
    // The failing Status reaches the caller with its message unchanged.
    EXPECT_EQ(callers[0].error, "sync of file /store/s1/r1/a.dcm failed: Input/output error");
    EXPECT_TRUE(callers[1].durable) << callers[1].error;
    EXPECT_FALSE(callers[2].durable);
    EXPECT_EQ(callers[2].error, "sync of folder /store/s2/r2 failed: Input/output error");
    EXPECT_TRUE(callers[3].durable) << callers[3].error;

    // A failure holds for its round only.
    Caller again;
    // Both failOn entries still stand, but e.dcm's paths match neither, so this round succeeds.
    again.start(sync, {filedAt("/store/s4/r4/e.dcm")});
    syncs.awaitBegun(3);
    syncs.releaseOne();
    again.thread.join();
    EXPECT_TRUE(again.durable) << again.error;
}

TEST(DurableSyncTest, TheJournalIsSyncedWithTheObjectsOfItsRoundAndReleasedWithoutTheRecordsOfObjectsNotMadeDurable)
{
    RecordedSyncs syncs(/*hold=*/true);
    syncs.failOn("file /store/s1/r1/a.dcm");
    host::DurableSync sync(syncs.operations());
    sync.journalWith(syncs.journal());
    Caller opener;
    // z's append takes sequence 1 before round 1 begins, so its hold and append open round 1.
    opener.start(sync, {filedAt("/store/s0/r0/z.dcm")}, false, syncs.append("z"));
    syncs.awaitBegun(1);
    // Arriving while the first round runs: their records are not in its journal sync.
    Caller callers[3];
    callers[0].start(sync, {filedAt("/store/s1/r1/a.dcm")}, false, syncs.append("a")); // its file fails
    callers[1].start(sync, {filedAt("/store/s1/r1/b.dcm")}, false, syncs.append("b"));
    // With no record, c has nothing in the journal and must not fail through it.
    callers[2].start(sync, {filedAt("/store/s1/r1/c.dcm")}); // nothing to journal
    awaitWaiting(sync, 4);
    syncs.releaseOne();
    opener.thread.join();
    syncs.awaitBegun(2);
    syncs.releaseOne();
    for (Caller& caller : callers)
        caller.thread.join();

    EXPECT_TRUE(opener.durable) << opener.error;
    EXPECT_FALSE(callers[0].durable);
    EXPECT_TRUE(callers[1].durable) << callers[1].error;
    EXPECT_TRUE(callers[2].durable) << callers[2].error;
    auto rounds = syncs.rounds();
    ASSERT_EQ(rounds.size(), 2u);
    // Held and appended before the syncs, the journal synced with the
    // objects (the fake runs it after them), then released.
    ASSERT_GE(rounds[0].size(), 4u);
    EXPECT_EQ(std::vector<std::string>(rounds[0].begin(), rounds[0].begin() + 2),
              (std::vector<std::string>{"hold", "append z"}));
    EXPECT_EQ(std::vector<std::string>(rounds[0].end() - 2, rounds[0].end()),
              (std::vector<std::string>{"journal sync", "release"}));
    // The second round's records are neither in the first's journal sync
    // nor released with it; a's object failed, so its record (2) is withdrawn.
    ASSERT_GE(rounds[1].size(), 5u);
    EXPECT_EQ(rounds[1][0], "hold");
    EXPECT_EQ(sorted({rounds[1][1], rounds[1][2]}), sorted({"append a", "append b"}));
    // Whichever append came first took sequence 2. If a's entry is first, a's sequence is 2;
    // otherwise b took 2 and a got 3. Only a's failed object is withdrawn from the release.
    const std::string withdrawing = rounds[1][1] == "append a" ? "release withdrawing 2" : "release withdrawing 3";
    EXPECT_EQ(std::vector<std::string>(rounds[1].end() - 2, rounds[1].end()),
              (std::vector<std::string>{"journal sync", withdrawing}));

    // A failed journal sync fails the callers that journaled, and no other.
    syncs.failOn("journal sync");
    Caller running, journaling, plain;
    running.start(sync, {filedAt("/store/s2/r2/f.dcm")});
    syncs.awaitBegun(3);
    journaling.start(sync, {filedAt("/store/s2/r2/d.dcm")}, false, syncs.append("d"));
    plain.start(sync, {filedAt("/store/s2/r2/e.dcm")});
    awaitWaiting(sync, 3);
    syncs.releaseOne();
    running.thread.join();
    syncs.awaitBegun(4);
    syncs.releaseOne();
    journaling.thread.join();
    plain.thread.join();
    EXPECT_FALSE(journaling.durable);
    // The journal's failure message is passed on with the prefix "the events journal: ".
    EXPECT_EQ(journaling.error, "the events journal: sync of journal sync failed: Input/output error");
    // `plain` shares round 4 and its failed journal sync, but journaled nothing, so it succeeds.
    EXPECT_TRUE(plain.durable) << plain.error;
}

TEST(DurableSyncTest, AFolderAnotherFilingCreatedIsSyncedForEveryObjectInItUntilARoundHasSyncedIt)
{
    RecordedSyncs syncs;
    host::DurableSync sync(syncs.operations());
    // One thread created the study and series folders and has not yet come
    // to its round; another files into them meanwhile.
    sync.folderCreated("/store/s1");
    sync.folderCreated("/store/s1/r1");
    // b reports no created folders of its own, yet its round still syncs /store and /store/s1, the
    // parents of the announced folders it lies in.
    host::Status outcome = sync.waitUntilDurable(filedAt("/store/s1/r1/b.dcm"));
    ASSERT_TRUE(outcome) << outcome.message();
    EXPECT_EQ(sorted(syncs.rounds().at(0)), sorted({"file /store/s1/r1/b.dcm", "folder /store/s1/r1",
                                                    "folder /store/.incoming", "folder /store/s1", "folder /store"}));

    // Settled: later objects in them sync only their own folder.
    outcome = sync.waitUntilDurable(filedAt("/store/s1/r1/c.dcm"));
    ASSERT_TRUE(outcome) << outcome.message();
    EXPECT_EQ(sorted(syncs.rounds().at(1)),
              sorted({"file /store/s1/r1/c.dcm", "folder /store/s1/r1", "folder /store/.incoming"}));
}

TEST(DurableSyncTest, AFolderWhoseSyncFailedStaysUnsettled)
{
    RecordedSyncs syncs;
    syncs.failOn("folder /store");
    host::DurableSync sync(syncs.operations());
    sync.folderCreated("/store/s1");
    // Syncing /store, the parent of created /store/s1, fails, so the call fails and /store/s1 is
    // not settled.
    EXPECT_FALSE(sync.waitUntilDurable(filedAt("/store/s1/a.dcm", {"/store/s1"})));
    // b reports no created folders, but the still-unsettled /store/s1 brings /store back into
    // round 2, where it fails again.
    EXPECT_FALSE(sync.waitUntilDurable(filedAt("/store/s1/b.dcm")));
    const std::vector<std::string> second = syncs.rounds().at(1);
    // Counting exactly one shows that the announcement and a's old created list do not make /store
    // sync twice in one round.
    EXPECT_EQ(std::count(second.begin(), second.end(), "folder /store"), 1)
        << "the study folder's entry is still not known to be on disk";
}

TEST(DurableSyncTest, AFilingThatWasNotSeenSyncsTheWholeFileSystemsOnceARound)
{
    RecordedSyncs syncs(/*hold=*/true);
    host::DurableSync sync(syncs.operations());
    Caller opener;
    opener.start(sync, {filedAt("/store/s0/r0/z.dcm")});
    syncs.awaitBegun(1);
    Caller unseen[2];
    for (Caller& caller : unseen)
        caller.start(sync, {filedAt("/store/s1/r1/a.dcm")}, /*unseen=*/true);
    awaitWaiting(sync, 3);
    // Round 1 had no unseen filing and so no whole-file-system sync. Its release lets round 2
    // begin for both unseen callers.
    syncs.releaseOne();
    syncs.awaitBegun(2);
    syncs.releaseOne();
    opener.thread.join();
    for (Caller& caller : unseen) {
        caller.thread.join();
        EXPECT_TRUE(caller.durable) << caller.error;
    }
    const auto rounds = syncs.rounds();
    EXPECT_EQ(std::count(rounds[0].begin(), rounds[0].end(), "whole"), 0);
    // Two unseen callers in one round still cause only one whole-file-system sync.
    EXPECT_EQ(std::count(rounds[1].begin(), rounds[1].end(), "whole"), 1);
}

TEST(DurableSyncTest, EveryCallerSeesARoundThatBeganAfterItsCallWithOneRoundOrSeveralAtOnce)
{
    // Runs the same stress with one, two and three rounds allowed at once.
    for (const size_t roundsAtOnce : {1u, 2u, 3u}) {
        SCOPED_TRACE("rounds at once: " + std::to_string(roundsAtOnce));
        // Each file's last round to complete (rounds numbered by their beginning).
        std::mutex mutex;
        unsigned begun = 0;
        size_t running = 0, mostRunning = 0;
        std::map<std::string, unsigned> completedIn;
        host::DurableSync::Operations operations;
        // Numbers each round in the order it began and tracks how many rounds run at once. For
        // each file it keeps the highest round number that completed with it.
        operations.sync = [&](const std::vector<fs::path>& files, const std::vector<fs::path>& folders,
                              const std::function<void()>&) {
            unsigned round;
            {
                std::lock_guard<std::mutex> lock(mutex);
                round = ++begun;
                mostRunning = std::max(mostRunning, ++running);
            }
            // Yielding between beginning and completing widens the window in which rounds overlap.
            std::this_thread::yield();
            std::lock_guard<std::mutex> lock(mutex);
            --running;
            for (const fs::path& file : files)
                completedIn[file.string()] = std::max(completedIn[file.string()], round);
            // One default Status per path; the test expects every call to come back durable, so
            // these must read as success.
            return std::vector<host::Status>(files.size() + folders.size());
        };
        operations.syncWholeFileSystems = [] { return host::Status::ok(); };
        host::DurableSync sync(std::move(operations), roundsAtOnce);
        constexpr int kThreads = 8;
        constexpr int kCalls = 200;
        std::atomic<int> violations{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < kCalls; ++i) {
                    const std::string file = "/store/s" + std::to_string(t) + "/" + std::to_string(i) + ".dcm";
                    unsigned before;
                    {
                        std::lock_guard<std::mutex> lock(mutex);
                        // `before` is the number of the last round begun before this call.
                        before = begun;
                    }
                    const bool durable = static_cast<bool>(sync.waitUntilDurable(filedAt(file)));
                    std::lock_guard<std::mutex> lock(mutex);
                    const auto at = completedIn.find(file);
                    // A call passes only if it succeeded and its file completed in a round begun
                    // after the call. For example, with before = 5, completing in round 5 is a
                    // violation and completing in round 6 is not.
                    if (!durable || at == completedIn.end() || at->second <= before)
                        ++violations;
                }
            });
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(violations.load(), 0);
        // Never more rounds ran at once than the constructor allowed.
        EXPECT_LE(mostRunning, roundsAtOnce);
        // After all threads return, no caller is left counted as waiting.
        EXPECT_EQ(sync.callersWaiting(), 0u);
    }
}

TEST(DurableSyncTest, RoundsRunningAtOnceTakeTheJournalOneAtATimeFromItsHoldToItsRelease)
{
    std::atomic<int> holding{0};
    std::atomic<int> overlaps{0};
    std::atomic<std::uint64_t> sequence{0};
    host::DurableSync::Operations operations;
    operations.sync = [](const std::vector<fs::path>& files, const std::vector<fs::path>& folders,
                         const std::function<void()>& alongside) {
        std::this_thread::yield();
        if (alongside)
            alongside();
        return std::vector<host::Status>(files.size() + folders.size());
    };
    operations.syncWholeFileSystems = [] { return host::Status::ok(); };
    host::DurableSync sync(std::move(operations), /*roundsAtOnce=*/2);
    // The hold bumps a shared count and the release lowers it. A hold that finds the count already
    // non-zero means two rounds held the journal at once.
    sync.journalWith({[&] {
                          if (holding.fetch_add(1) != 0)
                              ++overlaps;
                      },
                      [] { return host::Status::ok(); },
                      [&](std::span<const std::uint64_t>) {
                          holding.fetch_sub(1);
                          return host::Status::ok();
                      }});
    // Every call journals, taking the next sequence from 1, so every round holds, syncs and
    // releases the journal.
    const host::DurableSync::Record record = [&]() -> host::Result<std::uint64_t> { return ++sequence; };
    std::vector<std::thread> threads;
    std::atomic<int> failed{0};
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                if (!sync.waitUntilDurable(filedAt("/store/s" + std::to_string(t) + "/" + std::to_string(i) + ".dcm"),
                                           record))
                    ++failed;
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(overlaps.load(), 0) << "two rounds held the journal at once";
    // Every hold was matched by a release.
    EXPECT_EQ(holding.load(), 0);
}

TEST(DurableSyncTest, SyncsRealFilesAndFoldersAndFallsBackWhereAFileIsGone)
{
    TempDir scratch;
    const fs::path store = scratch.path() / "store";
    fs::create_directories(store / "s1" / "r1");
    fs::create_directories(store / ".incoming");
    std::ofstream(store / "s1" / "r1" / "a.dcm") << "object";
    host::FiledLocation location;
    location.file = store / "s1" / "r1" / "a.dcm";
    location.movedOutOf = store / ".incoming";
    location.createdFolders = {store / "s1", store / "s1" / "r1"};
    // onDisk builds real operations for the given store roots. The file, its folder, the incoming
    // folder and the created folders all exist here, so the sync succeeds.
    host::Status outcome = host::DurableSync::onDisk({store})->waitUntilDurable(location);
    EXPECT_TRUE(outcome) << outcome.message();

    // Replaced or moved away since: the store's file system is synced instead.
    location.file = store / "s1" / "r1" / "gone.dcm";
    // gone.dcm was never written, yet the call still succeeds.
    outcome = host::DurableSync::onDisk({store})->waitUntilDurable(location);
    EXPECT_TRUE(outcome) << outcome.message();
    // An unseen filing with no file still succeeds, even for a root that does not exist.
    outcome = host::DurableSync::onDisk({store / "moved" / "away"})->waitUntilDurable({}, true);
    EXPECT_TRUE(outcome) << outcome.message();

    // A 300-byte name component is longer than common file systems allow, so this root cannot be
    // opened.
    const fs::path unopenable = store / std::string(300, 'n');
    outcome = host::DurableSync::onDisk({store, unopenable})->waitUntilDurable({}, true);
    EXPECT_FALSE(outcome);
    // The failure message must name the root that could not be opened.
    EXPECT_NE(outcome.message().find(unopenable.string()), std::string::npos) << outcome.message();
}

TEST(DurableSyncTest, RealRoundsRunningAtOnceAnswerEachCallerForItsOwnFiles)
{
    TempDir scratch;
    const fs::path store = scratch.path() / "store";
    fs::create_directories(store / ".incoming");
    // A single real DurableSync is shared by all threads, so their filings meet in rounds that run
    // side by side.
    const std::unique_ptr<host::DurableSync> sync = host::DurableSync::onDisk({store});
    constexpr int kThreads = 6;
    constexpr int kCalls = 30;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const fs::path folder = store / ("s" + std::to_string(t));
            // Each thread files into its own folder under the one shared incoming folder.
            fs::create_directories(folder);
            for (int i = 0; i < kCalls; ++i) {
                // Every third object of the first thread has a name no file
                // system takes: opening it to sync fails, and only its caller.
                const bool unsyncable = t == 0 && i % 3 == 0;
                host::FiledLocation location;
                location.file = folder / (unsyncable ? std::string(300, 'n') : std::to_string(i) + ".dcm");
                location.movedOutOf = store / ".incoming";
                // No file is written for an unsyncable name; writing it would fail the same way.
                if (!unsyncable)
                    std::ofstream(location.file) << "object " << i;
                const host::Status outcome = sync->waitUntilDurable(location);
                // An unsyncable object must fail with its own path in the message, and every other
                // object must succeed even when it shares a round with a failure.
                const bool answeredRight =
                    unsyncable ? !outcome && outcome.message().find(location.file.string()) != std::string::npos
                               : outcome.isOk();
                if (!answeredRight)
                    ++wrong;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // No caller is left waiting once all threads have joined.
    EXPECT_EQ(sync->callersWaiting(), 0u);
}

} // namespace
