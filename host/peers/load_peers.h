// Loading the peers table: the file read and parsed, every host name in it
// resolved, every certificate file read for its fingerprint. Used at start,
// at each reload and by `dicom-host check`; it blocks for as long as the
// name service takes, so it never runs on an association's thread.
//
// A file that cannot be read or parsed, or names a certificate file that
// cannot be read, is a failure with the file name and line. A host name
// that does not resolve is a warning, not a failure: its peer matches from
// its other addresses (or from none) until a later load resolves it, so a
// name service that is down at boot or at a reload refuses that one peer
// instead of stopping the server or keeping a stale table in force.
// Thread-safe: no shared state beyond the resolver's.
#ifndef HOST_PEERS_LOAD_PEERS_H
#define HOST_PEERS_LOAD_PEERS_H

#include "base/status.h"
#include "peers/host_names.h"
#include "peers/peer_table.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace host::peers {

struct PeersOptions {
    std::filesystem::path file;        // --peers FILE; empty: no file, no restriction
    bool open = false;                 // --peers-open: as `open = yes` in the file
    HostNameResolver resolve = resolveHostName;
};

struct LoadedPeers {
    std::shared_ptr<const PeerTable> table;
    // For the log at start and reload, and for `check`: "any peer may store"
    // for no file or an open one, a file that names no peer, host names
    // that did not resolve.
    std::vector<std::string> warnings;
};

Result<LoadedPeers> loadPeers(const PeersOptions& options);

} // namespace host::peers

#endif // HOST_PEERS_LOAD_PEERS_H
