// `dicom-host check`: the configuration as the module serves it, the
// template word by word, and warnings about what will probably not work as
// meant. `serve` logs the same warnings when it starts.
#ifndef HOST_CONFIGURATION_CHECK_H
#define HOST_CONFIGURATION_CHECK_H

#include "commands/template_check.h"
#include "module/served_configuration.h"
#include "options/host_options.h"
#include "options/settings_file.h"
#include "peers/load_peers.h"

#include <filesystem>
#include <string>
#include <vector>

namespace host {

struct CheckedConfiguration {
    ServedConfiguration settings;
    std::filesystem::path settingsFile;
    std::filesystem::path modulePath;
    std::filesystem::path certDir;
    std::string filenameTemplate;
    std::filesystem::path hostSettingsFile; // dicom-host.conf
    bool hostSettingsPresent = false;
    std::vector<std::string> hostSettingsWarnings; // its errors and warnings, each with its line
    peers::PeersOptions peers; // --peers, --peers-open
};

// The configuration the module serves with its settings file beside
// dicom-host in `exeDir`, the options' certificate folder and module, and
// the host settings file read.
CheckedConfiguration checkedConfiguration(const ServedConfiguration& settings, const HostOptions& options,
                                          const std::filesystem::path& exeDir, const HostSettingsFile& hostSettings);

// Every warning about the module's configuration: the template's (its words,
// a template cut by the settings reader, names the module refuses whatever
// the values), then the storage root's and TLS's.
std::vector<std::string> configurationWarnings(const CheckedConfiguration& configuration,
                                               const TemplateReport& templateReport);

// Prints the report on standard output (the peers table as understood
// among it, or why the peers file cannot be taken), the host settings file's warnings and
// errors among the warnings; answers the exit status: 0 without warnings, 1
// with.
int runConfigurationCheck(const CheckedConfiguration& configuration);

} // namespace host

#endif // HOST_CONFIGURATION_CHECK_H
