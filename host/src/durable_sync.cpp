#include "durable_sync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace host {

struct DurableSync::Round {
    bool done = false;
    std::string error;
};

DurableSync::DurableSync(SyncOperation sync) : sync_(std::move(sync)) {}

DurableSync::~DurableSync() = default;

bool DurableSync::waitUntilDurable(std::string& error)
{
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    if (!next_)
        next_ = std::make_shared<Round>();
    const std::shared_ptr<Round> round = next_;
    while (!round->done) {
        if (!running_ && next_ == round) {
            // This round begins now: later callers join a new one.
            running_ = true;
            next_.reset();
            lock.unlock();
            std::string failure;
            try {
                failure = sync_();
            } catch (const std::exception& e) {
                failure = e.what();
            } catch (...) {
                failure = "the sync failed";
            }
            lock.lock();
            round->error = std::move(failure);
            round->done = true;
            running_ = false;
            roundEnded_.notify_all();
        } else {
            roundEnded_.wait(lock);
        }
    }
    --waiting_;
    error = round->error;
    return error.empty();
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
            if (syncfs(fd) == 0)
                synced.push_back(status.st_dev);
            else
                fail("sync of the file system of " + folder.string() + " failed: " + std::strerror(errno));
        }
        close(fd);
    }
    return failure;
}

} // namespace

std::unique_ptr<DurableSync> DurableSync::forFileSystemsOf(std::vector<std::filesystem::path> folders)
{
    return std::make_unique<DurableSync>([folders = std::move(folders)] { return syncFileSystemsOf(folders); });
}

} // namespace host
