/*
 * Sets up the serve command's services in a fixed order and hands them to the storage server: the
 * peers table, the incoming folder with its lock and leftovers, the folder for refused objects,
 * the durable sync, the events journal, storage commitment, then metrics and guards. Any step that
 * fails logs its message and returns 1 before the server listens. The lock, peer table holder,
 * events, commitment and observation are locals of runServe that lambdas and the server borrow.
 * They stay valid because runStorageServer returns before they are destroyed.
 */
#include "commands/serve_command.h"

#include "commands/peers_setup.h"
#include "commands/serve_observation.h"
#include "commands/storage_setup.h"
#include "incoming/incoming_folder_lock.h"
#include "incoming/incoming_leftovers.h"
#include "log/host_log.h"
#include "module/filing_outcome.h"
#include "net/storage_server.h"

namespace host {
namespace {

// The events journal and its sinks, or null without --events.
Result<std::unique_ptr<events::EventService>> startEvents(const HostOptions& options,
                                                          const std::filesystem::path& storageRoot)
{
    const EventOptions& given = options.events;
    // A null pointer with success means events are off. Later steps read a null events service as
    // "no journal, no commitment, no backlog hooks".
    if (!given.folder)
        return std::unique_ptr<events::EventService>();
    events::EventSettings settings;
    settings.folder = *given.folder;
    settings.instanceName = options.instanceName;
    settings.storageRoot = storageRoot;
    settings.completion.quietPeriod = given.completeAfter;
    settings.onEventProgram = given.onEvent.value_or(std::filesystem::path());
    settings.webhookUrl = given.webhookUrl;
    settings.webhookSecretFile = given.webhookSecretFile.value_or(std::filesystem::path());
    settings.log = [](const std::string& line) { logLine(line); };
    auto started = events::EventService::start(std::move(settings));
    if (!started)
        return started.status().within("cannot start the events in " + given.folder->string());
    // Builds one clause per sink from the backlog at start, for example ", delivered to webhook (3
    // behind)". With no sinks the log line says ", no sink" instead.
    std::string sinks;
    for (const auto& [sink, backlog] : (*started)->backlog())
        sinks += ", delivered to " + sink + " (" + std::to_string(backlog.eventsBehind) + " behind)";
    logLine("events: journal in " + given.folder->string() + " (through sequence " +
            std::to_string((*started)->journal().durableThrough()) + "), " +
            (given.completeAfter.count() > 0
                 ? "series and studies complete after " + std::to_string(given.completeAfter.count()) + " s quiet"
                 : std::string("no completion events")) +
            (sinks.empty() ? ", no sink" : sinks));
    return started;
}

// The calling AE titles the metrics count under their own label.
std::vector<std::string> callingTitlesOf(const peers::PeerTable& table)
{
    // Titles in the table's order, one per peer, duplicates kept.
    std::vector<std::string> titles;
    for (const peers::Peer& peer : table.peers())
        titles.push_back(peer.aeTitle);
    return titles;
}

// Storage commitment, answered from the events journal: off without one.
// Its pending transactions are kept in the journal's folder.
Result<std::unique_ptr<commitment::CommitmentService>> startCommitment(const HostOptions& options,
                                                                       const ServedConfiguration& settings,
                                                                       events::EventService* events,
                                                                       peers::PeerTableHolder& peerTable)
{
    // Without the journal, commitment is off rather than failing. A null pointer with success lets
    // serve go on, and services.commitment stays null.
    if (events == nullptr) {
        logLine("storage commitment: off (it answers from the events journal, which --events turns on)");
        return std::unique_ptr<commitment::CommitmentService>();
    }
    // Dereferencing the folder holds here because startEvents returns a non-null service only when
    // the events folder is set.
    const std::filesystem::path folder = *options.events.folder / "commitment";
    commitment::CommitmentSettings commitmentSettings;
    commitmentSettings.folder = folder;
    commitmentSettings.storageRoot = settings.storageRoot;
    commitmentSettings.aeTitle = settings.aeTitle;
    commitmentSettings.retryFor = options.serve.commitmentRetryFor;
    commitmentSettings.longestPause = options.serve.commitmentRetryPause;
    // Looks the peer table up at every call, so a table read again later is used. This relies on
    // peerTable outliving the commitment service, which runServe's locals ensure.
    commitmentSettings.callAddress = [&peerTable](std::string_view aeTitle) {
        return peerTable.current()->callAddress(aeTitle);
    };
    commitmentSettings.log = [](const std::string& line) { logLine(line); };
    auto started = commitment::CommitmentService::start(std::move(commitmentSettings), events->journal());
    if (!started)
        return started.status().within("cannot start storage commitment");
    logLine("storage commitment: on, " + std::to_string((*started)->stored().size()) +
            " stored instances known from the journal, pending reports in " + folder.string());
    return started;
}

} // namespace

int runServe(ModuleSession& session, const CheckedConfiguration& checked, const HostOptions& options)
{
    const ServedConfiguration& settings = checked.settings;
    const TemplateReport templateReport = checkTemplate(checked.filenameTemplate);
    // Configuration and template warnings are only logged. None of them stops the server.
    for (const std::string& warning : configurationWarnings(checked, templateReport))
        logLine("warning: " + warning);

    // The services the associations consult; a peers file that does not load
    // stops the server before it listens.
    const peers::PeersOptions peersOptions = peersOptionsOf(options);
    const Result<peers::LoadedPeers> loadedPeers = peers::loadPeers(peersOptions);
    if (!loadedPeers) {
        logLine(loadedPeers.status().message());
        return 1;
    }
    logLine(loadedPeers->table->summary());
    for (const std::string& warning : peersWarnings(*loadedPeers, settings))
        logLine("warning: " + warning);
    // The holder keeps the current table and can swap it. Services, hooks and the reload below all
    // reach the table through it, never through a copy.
    peers::PeerTableHolder peerTable(peersOptions, loadedPeers->table);
    ServeServices services{peerTable};

    Result<std::unique_ptr<IncomingFolder>> incoming = openIncomingFolder(options, settings);
    if (!incoming) {
        logLine(incoming.status().message());
        return 1;
    }
    // The lock is taken before the leftovers are tidied, so tidying only runs on a folder this
    // process holds. It stays held until runServe returns.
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
    // Null with --no-sync. Everything downstream takes the raw pointer and must accept null.
    const std::unique_ptr<DurableSync> durability = openDurability(options, settings, **incoming);
    Result<std::unique_ptr<events::EventService>> events = startEvents(options, settings.storageRoot);
    if (!events) {
        logLine(events.status().message());
        return 1;
    }
    // Only when both run does each durable round also hold, sync and release the journal, with the
    // release getting the withdrawn values.
    if (durability && *events) {
        events::Journal& journal = (*events)->journal();
        durability->journalWith({[&journal] { journal.hold(); }, [&journal] { return journal.sync(); },
                                 [&journal](std::span<const std::uint64_t> withdrawn) {
                                     return journal.release(withdrawn);
                                 }});
    }

    // events->get() may be null here, which turns commitment off.
    Result<std::unique_ptr<commitment::CommitmentService>> commitment =
        startCommitment(options, settings, events->get(), peerTable);
    if (!commitment) {
        logLine(commitment.status().message());
        return 1;
    }
    services.commitment = commitment->get();

    // Metrics, readiness and the store guards; the peers table's calling AE
    // titles and the events' backlog join the metrics through the hooks.
    ObservationHooks hooks;
    // The hook reads the current table each time it is called, not the one loaded at start.
    hooks.knownCallingAeTitles = [&peerTable] { return callingTitlesOf(*peerTable.current()); };
    if (events::EventService* service = events->get()) {
        // Sink names are fixed now. The backlog lambda queries the service again at each scrape
        // through a raw pointer, which stays valid because `events` outlives the server.
        for (const auto& [sink, backlog] : service->backlog())
            hooks.eventSinks.push_back(sink);
        hooks.eventBacklog = [service] {
            std::vector<observe::SinkBacklog> backlogs;
            for (const auto& [sink, backlog] : service->backlog())
                backlogs.push_back({sink, backlog.eventsBehind, backlog.oldestAge});
            return backlogs;
        };
    }
    Result<std::unique_ptr<ServeObservation>> observation = ServeObservation::start(
        options.serve, settings.storageRoot, (*incoming)->path(), durability.get(), std::move(hooks));
    if (!observation) {
        logLine(observation.status().message());
        return 1;
    }
    services.metrics = (*observation)->metrics();
    services.storeGuards = (*observation)->storeGuards();
    // On each reload the new table's calling AE titles go to the metrics. The lambda holds
    // `observation` by reference, and the reload lives until runServe returns.
    const PeersReload peersReload(peerTable, settings, [&observation](const peers::PeerTable& table) {
        const std::vector<std::string> titles = callingTitlesOf(table);
        (*observation)->setKnownCallingAeTitles(titles);
    });
    // The exit status is the server's. Its last callback moves readiness from Starting to
    // Listening, and to Stopping when it stops accepting.
    return runStorageServer(session, settings, options.serve,
                            {**incoming, durability.get(), refused, checked.certDir, services, events->get(),
                             [&](bool accepting) { (*observation)->listening(accepting); }});
}

} // namespace host
