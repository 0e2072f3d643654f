// Receiving an association request on a socket the host accepted itself.
//
// DCMTK 3.6.7 reads an association request only from a socket it accepts on
// its own listener (bound to every interface), or from the one the
// process-wide dcmExternalSocketHandle names, which it reads without any
// lock. receiveAssociation() sets that handle under a lock of its own; the
// transport layers made here release the lock as soon as DCMTK has taken the
// socket over (createConnection), so TLS handshakes and association requests
// are read outside the lock, on each worker in parallel.
//
// Thread-safe, given one network per thread: networks are not shared.
#ifndef HOST_SOCKET_HANDOVER_H
#define HOST_SOCKET_HANDOVER_H

#include "base/status.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dcmlayer.h>
#include <dcmtk/dcmtls/tlslayer.h>

#include <memory>
#include <string>

namespace host {

std::unique_ptr<DcmTransportLayer> makeHandoverLayer();
std::unique_ptr<DcmTLSTransportLayer> makeHandoverTlsLayer();

// An acceptor network with no listener of its own, reading requests through
// `layer` (one of the above, which must outlive it). `acseTimeout` bounds
// the wait for the request, in seconds. Free it with ASC_dropNetwork.
Result<T_ASC_Network*> openHandoverNetwork(DcmTransportLayer& layer, int acseTimeout);

// Reads the association request (after the TLS handshake when `secure`) on
// the connected `socket`, which it takes over: it is closed with the
// association, or at once on failure. `association` may be set even on
// failure; the caller drops and destroys it.
OFCondition receiveAssociation(T_ASC_Network* network, int socket, bool secure, T_ASC_Association** association);

// The descriptor of `association`'s connection, as DCMTK holds it, or -1 once
// DCMTK has closed it (it does so when the peer closes or aborts). DCMTK is
// its one owner: the host keeps no copy of the number, which the system may
// give to a new connection as soon as DCMTK closes it. Call on the thread
// that serves the association, where DCMTK closes it, and use the answer
// before calling DCMTK again.
int connectionSocket(T_ASC_Association* association);

} // namespace host

#endif // HOST_SOCKET_HANDOVER_H
