/*
 * Hands sockets the host accepted itself to DCMTK through its external socket handle, one value
 * for the whole process. A mutex is held from setting the handle until DCMTK wraps the socket in
 * createConnection, where HandoverLayer releases it. If DCMTK never takes the socket,
 * receiveAssociation closes it.
 */
#include "net/socket_handover.h"

#include <dcmtk/dcmnet/dcmtrans.h>
#include <dcmtk/dcmnet/dul.h>

#include <unistd.h>

#include <mutex>

namespace host {
namespace {

constexpr long kMaxReceivePduLength = 65536;

// Serialises every use of dcmExternalSocketHandle.
std::mutex handoverMutex;

// The lock held by this thread while DCMTK has not yet taken its socket.
thread_local std::unique_lock<std::mutex>* pendingHandover = nullptr;

void releaseHandover()
{
    // owns_lock makes the second call, after createConnection has released the lock, do nothing.
    // The handle is reset before the unlock, so the next thread starts from -1.
    if (pendingHandover != nullptr && pendingHandover->owns_lock()) {
        dcmExternalSocketHandle.set(-1);
        pendingHandover->unlock();
    }
}

template <class Layer>
class HandoverLayer : public Layer {
public:
    using Layer::Layer;

    DcmTransportConnection* createConnection(DcmNativeSocketType openSocket, OFBool useSecureLayer) override
    {
        // Releasing here lets other workers hand over their sockets while this one's handshake and
        // request read go on.
        releaseHandover();
        return Layer::createConnection(openSocket, useSecureLayer);
    }
};

// DCMTK keeps a connection's descriptor to itself (getSocket() is
// protected); a member pointer taken through a derived class reads it.
struct ConnectionSocket : DcmTransportConnection {
    static DcmNativeSocketType of(DcmTransportConnection& connection)
    {
        return (connection.*&ConnectionSocket::getSocket)();
    }
};

} // namespace

std::unique_ptr<DcmTransportLayer> makeHandoverLayer() { return std::make_unique<HandoverLayer<DcmTransportLayer>>(); }

std::unique_ptr<DcmTLSTransportLayer> makeHandoverTlsLayer()
{
    return std::make_unique<HandoverLayer<DcmTLSTransportLayer>>(NET_ACCEPTOR, nullptr, OFTrue);
}

Result<T_ASC_Network*> openHandoverNetwork(DcmTransportLayer& layer, int acseTimeout)
{
    T_ASC_Network* network = nullptr;
    OFCondition cond;
    {
        // With an external socket handle set, DCMTK makes no listener.
        std::lock_guard<std::mutex> lock(handoverMutex);
        dcmExternalSocketHandle.set(0);
        cond = ASC_initializeNetwork(NET_ACCEPTOR, 0, acseTimeout, &network);
        // Reset inside the lock, so no worker ever sees the 0.
        dcmExternalSocketHandle.set(-1);
    }
    if (cond.good())
        cond = ASC_setTransportLayer(network, &layer, 0);
    if (cond.bad()) {
        if (network != nullptr)
            ASC_dropNetwork(&network);
        return Status::failure(std::string("cannot initialise the DICOM network: ") + cond.text());
    }
    return network;
}

OFCondition receiveAssociation(T_ASC_Network* network, int socket, bool secure, T_ASC_Association** association)
{
    std::unique_lock<std::mutex> lock(handoverMutex);
    dcmExternalSocketHandle.set(socket);
    pendingHandover = &lock;
    OFCondition cond = ASC_receiveAssociation(network, association, kMaxReceivePduLength, nullptr, nullptr,
                                              secure ? OFTrue : OFFalse, DUL_BLOCK, 0);
    // The lock is gone only if createConnection ran, and then DCMTK owns the socket; otherwise it
    // is closed here.
    const bool socketTaken = !lock.owns_lock();
    releaseHandover();
    pendingHandover = nullptr;
    if (!socketTaken)
        close(socket);
    return cond;
}

int connectionSocket(T_ASC_Association* association)
{
    // Answers -1 when there is no association or no transport connection.
    if (association == nullptr || association->DULassociation == nullptr)
        return -1;
    DcmTransportConnection* connection = DUL_getTransportConnection(association->DULassociation);
    return connection == nullptr ? -1 : ConnectionSocket::of(*connection);
}

} // namespace host
