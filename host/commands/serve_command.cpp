#include "commands/serve_command.h"

#include "commands/serve_observation.h"
#include "commands/storage_setup.h"
#include "incoming/incoming_folder_lock.h"
#include "incoming/incoming_leftovers.h"
#include "log/host_log.h"
#include "module/filing_outcome.h"
#include "net/storage_server.h"

namespace host {

int runServe(ModuleSession& session, const CheckedConfiguration& checked, const HostOptions& options)
{
    const ServedConfiguration& settings = checked.settings;
    const TemplateReport templateReport = checkTemplate(checked.filenameTemplate);
    for (const std::string& warning : configurationWarnings(checked, templateReport))
        logLine("warning: " + warning);
    Result<std::unique_ptr<IncomingFolder>> incoming = openIncomingFolder(options, settings);
    if (!incoming) {
        logLine(incoming.status().message());
        return 1;
    }
    const auto lock = IncomingFolderLock::take((*incoming)->path(), options.instanceName);
    if (!lock) {
        logLine(lock.status().message());
        return 1;
    }
    if (!(*lock)->warning().empty())
        logLine((*lock)->warning());
    logLine("incoming folder " + (*incoming)->path().string());
    for (const std::string& line : describe(tidyIncomingFolder((*incoming)->path()), (*incoming)->path()))
        logLine(line);
    const RefusedFiles refused(options.serve.keepRefusedDir);
    if (const Status prepared = refused.prepare(); !prepared) {
        logLine(prepared.message());
        return 1;
    }
    const std::unique_ptr<DurableSync> durability = openDurability(options, settings, **incoming);
    // Metrics, readiness and the store guards. The peers table's calling AE
    // titles and the events' backlog join the metrics through the hooks.
    Result<std::unique_ptr<ServeObservation>> observation = ServeObservation::start(
        options.serve, settings.storageRoot, (*incoming)->path(), durability.get(), ObservationHooks{});
    if (!observation) {
        logLine(observation.status().message());
        return 1;
    }
    return runStorageServer(session, settings, options.serve,
                            {**incoming, durability.get(), refused, checked.certDir, (*observation)->services(),
                             [&](bool accepting) { (*observation)->listening(accepting); }});
}

} // namespace host
