/*
 * Gathers what `check` reports and works out its warnings. checkedConfiguration copies the served
 * settings and derives the settings file, module, certificate folder, template and peers options
 * from the options and exeDir. configurationWarnings then adds warnings in a fixed order: the
 * template report's, the cut template, refused names, the storage root, and TLS.
 * runConfigurationCheck puts the host settings file's warnings first, prints the fields and
 * template words, loads the peers and adds their warnings, and answers 1 if any warning was
 * gathered.
 */
#include "commands/configuration_check.h"

#include "commands/peers_setup.h"
#include "module/filename_template_setting.h"
#include "net/tls_setup.h"
#include "options/option_table.h"
#include "settings/server_settings.h"
#include <platform/windows_path.h>

#include <unistd.h>

#include <cstdio>

namespace host {
namespace {

// Gives at most one warning, stopping at the first failed test. The error_code overloads keep
// filesystem errors from throwing; an exists() that fails answers false, so an unreadable parent
// is reported as "does not exist".
std::vector<std::string> storageRootWarnings(const std::filesystem::path& root)
{
    std::error_code ec;
    if (!std::filesystem::exists(root, ec))
        return {"the storage root " + root.string() + " does not exist (the module could not create it)"};
    if (!std::filesystem::is_directory(root, ec))
        return {"the storage root " + root.string() + " is not a folder"};
    // Making files in a folder needs both write and search permission. access() checks them for
    // the process's real user.
    if (access(root.c_str(), W_OK | X_OK) != 0)
        return {"the storage root " + root.string() + " is not writable for this user"};
    return {};
}

// "%-26s" pads the name to 26 columns so the values line up; the longest name used, "certificate
// subject name", is 24.
void printField(const char* name, const std::string& value) { std::printf("%-26s%s\n", name, value.c_str()); }

const char* onOff(bool on) { return on ? "on" : "off"; }

// A template longer than the module's settings reader keeps: it files by what
// is left, which may have lost the attribute that tells objects apart.
std::vector<std::string> cutTemplateWarnings(const std::filesystem::path& settingsFile)
{
    // The whole value, unlike the module's reader, which keeps only kMaxTextLength characters. No
    // value, or one within the limit, gives no warning.
    const std::optional<std::string> whole = readWholeSettingsText(settingsFile, settings::kKeyFilenameTemplate);
    if (!whole || whole->size() <= settings::kMaxTextLength)
        return {};
    return {std::string(settings::kKeyFilenameTemplate) + " is " + std::to_string(whole->size()) +
            " characters long, but the module reads only the first " + std::to_string(settings::kMaxTextLength) +
            ": it files by the template cut as shown"};
}

} // namespace

CheckedConfiguration checkedConfiguration(const ServedConfiguration& settings, const HostOptions& options,
                                          const std::filesystem::path& exeDir, const HostSettingsFile& hostSettings)
{
    CheckedConfiguration checked;
    checked.settings = settings;
    checked.settingsFile = exeDir / settings::kSettingsFileName;
    checked.modulePath = modulePathOf(options, exeDir);
    checked.certDir = certFolderOf(options, exeDir);
    checked.filenameTemplate = readFilenameTemplate(checked.settingsFile);
    checked.hostSettingsFile = hostSettings.path;
    checked.hostSettingsPresent = hostSettings.present;
    // Errors go before warnings, so they print first.
    checked.hostSettingsWarnings = hostSettings.errors;
    checked.hostSettingsWarnings.insert(checked.hostSettingsWarnings.end(), hostSettings.warnings.begin(),
                                        hostSettings.warnings.end());
    checked.peers = peersOptionsOf(options);
    return checked;
}

std::vector<std::string> configurationWarnings(const CheckedConfiguration& configuration,
                                               const TemplateReport& templateReport)
{
    std::vector<std::string> warnings = templateReport.warnings;
    // Moves each string in rather than copying it.
    const auto add = [&warnings](std::vector<std::string> more) {
        warnings.insert(warnings.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    };
    add(cutTemplateWarnings(configuration.settingsFile));
    add(refusedNameWarnings(configuration.filenameTemplate, templateReport,
                            platform::toWindowsForm(configuration.settings.storageRoot.string())));
    add(storageRootWarnings(configuration.settings.storageRoot));
    // Credentials are looked for only with TLS on; their failure message becomes the warning.
    if (configuration.settings.secureConnection) {
        const Result<TlsCredentials> credentials =
            findTlsCredentials(configuration.certDir, configuration.settings.certSubjectName);
        if (!credentials)
            warnings.push_back("TLS is on, but " + credentials.status().message());
    }
    return warnings;
}

int runConfigurationCheck(const CheckedConfiguration& configuration)
{
    const ServedConfiguration& settings = configuration.settings;
    const TemplateReport report = checkTemplate(configuration.filenameTemplate);
    // Host settings warnings lead the list, ahead of the configuration's.
    std::vector<std::string> warnings = configuration.hostSettingsWarnings;
    for (std::string& warning : configurationWarnings(configuration, report))
        warnings.push_back(std::move(warning));

    printField("module", settings.pluginName + " (" + configuration.modulePath.string() + ")");
    printField("host settings file",
               configuration.hostSettingsFile.string() + (configuration.hostSettingsPresent ? "" : " (none)"));
    printField("settings file", configuration.settingsFile.string());
    printField("AE title", settings.aeTitle);
    printField("port", std::to_string(settings.port));
    printField("storage root", settings.storageRoot.string());
    printField("TLS", onOff(settings.secureConnection));
    printField("mutual authentication", onOff(settings.mutualAuthentication));
    printField("certificate subject name", settings.certSubjectName);
    printField("certificate folder", configuration.certDir.string());
    printField("template", configuration.filenameTemplate);
    // Words are numbered from 1: the first prints as "word 1".
    for (size_t i = 0; i < report.words.size(); ++i)
        std::printf("  word %zu  %s\n", i + 1, describeWord(report.words[i]).c_str());
    // A peers file that loads prints its table and adds its warnings. One that cannot be taken is
    // shown as a field, and its reason becomes a warning, so the exit status is 1.
    const Result<peers::LoadedPeers> loadedPeers = peers::loadPeers(configuration.peers);
    if (loadedPeers) {
        std::printf("%s", loadedPeers->table->describe().c_str());
        for (std::string& warning : peersWarnings(*loadedPeers, settings))
            warnings.push_back(std::move(warning));
    } else {
        printField("peers file", configuration.peers.file.string() + " (cannot be taken; the server would not start)");
        warnings.push_back(loadedPeers.status().message());
    }
    for (const std::string& warning : warnings)
        std::printf("warning: %s\n", warning.c_str());
    if (warnings.empty())
        std::printf("no warnings\n");
    else
        std::printf("%zu warning%s\n", warnings.size(), warnings.size() == 1 ? "" : "s");
    // Flushed so the whole report is out before the status is answered.
    std::fflush(stdout);
    return warnings.empty() ? 0 : 1;
}

} // namespace host
