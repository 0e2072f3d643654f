// The server of `dicom-host serve`: sets up TLS (tls_setup.h), the workers
// and the listening socket, then runs the accept loop: listens for
// associations on the module's port and AE title, hands each connection to a
// worker, which takes it through its connection stage (connection_stage.h)
// and serves its association; up to a fixed number at once (fewer from one
// peer address or calling AE title; association_slots.h). On SIGINT or
// SIGTERM it stops accepting, lets every object in flight be filed or
// answered, and returns. Connections still in their TLS handshake and
// association request are bounded in number and time apart from the
// association slots (pending_handshakes.h), and in number by the open-file
// limit (descriptor_budget.h); an association that sends nothing for the
// idle timeout is aborted.
//
// Call on the thread that loaded the module, while the module is loaded.
#ifndef HOST_STORAGE_SERVER_H
#define HOST_STORAGE_SERVER_H

#include "association/serve_services.h"
#include "durable/durable_sync.h"
#include "events/event_service.h"
#include "incoming/incoming_folder.h"
#include "module/filing_outcome.h"
#include "module/module_session.h"
#include "module/served_configuration.h"
#include "options/host_options.h"

#include <filesystem>
#include <string>
#include <vector>

namespace host {

// What the serve command prepared for the server.
struct ServerResources {
    IncomingFolder& incoming;
    DurableSync* durability; // null: no sync before Success (--no-sync)
    const RefusedFiles& refused;
    std::filesystem::path certDir;
    events::EventService* events; // null: no events
    ServeServices& services;
};

// Answers the process exit status: 0 after a requested shutdown, 1 when the
// server could not start.
int runStorageServer(ModuleSession& session, const ServedConfiguration& settings,
                     const ServeOptions& options, const ServerResources& resources);

} // namespace host

#endif // HOST_STORAGE_SERVER_H
