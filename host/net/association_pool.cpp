/*
 * Starts one worker per network in the constructor, each blocking on the shared job queue and
 * running serve_ for each queued socket outside the lock. finish() sets the flag under the mutex,
 * wakes all workers, waits for them to drain the queue and exit, then drops the networks.
 */
#include "net/association_pool.h"

#include <platform/host_threads.h>

namespace host {

AssociationPool::AssociationPool(std::vector<T_ASC_Network*> networks, Serve serve)
    : serve_(std::move(serve)), networks_(std::move(networks))
{
    threads_.reserve(networks_.size());
    for (T_ASC_Network* network : networks_)
        threads_.emplace_back([this, network] { work(network); });
}

AssociationPool::~AssociationPool() { finish(); }

bool AssociationPool::handOver(int socket, unsigned long id)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (finishing_)
            return false;
        jobs_.push_back({socket, id});
    }
    // Notified after the lock is released, so the woken worker need not block on it.
    wake_.notify_one();
    return true;
}

void AssociationPool::finish()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finishing_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_)
        if (thread.joinable())
            thread.join();
    for (T_ASC_Network*& network : networks_)
        if (network != nullptr)
            ASC_dropNetwork(&network);
}

void AssociationPool::work(T_ASC_Network* network)
{
    ScopedThreadAnnouncement announcement;
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return !jobs_.empty() || finishing_; });
            // The queue is empty here only when finishing, so jobs queued before finish() are
            // still served.
            if (jobs_.empty())
                return;
            job = jobs_.front();
            jobs_.pop_front();
        }
        serve_(network, job.socket, job.id);
    }
}

} // namespace host
