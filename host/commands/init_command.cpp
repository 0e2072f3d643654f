/*
 * Writes the module's settings file for `init`, beside dicom-host. composeSettings checks the
 * storage root and template and builds the text. writeModuleSettings writes it to a temporary
 * beside the target and syncs it. It then reads the temporary back through the module's own reader
 * and hard-links it to the settings name, which works only when that name is still free. runInit
 * reports the outcome and answers 0 or 1.
 */
#include "commands/init_command.h"

#include "commands/template_check.h"
#include "log/host_log.h"
#include "settings/server_settings.h"
#include <platform/windows_path.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace host {
namespace {

// The storage root is kept apart from the text so it can be compared with what is read back.
struct ModuleSettingsText {
    std::string storageRoot; // Windows form
    std::string text;        // the whole file
};

// The file's text, after the checks that need no file: a storage root given,
// absolute and without a '\' of its own (the module reads '\' as the
// separator), a template whose names the module does not refuse whatever the
// values.
Result<ModuleSettingsText> composeSettings(const InitOptions& options)
{
    if (!options.storageRoot)
        return Status::failure(std::string("init wants --storage-root DIR: without it the module files under its "
                                           "built-in default ") +
                               settings::kDefaultStorageRoot + ", a folder at the file system's root");
    // Made absolute and normalised: "data/../store" run from /home/u becomes /home/u/store.
    const std::filesystem::path root = std::filesystem::absolute(*options.storageRoot).lexically_normal();
    std::string rootText = root.string();
    // lexically_normal can leave a trailing '/'; it is dropped, but "/" itself is kept.
    if (rootText.size() > 1 && rootText.back() == '/')
        rootText.pop_back();
    if (rootText.find('\\') != std::string::npos)
        return Status::failure("the storage root " + escapeForLog(rootText) +
                               " holds a '\\', which the module reads as a folder separator");
    ModuleSettingsText result;
    result.storageRoot = platform::toWindowsForm(rootText);

    const TemplateReport report = checkTemplate(options.filenameTemplate);
    // A refused name is fatal, and only the first one is reported. The template's other warnings
    // are only logged.
    const std::vector<std::string> refused =
        refusedNameWarnings(options.filenameTemplate, report, result.storageRoot);
    if (!refused.empty())
        return Status::failure(refused.front());
    for (const std::string& warning : report.warnings)
        logLine("warning: " + warning);

    // TLS and mutual authentication are always written off, with the built-in certificate subject
    // name.
    result.text = std::string("; The settings of dicom-host's module, written by dicom-host init.\n"
                              "; `dicom-host check` shows what the module reads; paths are in Windows\n"
                              "; form (each \\ stands for /). Restart the server after a change.\n") +
                  "[" + settings::kSettingsSection + "]\n" + settings::kKeyAeTitle + "=" + options.aeTitle + "\n" +
                  settings::kKeyPort + "=" + std::to_string(options.port) + "\n" + settings::kKeyStorageRoot + "=" +
                  result.storageRoot + "\n" + settings::kKeyFilenameTemplate + "=" + options.filenameTemplate +
                  "\n" + settings::kKeySecureConnection + "=0\n" + settings::kKeyMutualAuthentication + "=0\n" +
                  settings::kKeyCertSubjectName + "=" + settings::kDefaultCertSubjectName + "\n";
    return result;
}

// What the module's reader does not give back as written.
Status readsBackAsWritten(const std::filesystem::path& file, const InitOptions& options,
                          const std::string& storageRoot)
{
    // The file is read exactly as the module would read it, through its reader and a Windows-form
    // path.
    const settings::ServerSettings read = settings::readServerSettings(platform::toWindowsForm(file.string()));
    const struct {
        const char* key;
        std::string asked, taken;
    } values[] = {
        {settings::kKeyAeTitle, options.aeTitle, read.aeTitle},
        {settings::kKeyPort, std::to_string(options.port), std::to_string(read.port)},
        {settings::kKeyStorageRoot, storageRoot, read.storageRoot},
        {settings::kKeyFilenameTemplate, options.filenameTemplate, read.filenameTemplate},
    };
    // The first mismatch wins. Values are compared as text, so the port is compared as decimal
    // digits.
    for (const auto& value : values)
        if (value.asked != value.taken)
            return Status::failure(std::string(value.key) + " '" + escapeForLog(value.asked) +
                                   "' would be read by the module as '" + escapeForLog(value.taken) +
                                   "' (at most " + std::to_string(settings::kMaxTextLength) +
                                   " characters, without blanks or quotes around it)");
    return Status::ok();
}

Status writeWhole(int fd, const std::string& text)
{
    // Loops over partial writes and retries interruptions. A write of zero bytes also ends as a
    // failure.
    for (size_t done = 0; done < text.size();) {
        const ssize_t written = write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return Status::systemFailure("cannot write", errno);
        done += static_cast<size_t>(written);
    }
    // Synced so the content is on disk before link() gives it its name.
    if (fsync(fd) != 0)
        return Status::systemFailure("cannot sync", errno);
    return Status::ok();
}

} // namespace

Result<std::filesystem::path> writeModuleSettings(const InitOptions& options,
                                                  const std::filesystem::path& settingsFile)
{
    std::error_code ec;
    // symlink_status counts a dangling symbolic link as existing. A path that cannot be examined
    // yields a type other than not_found, so it is refused too.
    if (std::filesystem::symlink_status(settingsFile, ec).type() != std::filesystem::file_type::not_found)
        return Status::failure(settingsFile.string() + " exists; init never overwrites it: edit it, or remove it "
                                                       "and run init again");
    const Result<ModuleSettingsText> composed = composeSettings(options);
    if (!composed)
        return composed.status();

    // Made beside the settings file so link() stays on one file system.
    std::string temporary = settingsFile.string() + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0)
        return Status::systemFailure("cannot create a file beside " + settingsFile.string(), errno);
    Status written = writeWhole(fd, composed->text);
    // A close failure replaces only a success.
    if (close(fd) != 0 && written)
        written = Status::systemFailure("cannot write", errno);
    if (written)
        written = readsBackAsWritten(temporary, options, composed->storageRoot);
    // link() gives the file its name only when no file has it: a settings
    // file made meanwhile is not replaced either.
    if (written && link(temporary.c_str(), settingsFile.c_str()) != 0)
        written = errno == EEXIST ? Status::failure("another process wrote it meanwhile")
                                  : Status::systemFailure("cannot name " + settingsFile.string(), errno);
    // The temporary name is removed in every case. After a successful link, the settings file
    // keeps the inode under its own name.
    unlink(temporary.c_str());
    if (!written)
        return written.within(settingsFile.string() + " not written");
    // The folder is synced so the new name is durable. A failure here is ignored, since the file
    // is already written.
    if (const int folder = open(settingsFile.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        folder >= 0) {
        fsync(folder);
        close(folder);
    }
    // The storage root is answered in host form, converted back from the Windows form written, for
    // the summary.
    return std::filesystem::path(platform::fromWindowsForm(composed->storageRoot));
}

int runInit(const InitOptions& options, const std::filesystem::path& exeDir)
{
    const std::filesystem::path settingsFile = exeDir / settings::kSettingsFileName;
    const Result<std::filesystem::path> storageRoot = writeModuleSettings(options, settingsFile);
    if (!storageRoot) {
        logLine(storageRoot.status().message());
        return 1;
    }
    // The port is cast to unsigned to match "%u".
    std::printf("wrote %s: AE title %s, port %u, storage root %s, template %s, TLS off\n"
                "dicom-host serve reads it when it starts. To change a setting, edit the file (keys %s, %s,\n"
                "%s, %s, ...) and restart the server; `dicom-host check` shows what the module reads.\n",
                settingsFile.c_str(), options.aeTitle.c_str(), static_cast<unsigned>(options.port),
                storageRoot->c_str(), options.filenameTemplate.c_str(), settings::kKeyAeTitle, settings::kKeyPort,
                settings::kKeyStorageRoot, settings::kKeyFilenameTemplate);
    std::fflush(stdout);
    return 0;
}

} // namespace host
