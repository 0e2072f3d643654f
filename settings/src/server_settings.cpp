/*
 * Reads the DICOM_SERVER section one key at a time through the Win32 profile functions, in the
 * header's order, and finds the settings file beside the running executable.
 */
#include "settings/server_settings.h"

#include "win32/win32.h"

namespace settings {

namespace {

static_assert(kMaxTextLength == MAX_PATH - 1, "a value is read into a buffer of MAX_PATH characters");

std::string readText(const char* key, const char* defaultText, const std::string& settingsPath)
{
    char buffer[MAX_PATH] = {};
    GetPrivateProfileStringA(kSettingsSection, key, defaultText, buffer, MAX_PATH, settingsPath.c_str());
    // Ends the text in the last cell whatever the call wrote, so the string built below never
    // reads past the buffer.
    buffer[MAX_PATH - 1] = '\0';
    return std::string(buffer);
}

int readInteger(const char* key, int defaultValue, const std::string& settingsPath)
{
    return static_cast<int>(GetPrivateProfileIntA(kSettingsSection, key, defaultValue, settingsPath.c_str()));
}

bool readFlag(const char* key, int defaultValue, const std::string& settingsPath)
{
    // Only exactly 1 counts, so a reading of 2 gives false.
    return readInteger(key, defaultValue, settingsPath) == 1;
}

} // namespace

std::string settingsPathForExecutable(const std::string& executablePath)
{
    const size_t lastBackslash = executablePath.rfind('\\');
    const std::string folder =
        lastBackslash == std::string::npos ? std::string() : executablePath.substr(0, lastBackslash + 1);
    return folder + '\\' + kSettingsFileName;
}

std::string hostSettingsPath()
{
    char executablePath[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, executablePath, MAX_PATH);
    // A path cut off at MAX_PATH may lack its terminator; this line supplies one.
    executablePath[MAX_PATH - 1] = '\0';
    return settingsPathForExecutable(executablePath);
}

ServerSettings readServerSettings(const std::string& settingsPath)
{
    ServerSettings settings;
    settings.aeTitle = readText(kKeyAeTitle, kDefaultAeTitle, settingsPath);
    const int port = readInteger(kKeyPort, kDefaultPort, settingsPath);
    // A value outside the range, such as 70000, leaves the member's default of 104.
    if (port >= 0 && port <= 65535)
        settings.port = static_cast<std::uint16_t>(port);
    settings.storageRoot = readText(kKeyStorageRoot, kDefaultStorageRoot, settingsPath);
    settings.filenameTemplate = readText(kKeyFilenameTemplate, kDefaultFilenameTemplate, settingsPath);
    settings.secureConnection = readFlag(kKeySecureConnection, kDefaultSecureConnection, settingsPath);
    settings.mutualAuthentication = readFlag(kKeyMutualAuthentication, kDefaultMutualAuthentication, settingsPath);
    settings.certSubjectName = readText(kKeyCertSubjectName, kDefaultCertSubjectName, settingsPath);
    return settings;
}

} // namespace settings
