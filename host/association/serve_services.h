// The services `dicom-host serve` runs beside its associations and lends to
// each of them: the peers table they are admitted by, the metrics they count
// into, the store guards they ask before receiving an object and storage
// commitment, which answers their requests. Made once by
// the serve command before the server starts and kept until every
// association has ended. Each service is thread-safe on its own.
#ifndef HOST_ASSOCIATION_SERVE_SERVICES_H
#define HOST_ASSOCIATION_SERVE_SERVICES_H

#include "commitment/commitment_service.h"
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
    // Storage commitment: null when it is off (no events journal to answer
    // from), and its SOP class is then not accepted.
    commitment::CommitmentService* commitment = nullptr;
};

} // namespace host

#endif // HOST_ASSOCIATION_SERVE_SERVICES_H
