#include "net/storage_server.h"

#include "association/association_handler.h"
#include "base/shutdown_signal.h"
#include "log/host_log.h"
#include "net/association_pool.h"
#include "net/descriptor_budget.h"
#include "net/listening_socket.h"
#include "net/pending_handshakes.h"
#include "net/proxy_protocol.h"
#include "net/socket_address.h"
#include "net/socket_handover.h"
#include "net/tls_client_identity.h"
#include "net/tls_credentials.h"

#include <dcmtk/dcmtls/tlslayer.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace host {
namespace {

// TLS 1.2 and later only, with the BCP 195 cipher suites: no peer can
// negotiate an older protocol version.
constexpr DcmTLSSecurityProfile kTlsProfile = TSP_Profile_BCP195_ND;

// How many more connections than association slots may be in their TLS
// handshake and association request at once.
constexpr size_t kExtraHandshakes = 32;
// How long a balancer may take to send its PROXY protocol header.
constexpr std::chrono::seconds kProxyHeaderTimeout{5};

// With --proxy-protocol, every connection comes from the balancer and starts
// with its header: `peer` becomes the client the header names. False, with a
// line logged, when the header is missing or bad; the caller closes the socket.
bool takeProxyHeader(int socket, unsigned long id, std::string& peer)
{
    const Result<ProxyHeader> header = readProxyHeader(socket, kProxyHeaderTimeout);
    if (!header) {
        logLine("association #" + std::to_string(id) + " from " + peer +
                " failed before negotiation: " + header.status().message());
        return false;
    }
    if (!header->sourceAddress.empty())
        peer = header->sourceAddress;
    return true;
}

// What the workers of one server share.
struct Workplace {
    ServeContext& context;
    PendingHandshakes& pending;
    bool secure;
    bool proxied; // every connection starts with a PROXY protocol header
    const std::vector<AddressRange>& balancers; // when proxied: the only peers served
};

void dropAssociation(T_ASC_Association*& association)
{
    if (association != nullptr) {
        ASC_dropAssociation(association);
        ASC_destroyAssociation(&association);
    }
}

// DCMTK's answers to bytes that are no association request at all.
bool isNotDicom(const OFCondition& cond)
{
    if (cond.module() != OFM_dcmnet)
        return false;
    switch (cond.code()) {
    case DULC_ILLEGALPDU:
    case DULC_ILLEGALPDULENGTH:
    case DULC_UNEXPECTEDPDU:
    case DULC_UNRECOGNIZEDPDUTYPE:
    case DULC_UNSUPPORTEDPEERPROTOCOL:
        return true;
    default:
        return false;
    }
}

std::string whyCut(PendingHandshakes::Cut cut, const PendingHandshakes& pending)
{
    switch (cut) {
    case PendingHandshakes::Cut::TimedOut:
        return "no association request within " + std::to_string(pending.timeout().count()) + " s";
    case PendingHandshakes::Cut::Displaced:
        return "the oldest of more than " + std::to_string(pending.limit()) +
               " connections awaiting their association request";
    case PendingHandshakes::Cut::NoDescriptors:
        return "the oldest connection awaiting its association request, to make room within the open-file limit";
    case PendingHandshakes::Cut::ShuttingDown:
        return "shutting down";
    case PendingHandshakes::Cut::None:
        break;
    }
    return std::string();
}

// Runs on a worker: the TLS handshake and association request, then the
// association.
void serveConnection(Workplace& work, T_ASC_Network* network, int socket, unsigned long id)
{
    std::string peer = peerAddress(socket);
    if (work.proxied && !inAnyRange(work.balancers, peer)) {
        work.pending.finish(id);
        close(socket);
        logLine("association #" + std::to_string(id) + " from " + peer +
                " refused: not a balancer (--proxy-from), and every connection must come through one");
        return;
    }
    if (work.proxied && !takeProxyHeader(socket, id, peer)) {
        work.pending.finish(id);
        close(socket);
        return;
    }
    const std::string who = "association #" + std::to_string(id) + " from " + peer;
    if (ShutdownSignal::requested()) {
        work.pending.finish(id);
        close(socket);
        logLine(who + " closed: shutting down");
        return;
    }
    T_ASC_Association* association = nullptr;
    OFCondition cond = receiveAssociation(network, socket, work.secure, &association);
    const std::string certificateRefusal = takeCertificateRefusal();
    PendingHandshakes::Cut cut = work.pending.finish(id);
    // DCMTK's own request timeout, as long as the watch's, may fire first.
    if (cut == PendingHandshakes::Cut::None && cond == DUL_READTIMEOUT)
        cut = PendingHandshakes::Cut::TimedOut;
    if (cut != PendingHandshakes::Cut::None) {
        logLine(who + " closed: " + whyCut(cut, work.pending));
        dropAssociation(association);
        return;
    }
    if (cond.bad()) {
        if (isNotDicom(cond))
            logLine("association #" + std::to_string(id) + ": not a DICOM association request from " + peer + " (" +
                    escapeForLog(cond.text()) + ")");
        else
            logLine(who + " failed before negotiation: " + escapeForLog(cond.text()) +
                    (certificateRefusal.empty() ? "" : ": " + escapeForLog(certificateRefusal)));
        dropAssociation(association);
        return;
    }
    if (work.secure)
        logLine(who + ": TLS client certificate: " + escapeForLog(describeClientCertificate(association)));
    // DCMTK reads the peer's address as IPv4 only, and behind a balancer the
    // socket's peer is the balancer: the handler logs this one.
    OFStandard::strlcpy(association->params->DULparams.callingPresentationAddress, peer.c_str(),
                        sizeof association->params->DULparams.callingPresentationAddress);
    AssociationHandler(work.context, association, id).run();
}

Status configureTls(DcmTLSTransportLayer& layer, const ServedConfiguration& settings,
                    const std::filesystem::path& certDir)
{
    const Result<TlsCredentials> credentials = findTlsCredentials(certDir, settings.certSubjectName);
    if (!credentials)
        return credentials.status();
    // Each step in turn, up to the first that fails.
    const std::pair<std::function<OFCondition()>, std::string> steps[] = {
        {[&] { return layer.setTLSProfile(kTlsProfile); }, "TLS profile"},
        {[&] { return layer.activateCipherSuites(); }, "TLS cipher suites"},
        {[&] { return layer.setPrivateKeyFile(credentials->privateKey.c_str(), DCF_Filetype_PEM); },
         "private key " + credentials->privateKey.string()},
        {[&] { return layer.setCertificateFile(credentials->certificate.c_str(), DCF_Filetype_PEM); },
         "certificate " + credentials->certificate.string()},
    };
    for (const auto& [step, what] : steps)
        if (const OFCondition cond = step(); cond.bad())
            return Status::failure(what + ": " + cond.text());
    if (!layer.checkPrivateKeyMatchesCertificate())
        return Status::failure(credentials->privateKey.string() + " does not belong to " +
                               credentials->certificate.string());
    for (const auto& trusted : credentials->trustedCertificates)
        layer.addTrustedCertificateFile(trusted.c_str(), DCF_Filetype_PEM);
    layer.setCertificateVerification(settings.mutualAuthentication ? DCV_requireCertificate : DCV_ignoreCertificate);
    checkClientIdentities(layer);
    logLine(std::string("TLS profile: ") + DcmTLSCiphersuiteHandler::lookupProfileName(kTlsProfile) +
            " (TLS 1.2 and later)");
    logLine("TLS certificate " + credentials->certificate.string() + ", key " + credentials->privateKey.string() +
            ", " + std::to_string(credentials->trustedCertificates.size()) + " trusted certificate(s) in " +
            certDir.string());
    return Status::ok();
}

// The DICOM networks of one server: one for each worker.
struct ServerNetworks {
    std::vector<T_ASC_Network*> workers;

    ServerNetworks() = default;
    ServerNetworks(const ServerNetworks&) = delete;
    ServerNetworks& operator=(const ServerNetworks&) = delete;
    ~ServerNetworks()
    {
        for (T_ASC_Network*& network : workers)
            ASC_dropNetwork(&network);
    }

    Status open(DcmTransportLayer& layer, size_t workerCount, int acseTimeout)
    {
        while (workers.size() < workerCount) {
            Result<T_ASC_Network*> network = openHandoverNetwork(layer, acseTimeout);
            if (!network)
                return network.status();
            workers.push_back(*network);
        }
        return Status::ok();
    }

    std::vector<T_ASC_Network*> takeWorkers() { return std::exchange(workers, {}); }
};

enum class Wake { Connection, Shutdown };

// The earlier of two poll timeouts, where -1 is none.
int earlier(int a, int b)
{
    if (a < 0)
        return b;
    return b < 0 ? a : std::min(a, b);
}

// A failed accept: the connection stays in the backlog, and poll would
// report it at once again. Out of descriptors, it waits for a connection to
// end; otherwise it logs why and gives the system a moment.
void waitAfterFailedAccept(int errorNumber, DescriptorBudget& descriptors)
{
    if (errorNumber == EINTR || errorNumber == ECONNABORTED || errorNumber == EAGAIN)
        return;
    if (errorNumber == EMFILE || errorNumber == ENFILE)
        descriptors.noteExhausted();
    else
        logLine(std::string("cannot accept a connection: ") + std::strerror(errorNumber));
    pollfd fds[2] = {{ShutdownSignal::waitFd(), POLLIN, 0}, {descriptors.wakeFd(), POLLIN, 0}};
    poll(fds, 2, 100);
}

// Waits for a connection there is room for, cutting the pending handshakes
// that fall due meanwhile. A connection waiting while the descriptors are
// all spoken for makes the oldest pending handshake give way; the loop then
// watches for a connection to end instead of the listening socket.
Wake waitForConnection(int listeningFd, PendingHandshakes& pending, DescriptorBudget& descriptors)
{
    bool awaitingRoom = false;
    for (;;) {
        if (ShutdownSignal::requested())
            return Wake::Shutdown;
        pollfd fds[3] = {{ShutdownSignal::waitFd(), POLLIN, 0},
                         {descriptors.wakeFd(), POLLIN, 0},
                         {awaitingRoom ? -1 : listeningFd, POLLIN, 0}};
        int ready = poll(fds, 3, earlier(pending.cutExpired(), descriptors.msUntilReport()));
        if (ready < 0 && errno != EINTR)
            return Wake::Shutdown;
        if (ShutdownSignal::requested())
            return Wake::Shutdown;
        descriptors.reportIfDue();
        if (ready > 0 && (fds[1].revents & POLLIN)) {
            descriptors.clearWake();
            awaitingRoom = false;
        }
        if (ready > 0 && (fds[2].revents & POLLIN)) {
            if (descriptors.hasRoom())
                return Wake::Connection;
            descriptors.noteExhausted();
            pending.cutOldest();
            awaitingRoom = true;
        }
    }
}

} // namespace

int runStorageServer(IDicomServerConfiguration& configuration, const ServedConfiguration& settings,
                     const ServeOptions& options, const ServerResources& resources)
{
    if (settings.port == 0) {
        logLine("no port to listen on: PORT in DicomServer.ini is 0");
        return 1;
    }
    const bool secure = settings.secureConnection;
    std::unique_ptr<DcmTransportLayer> layer;
    if (secure) {
        std::unique_ptr<DcmTLSTransportLayer> tls = makeHandoverTlsLayer();
        if (const Status configured = configureTls(*tls, settings, resources.certDir); !configured) {
            logLine("cannot set up TLS: " + configured.message());
            return 1;
        }
        layer = std::move(tls);
    } else {
        layer = makeHandoverLayer();
    }

    // Workers for every association slot and every connection allowed to be
    // in its handshake, as many as the open-file limit has room for; DCMTK's
    // own request timeout backs up the watch on pending handshakes.
    DescriptorBudget descriptors(options.maxAssociations);
    logLine(descriptors.describe());
    if (descriptors.connections() <= options.maxAssociations)
        logLine("warning: the open-file limit leaves room for " + std::to_string(descriptors.connections()) +
                " connections, not enough for " + std::to_string(options.maxAssociations) +
                " associations and a connection in its handshake: raise it or lower --max-associations");
    const size_t handshakeRoom =
        descriptors.connections() > options.maxAssociations ? descriptors.connections() - options.maxAssociations : 1;
    PendingHandshakes pending(std::min(options.maxAssociations + kExtraHandshakes, handshakeRoom),
                              options.handshakeTimeout);
    ServerNetworks networks;
    if (const Status opened =
            networks.open(*layer, options.maxAssociations + pending.limit(),
                          static_cast<int>(options.handshakeTimeout.count()));
        !opened) {
        logLine(opened.message());
        return 1;
    }
    const Result<int> listening = openListeningSocket(options.bindAddress, settings.port);
    if (!listening) {
        logLine(listening.status().message());
        return 1;
    }
    const int listeningFd = *listening;

    AssociationSlots slots({options.maxAssociations, options.maxPerPeer, options.maxPerCallingAe, options.idleGrace});
    ServeContext context{configuration,     settings.aeTitle,    resources.incoming,   resources.durability,
                         resources.refused, options.idleTimeout, settings.storageRoot, slots};
    Workplace work{context, pending, secure, options.proxyProtocol, options.proxyFrom};
    AssociationPool pool(networks.takeWorkers(),
                         [&work, &descriptors](T_ASC_Network* network, int socket, unsigned long id) {
                             serveConnection(work, network, socket, id);
                             descriptors.closed();
                         });

    if (options.proxyProtocol) {
        std::string balancers;
        for (const AddressRange& range : options.proxyFrom)
            balancers += (balancers.empty() ? "" : ", ") + range.text();
        logLine("every connection must come from a balancer (" + balancers +
                ") and start with a PROXY protocol header (--proxy-protocol)");
    }
    logLine("listening on " + endpointText(options.bindAddress, settings.port) + " (up to " +
            std::to_string(options.maxAssociations) + " associations at once, " +
            std::to_string(std::min(options.maxPerPeer, options.maxAssociations)) + " from one peer address, " +
            std::to_string(std::min(options.maxPerCallingAe, options.maxAssociations)) +
            " with one calling AE title; " + std::to_string(pending.limit()) +
            " connections in their handshake; " + std::to_string(options.handshakeTimeout.count()) +
            " s for a handshake and association request, " + std::to_string(options.idleTimeout.count()) +
            " s idle)");

    unsigned long nextId = 1;
    while (waitForConnection(listeningFd, pending, descriptors) == Wake::Connection) {
        const int socket = accept4(listeningFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) {
            waitAfterFailedAccept(errno, descriptors);
            continue;
        }
        descriptors.opened();
        const unsigned long id = nextId++;
        pending.admit(socket, id);
        if (!pool.handOver(socket, id)) {
            pending.finish(id);
            close(socket);
            descriptors.closed();
        }
    }

    // New connections are refused from here on; associations already
    // accepted finish the object in flight and end.
    close(listeningFd);
    logLine("shutting down: no new associations, finishing the objects in flight");
    pending.cutAll();
    pool.finish();
    logLine("stopped");
    return 0;
}

} // namespace host
