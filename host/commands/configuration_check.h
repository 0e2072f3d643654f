// `dicom-host check`: the configuration as the module serves it, the
// template word by word, and warnings about what will probably not work as
// meant. `serve` logs the same warnings when it starts.
#ifndef HOST_CONFIGURATION_CHECK_H
#define HOST_CONFIGURATION_CHECK_H

#include "commands/template_check.h"
#include "module/served_configuration.h"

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
};

// Every warning: the template's (its words, a template cut by the settings
// reader, names the module refuses whatever the values), then the storage
// root's and TLS's.
std::vector<std::string> configurationWarnings(const CheckedConfiguration& configuration,
                                               const TemplateReport& templateReport);

// Prints the report on standard output; answers the exit status: 0 without
// warnings, 1 with.
int runConfigurationCheck(const CheckedConfiguration& configuration);

} // namespace host

#endif // HOST_CONFIGURATION_CHECK_H
