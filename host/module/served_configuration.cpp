/*
 * Copies the module's answers, read through the configuration interface, into a
 * ServedConfiguration once, turning null strings into empty ones and the storage root into POSIX
 * form, and formats that copy as one banner line.
 */
#include "module/served_configuration.h"

#include <platform/windows_path.h>

namespace host {
namespace {

// A null answer from the module becomes an empty string rather than a std::string built from a
// null pointer.
std::string text(const char* value) { return value ? value : ""; }

} // namespace

ServedConfiguration readServedConfiguration(IDicomServerConfiguration& configuration)
{
    ServedConfiguration settings;
    settings.pluginName = text(configuration.getPluginName());
    settings.aeTitle = text(configuration.getAeTitle());
    settings.port = configuration.getPort();
    settings.storageRoot = platform::fromWindowsForm(text(configuration.getStorageRoot()));
    settings.secureConnection = configuration.isSecureConnection();
    settings.certSubjectName = configuration.getCertSubjectName();
    settings.mutualAuthentication = configuration.isMutualAuthentication();
    return settings;
}

std::string describe(const ServedConfiguration& settings)
{
    std::string line = "AE title " + settings.aeTitle + ", port " + std::to_string(settings.port) +
                       ", storage root " + settings.storageRoot.string() + ", TLS ";
    // With TLS off the result reads, for example, "AE title STORE, port 104, storage root /data,
    // TLS off, mutual authentication off".
    line += settings.secureConnection ? "on (certificate '" + settings.certSubjectName + "')" : std::string("off");
    line += ", mutual authentication ";
    line += settings.mutualAuthentication ? "on" : "off";
    return line;
}

} // namespace host
