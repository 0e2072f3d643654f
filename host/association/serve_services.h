// The services `dicom-host serve` runs beside its associations and lends to
// each of them: the peers table they are admitted by, the metrics they count
// into and the store guards they ask before receiving an object. Made once by
// the serve command before the server starts and kept until every
// association has ended. Each service is thread-safe on its own.
#ifndef HOST_ASSOCIATION_SERVE_SERVICES_H
#define HOST_ASSOCIATION_SERVE_SERVICES_H

#include "observe/host_metrics.h"
#include "observe/store_guard.h"
#include "peers/peer_table_holder.h"

namespace host {

struct ServeServices {
    // Who may connect, from where, with which certificate, to do what. An
    // association takes the table in force once, when it is negotiated, and
    // keeps it; SIGHUP puts a new one in force for the associations after.
    peers::PeerTableHolder& peers;
    observe::HostMetrics* metrics = nullptr;     // null: no HTTP endpoint, nothing is counted
    observe::StoreGuards* storeGuards = nullptr; // null: no guard is configured
};

} // namespace host

#endif // HOST_ASSOCIATION_SERVE_SERVICES_H
