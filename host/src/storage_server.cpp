#include "storage_server.h"

#include "association_handler.h"
#include "association_pool.h"
#include "host_log.h"
#include "listening_socket.h"
#include "pending_handshakes.h"
#include "proxy_protocol.h"
#include "shutdown_signal.h"
#include "socket_address.h"
#include "socket_handover.h"
#include "tls_credentials.h"
#include "settings/server_settings.h"

#include <dcmtk/dcmtls/tlslayer.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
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
    ProxyHeader header;
    std::string error;
    if (!readProxyHeader(socket, kProxyHeaderTimeout, header, error)) {
        logLine("association #" + std::to_string(id) + " from " + peer + " failed before negotiation: " + error);
        return false;
    }
    if (!header.sourceAddress.empty())
        peer = header.sourceAddress;
    return true;
}

// The association slots: how many associations are served at once, apart
// from the connections still in their handshake.
class AssociationSlots {
public:
    explicit AssociationSlots(size_t count) : free_(count) {}
    bool tryTake()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (free_ == 0)
            return false;
        --free_;
        return true;
    }
    void give()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++free_;
    }

private:
    std::mutex mutex_;
    size_t free_;
};

// What the workers of one server share.
struct Workplace {
    ServeContext& context;
    PendingHandshakes& pending;
    AssociationSlots& slots;
    size_t maxAssociations;
    bool secure;
    bool proxied; // every connection starts with a PROXY protocol header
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
    case PendingHandshakes::Cut::ShuttingDown:
        return "shutting down";
    case PendingHandshakes::Cut::None:
        break;
    }
    return std::string();
}

void rejectBusy(T_ASC_Association*& association, const std::string& who, size_t limit)
{
    T_ASC_RejectParameters rejection = {ASC_RESULT_REJECTEDTRANSIENT, ASC_SOURCE_SERVICEPROVIDER_PRESENTATION_RELATED,
                                        ASC_REASON_SP_PRES_LOCALLIMITEXCEEDED};
    ASC_rejectAssociation(association, &rejection);
    const T_ASC_Parameters& params = *association->params;
    logLine(who + ": " + escapeForLog(params.DULparams.callingAPTitle) + " -> " +
            escapeForLog(params.DULparams.calledAPTitle) + " rejected: too many associations (limit " +
            std::to_string(limit) + ")");
    dropAssociation(association);
}

// Runs on a worker: the TLS handshake and association request, then, in an
// association slot, the association.
void serveConnection(Workplace& work, T_ASC_Network* network, int socket, unsigned long id)
{
    std::string peer = peerAddress(socket);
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
            logLine(who + " failed before negotiation: " + escapeForLog(cond.text()));
        dropAssociation(association);
        return;
    }
    // DCMTK reads the peer's address as IPv4 only, and behind a balancer the
    // socket's peer is the balancer: the handler logs this one.
    OFStandard::strlcpy(association->params->DULparams.callingPresentationAddress, peer.c_str(),
                        sizeof association->params->DULparams.callingPresentationAddress);
    if (!work.slots.tryTake()) {
        rejectBusy(association, who, work.maxAssociations);
        return;
    }
    AssociationHandler(work.context, association, id, socket).run();
    work.slots.give();
}

bool configureTls(DcmTLSTransportLayer& layer, const ServedConfiguration& settings, const std::filesystem::path& certDir,
                  std::string& error)
{
    std::optional<TlsCredentials> credentials = findTlsCredentials(certDir, settings.certSubjectName, error);
    if (!credentials)
        return false;
    auto check = [&](OFCondition cond, const std::string& what) {
        if (cond.bad())
            error = what + ": " + cond.text();
        return cond.good();
    };
    if (!check(layer.setTLSProfile(kTlsProfile), "TLS profile") ||
        !check(layer.activateCipherSuites(), "TLS cipher suites") ||
        !check(layer.setPrivateKeyFile(credentials->privateKey.c_str(), DCF_Filetype_PEM),
               "private key " + credentials->privateKey.string()) ||
        !check(layer.setCertificateFile(credentials->certificate.c_str(), DCF_Filetype_PEM),
               "certificate " + credentials->certificate.string()))
        return false;
    if (!layer.checkPrivateKeyMatchesCertificate()) {
        error = credentials->privateKey.string() + " does not belong to " + credentials->certificate.string();
        return false;
    }
    for (const auto& trusted : credentials->trustedCertificates)
        layer.addTrustedCertificateFile(trusted.c_str(), DCF_Filetype_PEM);
    layer.setCertificateVerification(settings.mutualAuthentication ? DCV_requireCertificate : DCV_ignoreCertificate);
    logLine(std::string("TLS profile: ") + DcmTLSCiphersuiteHandler::lookupProfileName(kTlsProfile) +
            " (TLS 1.2 and later)");
    logLine("TLS certificate " + credentials->certificate.string() + ", key " + credentials->privateKey.string() +
            ", " + std::to_string(credentials->trustedCertificates.size()) + " trusted certificate(s) in " +
            certDir.string());
    return true;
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

    bool open(DcmTransportLayer& layer, size_t workerCount, int acseTimeout, std::string& error)
    {
        while (workers.size() < workerCount) {
            T_ASC_Network* network = openHandoverNetwork(layer, acseTimeout, error);
            if (network == nullptr)
                return false;
            workers.push_back(network);
        }
        return true;
    }

    std::vector<T_ASC_Network*> takeWorkers() { return std::exchange(workers, {}); }
};

enum class Wake { Connection, Shutdown };

// Running out of descriptors leaves the connection in the backlog, and poll
// would report it at once again: give the workers a moment to free some.
void waitAfterFailedAccept(int errorNumber)
{
    if (errorNumber == EINTR || errorNumber == ECONNABORTED || errorNumber == EAGAIN)
        return;
    logLine(std::string("cannot accept a connection: ") + std::strerror(errorNumber));
    pollfd shutdownFd = {ShutdownSignal::waitFd(), POLLIN, 0};
    poll(&shutdownFd, 1, 100);
}

// Waits for a connection, cutting the pending handshakes that fall due
// meanwhile.
Wake waitForConnection(int listeningFd, PendingHandshakes& pending)
{
    pollfd fds[2] = {{listeningFd, POLLIN, 0}, {ShutdownSignal::waitFd(), POLLIN, 0}};
    for (;;) {
        if (ShutdownSignal::requested())
            return Wake::Shutdown;
        int ready = poll(fds, 2, pending.cutExpired());
        if (ready < 0 && errno != EINTR)
            return Wake::Shutdown;
        if (ShutdownSignal::requested())
            return Wake::Shutdown;
        if (ready > 0 && (fds[0].revents & POLLIN))
            return Wake::Connection;
    }
}

} // namespace

int runStorageServer(IDicomServerConfiguration& configuration, const ServedConfiguration& settings,
                     IncomingFolder& incoming, const ServeOptions& options)
{
    if (settings.port == 0) {
        logLine(std::string("no port to listen on: ") + settings::kKeyPort + " in " + settings::kSettingsFileName +
                " is 0");
        return 1;
    }
    std::string error;
    const bool secure = settings.secureConnection;
    std::unique_ptr<DcmTransportLayer> layer;
    if (secure) {
        std::unique_ptr<DcmTLSTransportLayer> tls = makeHandoverTlsLayer();
        if (!configureTls(*tls, settings, options.certDir, error)) {
            logLine("cannot set up TLS: " + error);
            return 1;
        }
        layer = std::move(tls);
    } else {
        layer = makeHandoverLayer();
    }

    // Workers for every association slot and every connection allowed to be
    // in its handshake; DCMTK's own request timeout backs up the watch on
    // pending handshakes.
    PendingHandshakes pending(options.maxAssociations + kExtraHandshakes,
                              std::chrono::seconds(options.handshakeTimeoutSeconds));
    ServerNetworks networks;
    if (!networks.open(*layer, options.maxAssociations + pending.limit(), options.handshakeTimeoutSeconds, error)) {
        logLine(error);
        return 1;
    }
    const int listeningFd = openListeningSocket(options.bindAddress, settings.port, error);
    if (listeningFd < 0) {
        logLine(error);
        return 1;
    }

    ServeContext context{configuration, settings.aeTitle, incoming, options.durability, options.refused,
                          options.idleTimeoutSeconds, settings.storageRoot};
    AssociationSlots slots(options.maxAssociations);
    Workplace work{context, pending, slots, options.maxAssociations, secure, options.proxyProtocol};
    AssociationPool pool(networks.takeWorkers(), [&work](T_ASC_Network* network, int socket, unsigned long id) {
        serveConnection(work, network, socket, id);
    });

    if (options.proxyProtocol)
        logLine("every connection must start with a PROXY protocol header (--proxy-protocol)");
    logLine("listening on " + endpointText(options.bindAddress, settings.port) + " (up to " +
            std::to_string(options.maxAssociations) + " associations at once, " + std::to_string(pending.limit()) +
            " connections in their handshake; " + std::to_string(options.handshakeTimeoutSeconds) +
            " s for a handshake and association request, " + std::to_string(options.idleTimeoutSeconds) +
            " s idle)");

    unsigned long nextId = 1;
    while (waitForConnection(listeningFd, pending) == Wake::Connection) {
        const int socket = accept4(listeningFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) {
            waitAfterFailedAccept(errno);
            continue;
        }
        const unsigned long id = nextId++;
        pending.admit(socket, id);
        if (!pool.handOver(socket, id)) {
            pending.finish(id);
            close(socket);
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
