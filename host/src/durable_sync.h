// Makes filed objects durable before they are acknowledged, with group
// commit: one file-system sync serves every caller whose filing ended before
// that sync began.
//
// A caller of waitUntilDurable() blocks until a sync that began after its
// call has completed. While one sync runs, every new caller joins the next
// round, which the first of them starts as soon as the running one ends; so
// associations finishing objects together share one sync instead of queueing
// one each. A failed sync fails every caller of its round.
//
// The real sync is syncfs(2) on the storage root's file system, and on the
// incoming folder's when that is another one: the host cannot see where the
// module filed an object, only that it lies under the root. Thread-safe.
#ifndef HOST_DURABLE_SYNC_H
#define HOST_DURABLE_SYNC_H

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace host {

class DurableSync {
public:
    // One sync of everything to be made durable: an empty text, or why it failed.
    using SyncOperation = std::function<std::string()>;

    explicit DurableSync(SyncOperation sync);
    ~DurableSync();

    DurableSync(const DurableSync&) = delete;
    DurableSync& operator=(const DurableSync&) = delete;

    // Each sync is syncfs(2) on every distinct file system of `folders` (of
    // a folder's nearest existing ancestor while the folder itself is
    // missing or replaced by a file); a folder that cannot be opened at all
    // fails the sync.
    static std::unique_ptr<DurableSync> forFileSystemsOf(std::vector<std::filesystem::path> folders);

    // Blocks until a sync begun after this call has completed: true, or false
    // and `error` when that sync failed.
    bool waitUntilDurable(std::string& error);

    // Callers inside waitUntilDurable now, the one running a sync included.
    size_t callersWaiting();

private:
    struct Round;

    SyncOperation sync_;
    std::mutex mutex_;
    std::condition_variable roundEnded_;
    std::shared_ptr<Round> next_; // the round new callers join; not begun
    bool running_ = false;
    size_t waiting_ = 0;
};

} // namespace host

#endif // HOST_DURABLE_SYNC_H
