// `dicom-host serve` around the server: logs the configuration's warnings,
// loads the peers table (--peers; read again on SIGHUP), takes the incoming
// folder (its lock, the leftovers of an earlier run), prepares the folder for
// refused objects and the durable sync, then runs the storage server
// (net/storage_server.h) until a shutdown is requested.
// Call on the main thread, with the module loaded.
#ifndef HOST_COMMANDS_SERVE_COMMAND_H
#define HOST_COMMANDS_SERVE_COMMAND_H

#include "commands/configuration_check.h"
#include "module/module_session.h"
#include "options/host_options.h"

namespace host {

// Answers the process exit status: 0 after a requested shutdown, 1 when the
// server could not start.
int runServe(ModuleSession& session, const CheckedConfiguration& checked, const HostOptions& options);

} // namespace host

#endif // HOST_COMMANDS_SERVE_COMMAND_H
