// The module's file-name template, which its configuration interface does not
// serve: read from the same DicomServer.ini by the module's own settings
// reader (settings/server_settings.h, which names the file, its section, keys
// and defaults), so with its buffer size and default.
#ifndef HOST_FILENAME_TEMPLATE_SETTING_H
#define HOST_FILENAME_TEMPLATE_SETTING_H

#include <filesystem>
#include <optional>
#include <string>

namespace host {

// A key of the settings file's DICOM_SERVER section as the module would read
// it (at most settings::kMaxTextLength characters), or none when the file,
// section or key is absent.
std::optional<std::string> readSettingsText(const std::filesystem::path& settingsFile, const char* key);

// The same key's whole value, however long: what the module cuts.
std::optional<std::string> readWholeSettingsText(const std::filesystem::path& settingsFile, const char* key);

// FILENAME_TEMPLATE of the settings file as the module reads it, or its
// default.
std::string readFilenameTemplate(const std::filesystem::path& settingsFile);

} // namespace host

#endif // HOST_FILENAME_TEMPLATE_SETTING_H
