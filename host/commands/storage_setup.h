// What `serve` and `file` set up before they hand anything to the module: the
// incoming folder, and the sync that makes filed objects durable.
// Call on the main thread.
#ifndef HOST_COMMANDS_STORAGE_SETUP_H
#define HOST_COMMANDS_STORAGE_SETUP_H

#include "base/status.h"
#include "durable/durable_sync.h"
#include "incoming/incoming_folder.h"
#include "module/served_configuration.h"
#include "options/host_options.h"

#include <memory>

namespace host {

// The incoming folder the options name (or the default one under the storage
// root of `settings`), created when missing.
Result<std::unique_ptr<IncomingFolder>> openIncomingFolder(const HostOptions& options,
                                                           const ServedConfiguration& settings);

// The sync that makes filed objects durable, or null with --no-sync; logs
// which mode runs.
std::unique_ptr<DurableSync> openDurability(const HostOptions& options, const ServedConfiguration& settings,
                                            const IncomingFolder& incoming);

} // namespace host

#endif // HOST_COMMANDS_STORAGE_SETUP_H
