#include "filename_template_setting.h"

#include <platform/windows_path.h>

#include <windows.h>

namespace host {

std::optional<std::string> readSettingsText(const std::filesystem::path& settingsFile, const char* key)
{
    // Two defaults that no settings file can hold tell an absent key from
    // one that holds either of them.
    const std::string path = platform::toWindowsForm(settingsFile.string());
    auto read = [&](const char* defaultText) {
        char buffer[MAX_PATH] = {};
        GetPrivateProfileStringA(kSettingsSection, key, defaultText, buffer, MAX_PATH, path.c_str());
        buffer[MAX_PATH - 1] = '\0';
        return std::string(buffer);
    };
    const char absentA[] = "\x01\x02";
    const char absentB[] = "\x01\x03";
    std::string value = read(absentA);
    if (value == absentA && read(absentB) == absentB)
        return std::nullopt;
    return value;
}

std::string readFilenameTemplate(const std::filesystem::path& settingsFile)
{
    return readSettingsText(settingsFile, "FILENAME_TEMPLATE").value_or(kDefaultFilenameTemplate);
}

} // namespace host
