// The group commit of dicom-host's durable acknowledgement, driven through a
// sync operation that the test holds and releases.
#include "durable_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A sync operation that blocks until the test releases it, and answers the
// failure text given for its round (empty: success).
class HeldSync {
public:
    explicit HeldSync(std::vector<std::string> answers = {}) : answers_(std::move(answers)) {}

    host::DurableSync::SyncOperation operation()
    {
        return [this] {
            std::unique_lock<std::mutex> lock(mutex_);
            const size_t round = ++entered_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return released_ >= round; });
            return round <= answers_.size() ? answers_[round - 1] : std::string();
        };
    }

    // Waits until sync number `round` (from 1) has begun.
    void awaitBegun(size_t round)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return entered_ >= round; });
    }

    void releaseOne()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++released_;
        changed_.notify_all();
    }

    size_t begun()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return entered_;
    }

private:
    std::vector<std::string> answers_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t entered_ = 0;
    size_t released_ = 0;
};

struct Caller {
    std::thread thread;
    std::atomic<bool> returned{false};
    bool durable = false;
    std::string error;

    void start(host::DurableSync& sync)
    {
        thread = std::thread([this, &sync] {
            durable = sync.waitUntilDurable(error);
            returned = true;
        });
    }
};

void awaitWaiting(host::DurableSync& sync, size_t count)
{
    while (sync.callersWaiting() < count)
        std::this_thread::yield();
}

TEST(DurableSyncTest, CallersArrivingDuringASyncShareTheNextOneAndWaitForIt)
{
    HeldSync held;
    host::DurableSync sync(held.operation());
    Caller first;
    first.start(sync);
    held.awaitBegun(1);

    Caller later[3];
    for (Caller& caller : later)
        caller.start(sync);
    awaitWaiting(sync, 4);
    held.releaseOne();
    first.thread.join();
    EXPECT_TRUE(first.durable);

    // The sync that was running began before their calls: they wait for the next.
    held.awaitBegun(2);
    for (const Caller& caller : later)
        EXPECT_FALSE(caller.returned) << "answered before a sync that began after its call had completed";
    held.releaseOne();
    for (Caller& caller : later) {
        caller.thread.join();
        EXPECT_TRUE(caller.durable) << caller.error;
    }
    EXPECT_EQ(held.begun(), 2u) << "one sync serves every caller that arrived while another ran";
}

TEST(DurableSyncTest, AFailedSyncFailsEveryCallerOfItsRoundAndNoOther)
{
    HeldSync held({"sync of the file system of /srv failed: Input/output error", ""});
    host::DurableSync sync(held.operation());
    Caller first;
    first.start(sync);
    held.awaitBegun(1);
    Caller late;
    late.start(sync);
    awaitWaiting(sync, 2);
    held.releaseOne();
    first.thread.join();
    held.awaitBegun(2);
    held.releaseOne();
    late.thread.join();

    EXPECT_FALSE(first.durable);
    EXPECT_EQ(first.error, "sync of the file system of /srv failed: Input/output error");
    EXPECT_TRUE(late.durable) << late.error;
    EXPECT_EQ(held.begun(), 2u);
}

TEST(DurableSyncTest, EveryCallerSeesASyncThatBeganAfterItsCall)
{
    std::atomic<unsigned> begun{0};
    std::atomic<unsigned> lastCompleted{0};
    host::DurableSync sync([&] {
        const unsigned round = ++begun;
        lastCompleted = round; // rounds never overlap
        return std::string();
    });
    constexpr int kThreads = 8;
    constexpr int kCalls = 200;
    std::atomic<int> violations{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kCalls; ++i) {
                const unsigned before = begun.load();
                std::string error;
                if (!sync.waitUntilDurable(error) || lastCompleted.load() <= before)
                    ++violations;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(violations.load(), 0);
    EXPECT_LE(begun.load(), unsigned(kThreads * kCalls));
    EXPECT_EQ(sync.callersWaiting(), 0u);
}

TEST(DurableSyncTest, SyncsTheFileSystemsOfRealFoldersAndFailsWhereNoneCanBeOpened)
{
    const std::filesystem::path here = std::filesystem::temp_directory_path();
    std::string error;
    EXPECT_TRUE(host::DurableSync::forFileSystemsOf({here, here})->waitUntilDurable(error)) << error;

    // A root moved away after filing: its nearest existing ancestor's file
    // system is synced.
    const std::filesystem::path missing = here / "dicom-host-durable-sync-missing" / "root";
    EXPECT_TRUE(host::DurableSync::forFileSystemsOf({missing})->waitUntilDurable(error)) << error;

    const std::filesystem::path unopenable = here / std::string(300, 'n');
    EXPECT_FALSE(host::DurableSync::forFileSystemsOf({here, unopenable})->waitUntilDurable(error));
    EXPECT_NE(error.find(unopenable.string()), std::string::npos) << error;
}

} // namespace
