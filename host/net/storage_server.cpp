#include "net/storage_server.h"

#include "association/association_handler.h"
#include "base/shutdown_signal.h"
#include "log/host_log.h"
#include "net/association_pool.h"
#include "net/connection_stage.h"
#include "net/descriptor_budget.h"
#include "net/listening_socket.h"
#include "net/pending_handshakes.h"
#include "net/socket_address.h"
#include "net/socket_handover.h"
#include "net/tls_setup.h"
#include "settings/server_settings.h"

#include <dcmtk/dcmtls/tlslayer.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace host {
namespace {

// How many more connections than association slots may be in their TLS
// handshake and association request at once.
constexpr size_t kExtraHandshakes = 32;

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

int runStorageServer(ModuleSession& session, const ServedConfiguration& settings,
                     const ServeOptions& options, const ServerResources& resources)
{
    if (settings.port == 0) {
        logLine(std::string("no port to listen on: ") + settings::kKeyPort + " in " + settings::kSettingsFileName +
                " is 0");
        return 1;
    }
    const bool secure = settings.secureConnection;
    std::unique_ptr<DcmTransportLayer> layer;
    if (secure) {
        std::unique_ptr<DcmTLSTransportLayer> tls = makeHandoverTlsLayer();
        if (const Status configured = setUpServerTls(*tls, settings, resources.certDir); !configured) {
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
    ServeContext context{session,           settings.aeTitle,    resources.incoming,   resources.durability,
                         resources.refused, options.idleTimeout, settings.storageRoot, slots,
                         resources.events,  resources.services};
    ConnectionStage stage(context, pending, secure,
                          options.proxyProtocol ? options.proxyFrom : std::vector<AddressRange>{});
    AssociationPool pool(networks.takeWorkers(),
                         [&stage, &descriptors](T_ASC_Network* network, int socket, unsigned long id) {
                             stage.serve(network, socket, id);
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
