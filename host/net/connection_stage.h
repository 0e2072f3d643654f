// The stage of a connection from its acceptance to its association request:
// with --proxy-protocol the balancer check and the PROXY header, then the
// TLS handshake and the association request. Everything that can end a
// connection before an association is negotiated is decided and logged here,
// once: a peer that is no balancer, a bad or missing PROXY header, bytes that
// are no DICOM association request, a failed handshake, and the cuts of the
// watch on pending handshakes (pending_handshakes.h), whose deadline
// (--handshake-timeout from acceptance) bounds the PROXY header, the
// handshake and the request together. A request that arrives is handed to
// its association (association/association_handler.h).
//
// Thread-safe: serve() runs on every worker at once; the stage is set up
// before the workers start and outlives them.
#ifndef HOST_NET_CONNECTION_STAGE_H
#define HOST_NET_CONNECTION_STAGE_H

#include "association/association_handler.h"
#include "net/address_range.h"
#include "net/pending_handshakes.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/assoc.h>

#include <vector>

namespace host {

class ConnectionStage {
public:
    // `balancers` non-empty: every connection comes through one of them and
    // starts with a PROXY protocol header.
    ConnectionStage(ServeContext& context, PendingHandshakes& pending, bool secure,
                    std::vector<AddressRange> balancers);

    // On a worker: takes the accepted `socket` of connection `id` through the
    // stage on `network`, then serves its association to the end.
    void serve(T_ASC_Network* network, int socket, unsigned long id);

private:
    ServeContext& context_;
    PendingHandshakes& pending_;
    const bool secure_;
    const std::vector<AddressRange> balancers_;
};

} // namespace host

#endif // HOST_NET_CONNECTION_STAGE_H
