// The peers table in force, replaced as a whole on reload (SIGHUP).
//
// Each association takes the table once, when it is negotiated, and keeps
// that snapshot: an association in progress keeps the rights it was accepted
// with, whatever a reload brings. A reload reads the file again as the start
// did (loadPeers, resolving host names anew) without holding anything the
// associations wait on; if it fails, the table in force stays and the
// failure, with its file and line, is answered for the log.
//
// Thread-safe: current() from any thread, while reload() runs on another.
// Reloads run one at a time.
#ifndef HOST_PEERS_PEER_TABLE_HOLDER_H
#define HOST_PEERS_PEER_TABLE_HOLDER_H

#include "base/status.h"
#include "peers/load_peers.h"
#include "peers/peer_table.h"

#include <memory>
#include <mutex>

namespace host::peers {

class PeerTableHolder {
public:
    // `table` loaded from `options` (loadPeers) at start.
    PeerTableHolder(PeersOptions options, std::shared_ptr<const PeerTable> table);

    std::shared_ptr<const PeerTable> current() const;

    // Loads the file again and puts the new table in force; on failure keeps
    // the one in force. Without a peers file there is nothing to read: the
    // table stays unrestricted.
    Result<LoadedPeers> reload();

private:
    const PeersOptions options_;
    std::mutex reloadMutex_; // one reload at a time
    mutable std::mutex tableMutex_;
    std::shared_ptr<const PeerTable> table_; // guarded by tableMutex_
};

} // namespace host::peers

#endif // HOST_PEERS_PEER_TABLE_HOLDER_H
