/*
 * Prepares what serve and file need before filing: the incoming folder, created if missing, and
 * the durable sync, or none with --no-sync, logging which mode runs.
 */
#include "commands/storage_setup.h"

#include "log/host_log.h"
#include "options/option_table.h"

namespace host {

Result<std::unique_ptr<IncomingFolder>> openIncomingFolder(const HostOptions& options,
                                                           const ServedConfiguration& settings)
{
    auto incoming = std::make_unique<IncomingFolder>(incomingFolderOf(options, settings.storageRoot));
    // A creation failure is returned as the status, and the folder object is dropped.
    if (Status exists = incoming->ensureExists(); !exists)
        return exists;
    return incoming;
}

std::unique_ptr<DurableSync> openDurability(const HostOptions& options, const ServedConfiguration& settings,
                                            const IncomingFolder& incoming)
{
    if (!options.sync) {
        // The note on --sync-rounds appears only when a value above 1 was given, since it is then
        // ignored.
        logLine("durability off (--no-sync): Success is answered before objects reach the disk; "
                "a power cut or crash can lose acknowledged objects" +
                std::string(options.syncRounds > 1 ? " (--sync-rounds has no effect)" : ""));
        return nullptr;
    }
    logLine("durable: Success only after the object's file and the folders its filing changed are synced" +
            std::string(options.syncRounds > 1 ? ", " + std::to_string(options.syncRounds) + " rounds of syncs at once"
                                               : ""));
    // Both the storage root and the incoming folder are handed to the on-disk sync, together with
    // the rounds count.
    return DurableSync::onDisk({settings.storageRoot, incoming.path()}, options.syncRounds);
}

} // namespace host
