// The services `dicom-host serve` runs beside its associations: made once by
// the serve command before the server starts, outliving every association,
// and consulted by each association beside its own connection. Each service
// is thread-safe on its own.
#ifndef HOST_ASSOCIATION_SERVE_SERVICES_H
#define HOST_ASSOCIATION_SERVE_SERVICES_H

#include "commitment/commitment_service.h"
#include "peers/peer_table_holder.h"

namespace host {

struct ServeServices {
    // Who may connect, from where, with which certificate, to do what. An
    // association takes the table in force once, when it is negotiated, and
    // keeps it; SIGHUP puts a new one in force for the associations after.
    peers::PeerTableHolder& peers;
    // Storage commitment: null when it is off (no events journal to answer
    // from), and its SOP class is then not accepted.
    commitment::CommitmentService* commitment = nullptr;
};

} // namespace host

#endif // HOST_ASSOCIATION_SERVE_SERVICES_H
