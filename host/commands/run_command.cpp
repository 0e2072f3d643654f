/*
 * Runs one dicom-host command. It combines the command line with the host settings file beside the
 * executable, sets up the process and the shutdown signals, and then either runs a command that
 * needs no module (events, or a preview started from the configured installation) or opens the
 * module session. With the session open, it reads the served configuration from the module and
 * dispatches to serve, file, check or the preview inside the temporary installation. The session
 * is released before the status is returned.
 */
#include "commands/run_command.h"

#include "base/executable_location.h"
#include "base/shutdown_signal.h"
#include "commands/batch_filer.h"
#include "commands/configuration_check.h"
#include "commands/events_command.h"
#include "commands/preview.h"
#include "commands/serve_command.h"
#include "commands/storage_setup.h"
#include "log/dcmtk_log.h"
#include "log/host_log.h"
#include "module/module_session.h"
#include "module/served_configuration.h"
#include "options/option_docs.h"
#include "options/option_table.h"
#include "options/run_options.h"
#include "options/settings_file.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/dul.h>

#include <csignal>
#include <cstdio>

namespace host {
namespace {

void configureProcess(const HostOptions& options)
{
    // Peers closing early must show as write errors, not end the process; a
    // file size limit must show as a failed write.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    setVerbose(options.verbose);
    setInstanceName(options.instanceName);
    routeDcmtkLog(options.verbose);
    // Turns off DCMTK's reverse name lookup of peer addresses, so an association does not wait on
    // DNS.
    dcmDisableGethostbyaddr.set(OFTrue);
}

int fileExisting(ModuleSession& session, const ServedConfiguration& settings, const HostOptions& options)
{
    // The incoming folder is opened first because durability is set up against it; failing to open
    // it ends the command with status 1.
    Result<std::unique_ptr<IncomingFolder>> incoming = openIncomingFolder(options, settings);
    if (!incoming) {
        logLine(incoming.status().message());
        return 1;
    }
    const std::unique_ptr<DurableSync> durability = openDurability(options, settings, **incoming);
    // The durability object stays owned here and may be null; only a plain pointer to it is passed
    // on.
    return runBatchFiling(session, settings, options.filing, **incoming, durability.get());
}

} // namespace

int runCommand(const CommandLine& commandLine)
{
    const std::filesystem::path exeDir = executableDirectory();
    const HostSettingsFile hostSettings = HostSettingsFile::read(exeDir / kHostSettingsFileName);
    const RunOptions run = combineOptions(commandLine, hostSettings);
    // A conflict that comes from the command line alone is a usage error: the usage is printed and
    // 2 answered before anything is set up.
    if (!run.conflict && run.conflictOnCommandLine) {
        std::fprintf(stderr, "dicom-host: %s\n\n%s", run.conflict.message().c_str(), usageText().c_str());
        return 2;
    }
    const HostOptions& options = run.options;
    configureProcess(options);
    // `check` reports the settings file's mistakes among its warnings; every
    // other command logs them, and does not run with a value it cannot take.
    if (options.command != HostCommand::Check) {
        for (const std::string& warning : hostSettings.warnings)
            logLine("warning: " + warning);
        for (const std::string& error : hostSettings.errors)
            logLine(error);
        if (!run.conflict)
            logLine(run.conflict.message());
        // Settings-file errors and any conflict stop every command except check with status 1,
        // after all of them have been logged.
        if (!hostSettings.errors.empty() || !run.conflict)
            return 1;
    }
    if (hostSettings.present)
        logLine("host settings file " + hostSettings.path.string() + " (" +
                std::to_string(hostSettings.settings.size()) + " setting(s))");
    // Signal handling is installed before every command, the events command included.
    if (const Status installed = ShutdownSignal::install(); !installed) {
        logLine(installed.message());
        return 1;
    }

    if (options.command == HostCommand::Events)
        return runEventsCommand(options.events);

    const std::filesystem::path modulePath = modulePathOf(options, exeDir);
    const std::optional<std::filesystem::path> previewInstallation = host::previewInstallation(exeDir);
    // In the configured installation, a preview never opens the module here; only the child
    // started in the temporary installation does.
    if (options.command == HostCommand::Preview && !previewInstallation)
        return runPreview(options, exeDir, modulePath);
    Result<std::unique_ptr<ModuleSession>> opened = ModuleSession::open(exeDir / kToolkitFileName, modulePath);
    if (!opened) {
        logLine(opened.status().message());
        return 1;
    }
    std::unique_ptr<ModuleSession> session = std::move(*opened);

    const ServedConfiguration settings = readServedConfiguration(session->configuration());
    if (!previewInstallation) { // a preview's settings are the configured ones, its root a temporary one
        logLine("module " + settings.pluginName + " (" + modulePath.string() + ")");
        logLine(describe(settings));
    }

    int status = 1;
    switch (options.command) {
    case HostCommand::Serve:
        // serve gets the checked configuration, built from the module's settings, the host options
        // and the host settings file.
        status = runServe(*session, checkedConfiguration(settings, options, exeDir, hostSettings), options);
        break;
    case HostCommand::File:
        status = fileExisting(*session, settings, options);
        break;
    case HostCommand::Check: {
        CheckedConfiguration checked = checkedConfiguration(settings, options, exeDir, hostSettings);
        // For check a conflict does not stop the command; it joins the host settings warnings in
        // the report.
        if (!run.conflict)
            checked.hostSettingsWarnings.push_back(run.conflict.message());
        status = runConfigurationCheck(checked);
        break;
    }
    case HostCommand::Preview:
        status = runPreviewInInstallation(*session, settings, options, *previewInstallation);
        break;
    case HostCommand::Events: // ran above, without the module
        break;
    }
    // The module session is closed explicitly before the status is returned.
    session.reset();
    return status;
}

} // namespace host
