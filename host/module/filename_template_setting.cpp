#include "module/filename_template_setting.h"

#include "settings/server_settings.h"
#include <platform/windows_path.h>

#include <windows.h>

#include <vector>

namespace host {
namespace {

// Longer than any value a settings file is edited to hold.
constexpr size_t kWholeTextLength = 64 * 1024;

std::optional<std::string> readText(const std::filesystem::path& settingsFile, const char* key, size_t maxLength)
{
    // Two defaults that no settings file can hold tell an absent key from
    // one that holds either of them.
    const std::string path = platform::toWindowsForm(settingsFile.string());
    std::vector<char> buffer(maxLength + 1);
    auto read = [&](const char* defaultText) {
        GetPrivateProfileStringA(settings::kSettingsSection, key, defaultText, buffer.data(),
                                 static_cast<DWORD>(buffer.size()), path.c_str());
        buffer.back() = '\0';
        return std::string(buffer.data());
    };
    const char absentA[] = "\x01\x02";
    const char absentB[] = "\x01\x03";
    std::string value = read(absentA);
    if (value == absentA && read(absentB) == absentB)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<std::string> readSettingsText(const std::filesystem::path& settingsFile, const char* key)
{
    return readText(settingsFile, key, settings::kMaxTextLength);
}

std::optional<std::string> readWholeSettingsText(const std::filesystem::path& settingsFile, const char* key)
{
    return readText(settingsFile, key, kWholeTextLength);
}

std::string readFilenameTemplate(const std::filesystem::path& settingsFile)
{
    return settings::readServerSettings(platform::toWindowsForm(settingsFile.string())).filenameTemplate;
}

} // namespace host
