// The peers table of `serve` and `check`: where it is read from (--peers,
// --peers-open), what to warn of beside the server's TLS settings, and its
// reload on SIGHUP while the server runs.
#ifndef HOST_COMMANDS_PEERS_SETUP_H
#define HOST_COMMANDS_PEERS_SETUP_H

#include "module/served_configuration.h"
#include "options/host_options.h"
#include "peers/load_peers.h"
#include "peers/peer_table_holder.h"

#include <string>
#include <thread>
#include <vector>

namespace host {

peers::PeersOptions peersOptionsOf(const HostOptions& options);

// The table's own warnings ("any peer may store" without a file, host names
// that did not resolve), then each peer that must present a TLS client
// certificate the server never asks for (TLS or mutual authentication off),
// and so can never connect.
std::vector<std::string> peersWarnings(const peers::LoadedPeers& loaded, const ServedConfiguration& settings);

// Reads the peers file again at each SIGHUP, on a thread of its own, for as
// long as it exists, and logs the table put in force with its warnings, or
// why the file was not taken (with its line) and that the table in force
// stays. Associations in progress keep the table they were accepted with.
// Make it on the main thread after ShutdownSignal::install().
class PeersReload {
public:
    PeersReload(peers::PeerTableHolder& holder, const ServedConfiguration& settings);
    ~PeersReload();

    PeersReload(const PeersReload&) = delete;
    PeersReload& operator=(const PeersReload&) = delete;

private:
    void run();

    peers::PeerTableHolder& holder_;
    const ServedConfiguration& settings_;
    int stopFd_ = -1; // readable: the thread ends
    std::thread thread_;
};

} // namespace host

#endif // HOST_COMMANDS_PEERS_SETUP_H
