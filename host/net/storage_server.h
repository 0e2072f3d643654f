// `dicom-host serve`: listens for associations on the module's port and AE
// title, serves up to a fixed number at once on announced worker threads
// (fewer from one peer address or calling AE title; association_slots.h), and
// on SIGINT or SIGTERM stops accepting, lets every object in flight be filed
// or answered, and returns. Connections still in their TLS handshake and
// association request are bounded in number and time apart from the
// association slots (pending_handshakes.h); an association that sends
// nothing for the idle timeout is aborted.
//
// Call on the thread that loaded the module, while the module is loaded.
#ifndef HOST_STORAGE_SERVER_H
#define HOST_STORAGE_SERVER_H

#include "durable/durable_sync.h"
#include "host/server_configuration.h"
#include "incoming/incoming_folder.h"
#include "module/filing_outcome.h"
#include "module/served_configuration.h"
#include "net/address_range.h"

#include <filesystem>
#include <string>
#include <vector>

namespace host {

struct ServeOptions {
    unsigned maxAssociations = 8;
    unsigned maxPerPeer = 4;         // associations at once from one peer address
    unsigned maxPerCallingAe = 4;    // associations at once with one calling AE title
    int idleGraceSeconds = 5;        // idle this long, an association may give its slot to a new one
    int idleTimeoutSeconds = 60;     // an association with no request for this long is aborted
    int handshakeTimeoutSeconds = 10; // from acceptance to the association request
    std::string bindAddress;
    std::filesystem::path certDir;
    bool proxyProtocol = false; // every connection starts with a balancer's PROXY header
    std::vector<AddressRange> proxyFrom; // with proxyProtocol: the balancers; others are refused
    DurableSync* durability = nullptr; // null: no sync before Success
    RefusedFiles refused;
};

// Answers the process exit status: 0 after a requested shutdown, 1 when the
// server could not start.
int runStorageServer(IDicomServerConfiguration& configuration, const ServedConfiguration& settings,
                     IncomingFolder& incoming, const ServeOptions& options);

} // namespace host

#endif // HOST_STORAGE_SERVER_H
