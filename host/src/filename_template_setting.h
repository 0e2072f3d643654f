// The module's file-name template, which its configuration interface does not
// serve: read from the same DicomServer.ini, through the same profile
// functions, with the same buffer size and default as the module reads it.
#ifndef HOST_FILENAME_TEMPLATE_SETTING_H
#define HOST_FILENAME_TEMPLATE_SETTING_H

#include <filesystem>
#include <optional>
#include <string>

namespace host {

inline constexpr const char* kSettingsFileName = "DicomServer.ini";
inline constexpr const char* kSettingsSection = "DICOM_SERVER";
// The module's default, taken when the key is absent.
inline constexpr const char* kDefaultFilenameTemplate = "StudyInstanceUID\\SeriesInstanceUID\\SOPInstanceUID.dcm";

// A key of the settings file's DICOM_SERVER section as the module would read
// it (at most 259 characters), or none when the file, section or key is absent.
std::optional<std::string> readSettingsText(const std::filesystem::path& settingsFile, const char* key);

// FILENAME_TEMPLATE of the settings file, or the module's default.
std::string readFilenameTemplate(const std::filesystem::path& settingsFile);

} // namespace host

#endif // HOST_FILENAME_TEMPLATE_SETTING_H
