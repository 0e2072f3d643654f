// dicom-host: a DICOM storage server and batch filer around the module
// DicomServerIniFilePlugin. See docs/host.md.
#include "batch_filer.h"
#include "command_line.h"
#include "configuration_check.h"
#include "dcmtk_log.h"
#include "durable_sync.h"
#include "executable_location.h"
#include "filename_template_setting.h"
#include "filing_outcome.h"
#include "host_log.h"
#include "incoming_folder.h"
#include "incoming_folder_lock.h"
#include "incoming_leftovers.h"
#include "module_session.h"
#include "preview.h"
#include "served_configuration.h"
#include "shutdown_signal.h"
#include "storage_server.h"
#include "settings/server_settings.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/dul.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

// Process-wide setup, done once after the command line is parsed and before any server or filing
// work starts.
void configureProcess(bool verbose)
{
    // Peers closing early must show as write errors, not end the process; a
    // file size limit must show as a failed write.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    host::setVerbose(verbose);
    host::routeDcmtkLog(verbose);
    // Turns off DCMTK's reverse lookup of peer addresses, so peers are known by address only.
    dcmDisableGethostbyaddr.set(OFTrue);
}

// The sync that makes filed objects durable, or null for --no-sync; says
// which mode runs.
std::unique_ptr<host::DurableSync> openDurability(const host::HostOptions& options,
                                                  const host::ServedConfiguration& settings,
                                                  const host::IncomingFolder& incoming)
{
    if (!options.sync) {
        host::logLine("durability off (--no-sync): Success is answered before objects reach the disk; "
                      "a power cut or crash can lose acknowledged objects");
        return nullptr;
    }
    host::logLine("durable: Success only after the object's file and the folders its filing changed are synced");
    // Both the storage root and the incoming folder are given, since filing changes entries in
    // each.
    return host::DurableSync::onDisk({settings.storageRoot, incoming.path()});
}

host::CheckedConfiguration checkedConfiguration(const host::ServedConfiguration& settings, const host::HostOptions& options,
                                                const std::filesystem::path& exeDir,
                                                const std::filesystem::path& modulePath)
{
    // The settings file is read beside the executable. FILENAME_TEMPLATE is read from it directly
    // because the served configuration does not include it.
    const std::filesystem::path settingsFile = exeDir / settings::kSettingsFileName;
    return {settings, settingsFile, modulePath, options.certDir.value_or(exeDir / "certs"),
            host::readFilenameTemplate(settingsFile)};
}

int serve(host::IDicomServerConfiguration& configuration, const host::ServedConfiguration& settings,
          const host::HostOptions& options, const std::filesystem::path& exeDir,
          const std::filesystem::path& modulePath)
{
    // Configuration problems are only logged as warnings; serving starts regardless.
    const host::CheckedConfiguration checked = checkedConfiguration(settings, options, exeDir, modulePath);
    const host::TemplateReport templateReport = host::checkTemplate(checked.filenameTemplate);
    for (const std::string& warning : host::configurationWarnings(checked, templateReport))
        host::logLine("warning: " + warning);
    // Without an incoming-folder option, received files go to .incoming under the storage root.
    host::IncomingFolder incoming(options.incomingDir.value_or(settings.storageRoot / ".incoming"));
    std::string error;
    if (!incoming.ensureExists(error)) {
        host::logLine(error);
        return 1;
    }
    // The lock is taken before leftovers are tidied, and it lives until serve returns, so another
    // instance using the same folder is turned away first.
    const auto lock = host::IncomingFolderLock::take(incoming.path(), options.instanceName, error);
    if (!lock) {
        host::logLine(error);
        return 1;
    }
    if (!lock->warning().empty())
        host::logLine(lock->warning());
    host::logLine("incoming folder " + incoming.path().string());
    // Leftovers from an earlier run are dealt with once, before any connection can add new files.
    for (const std::string& line : host::describe(host::tidyIncomingFolder(incoming.path()), incoming.path()))
        host::logLine(line);
    host::ServeOptions serveOptions;
    serveOptions.refused = host::RefusedFiles(options.keepRefusedDir);
    // A keep folder that cannot be created stops startup here instead of failing for each refused
    // object later.
    if (!serveOptions.refused.prepare(error)) {
        host::logLine(error);
        return 1;
    }
    // The server only gets a raw pointer, so the owning unique_ptr must stay here until
    // runStorageServer returns.
    std::unique_ptr<host::DurableSync> durability = openDurability(options, settings, incoming);
    serveOptions.durability = durability.get();
    serveOptions.maxAssociations = options.maxAssociations;
    serveOptions.idleTimeoutSeconds = options.idleTimeoutSeconds;
    serveOptions.handshakeTimeoutSeconds = options.handshakeTimeoutSeconds;
    serveOptions.bindAddress = options.bindAddress;
    serveOptions.certDir = options.certDir.value_or(exeDir / "certs");
    serveOptions.proxyProtocol = options.proxyProtocol;
    return host::runStorageServer(configuration, settings, incoming, serveOptions);
}

int fileExisting(host::IDicomServerConfiguration& configuration, const host::ServedConfiguration& settings,
                 const host::HostOptions& options)
{
    host::BatchOptions batch;
    batch.paths = options.paths;
    batch.callingAeTitle = options.callingAeTitle;
    batch.calledAeTitle = options.calledAeTitle.value_or(settings.aeTitle);
    batch.copy = options.copy;
    batch.storageRoot = settings.storageRoot;
    // Batch filing also stages files in the incoming folder, but unlike serve it takes no lock and
    // tidies no leftovers.
    host::IncomingFolder incoming(options.incomingDir.value_or(settings.storageRoot / ".incoming"));
    std::string error;
    if (!incoming.ensureExists(error)) {
        host::logLine(error);
        return 1;
    }
    batch.incoming = &incoming;
    std::unique_ptr<host::DurableSync> durability = openDurability(options, settings, incoming);
    batch.durability = durability.get();
    return host::runBatchFiling(configuration, batch);
}

} // namespace

int main(int argc, char** argv)
{
    // DCMTK disables Nagle's algorithm on accepted connections only when this
    // is set; without it every small object waits for a delayed acknowledgement.
    setenv("TCP_NODELAY", "1", 0);
    const host::CommandLine commandLine = host::parseCommandLine(argc, argv);
    if (commandLine.helpRequested) {
        std::fputs(host::usageText().c_str(), stdout);
        return 0;
    }
    if (commandLine.versionRequested) {
        std::printf("dicom-host %s (DCMTK %s)\n", DICOM_HOST_VERSION, OFFIS_DCMTK_VERSION_STRING);
        return 0;
    }
    if (!commandLine.options) {
        std::fprintf(stderr, "dicom-host: %s\n\n%s", commandLine.error.c_str(), host::usageText().c_str());
        // Exit code 2 marks a command-line error, apart from 1 for a failure at run time.
        return 2;
    }
    const host::HostOptions& options = *commandLine.options;
    configureProcess(options.verbose);
    host::setInstanceName(options.instanceName);
    if (!host::ShutdownSignal::install()) {
        host::logLine("cannot install the signal handlers");
        return 1;
    }

    const std::filesystem::path exeDir = host::executableDirectory();
    // The module path, given or defaulted beside the executable, is made absolute before it is
    // opened, logged or checked.
    const std::filesystem::path modulePath =
        std::filesystem::absolute(options.modulePath.value_or(exeDir / host::kModuleFileName));
    const std::optional<std::filesystem::path> previewInstallation = host::previewInstallation(exeDir);
    // A preview outside a preview installation is handed to runPreview and returns before a module
    // session is opened here.
    if (options.command == host::HostCommand::Preview && !previewInstallation)
        return host::runPreview(options, exeDir, modulePath);
    std::string error;
    std::unique_ptr<host::ModuleSession> session =
        host::ModuleSession::open(exeDir / host::kToolkitFileName, modulePath, error);
    if (!session) {
        host::logLine(error);
        return 1;
    }

    // The settings are read once from the module's configuration interface and shared by every
    // command.
    const host::ServedConfiguration settings = host::readServedConfiguration(session->configuration());
    if (!previewInstallation) { // a preview's settings are the configured ones, its root a temporary one
        host::logLine("module " + settings.pluginName + " (" + modulePath.string() + ")");
        host::logLine(host::describe(settings));
    }

    // Stays 1 if options.command holds a value that no case handles.
    int status = 1;
    switch (options.command) {
    case host::HostCommand::Serve:
        status = serve(session->configuration(), settings, options, exeDir, modulePath);
        break;
    case host::HostCommand::File:
        status = fileExisting(session->configuration(), settings, options);
        break;
    case host::HostCommand::Check:
        status = host::runConfigurationCheck(checkedConfiguration(settings, options, exeDir, modulePath));
        break;
    case host::HostCommand::Preview:
        status = host::runPreviewInInstallation(session->configuration(), settings, options, *previewInstallation);
        break;
    }
    // Each command works through session->configuration(), so the session is released only after
    // the chosen command has returned.
    session.reset();
    return status;
}
