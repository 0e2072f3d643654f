/*
 * Keeps the peer table in force. tableMutex_ guards only the copy and swap of the pointer, and
 * reloadMutex_ runs one reload at a time, so current() never waits on loadPeers.
 */
#include "peers/peer_table_holder.h"

namespace host::peers {

PeerTableHolder::PeerTableHolder(PeersOptions options, std::shared_ptr<const PeerTable> table)
    : options_(std::move(options)), table_(std::move(table))
{
}

std::shared_ptr<const PeerTable> PeerTableHolder::current() const
{
    // Returning the shared_ptr by value gives the caller its own reference, so a later swap cannot
    // free the table it holds.
    std::lock_guard lock(tableMutex_);
    return table_;
}

Result<LoadedPeers> PeerTableHolder::reload()
{
    std::lock_guard reloading(reloadMutex_);
    auto loaded = loadPeers(options_);
    if (!loaded)
        return loaded;
    std::shared_ptr<const PeerTable> previous = loaded->table;
    {
        std::lock_guard lock(tableMutex_);
        table_.swap(previous);
    }
    // `previous` goes here, outside the lock, unless associations still hold it.
    return loaded;
}

} // namespace host::peers
