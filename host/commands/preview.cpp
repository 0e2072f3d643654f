/*
 * Carries out the preview in two processes. In the configured installation, runPreview makes a
 * temporary folder, buildInstallation fills its bin folder with dicom-host, links to the module
 * and libraries, and a settings file, and writes a note of the configured storage root. runChild
 * then runs that dicom-host with kPreviewEnvironment naming the folder, and the folder is removed
 * afterwards. In the child, previewInstallation recognises the folder, and
 * runPreviewInInstallation hands copies of the files to the module one at a time, reports each
 * outcome and deletes each filed copy.
 */
#include "commands/preview.h"

#include "commands/file_collector.h"

#include "base/shutdown_signal.h"
#include "incoming/object_check.h"
#include "log/host_log.h"
#include "log/standard_output_capture.h"
#include "module/filename_template_setting.h"
#include "module/hand_over.h"
#include "module/module_session.h"
#include "settings/server_settings.h"
#include <platform/windows_path.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

extern char** environ;

namespace host {
namespace {

constexpr const char* kPlatformFileName = "libplatform.so";

std::filesystem::path binOf(const std::filesystem::path& installation) { return installation / "bin"; }
std::filesystem::path storageOf(const std::filesystem::path& installation) { return installation / "storage"; }
// Names the configured storage root, so that the preview can say which
// objects would replace a file filed there before; it is only looked at.
std::filesystem::path configuredRootNoteOf(const std::filesystem::path& installation)
{
    // The note sits beside bin and storage and holds the root as a single line without a newline.
    return installation / "configured-storage-root";
}

bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b)
{
    std::error_code ec;
    // With an error code, equivalent answers false instead of throwing when either path is missing
    // or cannot be examined.
    return std::filesystem::equivalent(a, b, ec);
}

// Writes the settings that decide where the module files (and the rest, so
// that the module is configured as it is for serving), each key only where
// the configured file has it, so that the module's defaults stay its own.
Status writePreviewSettings(const std::filesystem::path& configured, const std::filesystem::path& installation)
{
    std::string text = "[";
    text += settings::kSettingsSection;
    text += "]\n";
    for (const char* key : {settings::kKeyAeTitle, settings::kKeyPort, settings::kKeyFilenameTemplate,
                            settings::kKeySecureConnection, settings::kKeyMutualAuthentication,
                            settings::kKeyCertSubjectName})
        if (std::optional<std::string> value = readSettingsText(configured, key))
            text += std::string(key) + "=\"" + *value + "\"\n"; // the quotes keep the value byte for byte
    // The storage root is always written, last, in Windows form, and points at the temporary
    // storage folder instead of the configured one.
    text += std::string(settings::kKeyStorageRoot) + "=\"" + platform::toWindowsForm(storageOf(installation).string()) +
            "\"\n";
    const std::filesystem::path file = binOf(installation) / settings::kSettingsFileName;
    // "wx" creates the file exclusively and fails if it already exists, so an existing settings
    // file in bin is never overwritten.
    FILE* out = std::fopen(file.c_str(), "wx");
    bool written = out != nullptr && std::fwrite(text.data(), 1, text.size(), out) == text.size();
    // fclose flushes the buffer, so a failure there also means the text may not be fully on disk.
    if (out != nullptr && std::fclose(out) != 0)
        written = false;
    if (!written)
        return Status::failure("cannot write " + file.string());
    return Status::ok();
}

Status buildInstallation(const std::filesystem::path& installation, const std::filesystem::path& exeDir,
                         const std::filesystem::path& modulePath)
{
    const std::filesystem::path bin = binOf(installation);
    std::error_code ec;
    std::filesystem::create_directory(bin, ec);
    if (ec)
        return Status::failure("cannot create " + bin.string() + ": " + ec.message());
    // The module finds its settings beside the executable's real path, so the
    // executable itself is linked or copied; the libraries may be symbolic links.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::filesystem::path executable = bin / "dicom-host";
    // The comma operator makes the hard link first and then tests its error; when reading
    // /proc/self/exe or linking fails, the executable is copied instead, and copy_file clears ec
    // on success.
    if (ec || (std::filesystem::create_hard_link(self, executable, ec), ec)) {
        std::filesystem::copy_file(self, executable, ec);
        if (ec)
            return Status::failure("cannot copy " + self.string() + " to " + executable.string() + ": " + ec.message());
    }
    // The module is linked from the path chosen from the options, which may lie outside exeDir.
    std::filesystem::create_symlink(modulePath, bin / kModuleFileName, ec);
    // Each library is linked only when it lies beside this executable and no earlier link failed;
    // a missing library is skipped without error.
    for (const char* part : {kToolkitFileName, kPlatformFileName})
        if (!ec && std::filesystem::exists(exeDir / part))
            std::filesystem::create_symlink(exeDir / part, bin / part, ec);
    if (ec)
        return Status::failure("cannot link the runnable set into " + bin.string() + ": " + ec.message());
    const std::filesystem::path configured = exeDir / settings::kSettingsFileName;
    // The configured root is read by the module's settings reader from the Windows form of the
    // path, then turned back to POSIX form for the note.
    const std::string configuredRoot = platform::fromWindowsForm(
        settings::readServerSettings(platform::toWindowsForm(configured.string())).storageRoot);
    FILE* note = std::fopen(configuredRootNoteOf(installation).c_str(), "wx");
    const bool noted = note != nullptr && std::fputs(configuredRoot.c_str(), note) >= 0;
    // The note is created exclusively too; if it cannot be opened, written or closed, the build
    // fails.
    if ((note != nullptr && std::fclose(note) != 0) || !noted)
        return Status::failure("cannot write " + configuredRootNoteOf(installation).string());
    return writePreviewSettings(configured, installation);
}

// The configured storage root that the installation's note names, or none.
std::optional<std::filesystem::path> configuredRootOf(const std::filesystem::path& installation)
{
    std::ifstream in(configuredRootNoteOf(installation));
    std::string root;
    // An absent note or an empty first line means there is no configured root to compare with, so
    // no replacement remark is made.
    if (!std::getline(in, root) || root.empty())
        return std::nullopt;
    return std::filesystem::path(root);
}

int runChild(const std::vector<std::string>& argv, const std::filesystem::path& installation)
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp(*entry, kPreviewEnvironment, std::strlen(kPreviewEnvironment)) != 0)
            environment.emplace_back(*entry);
    environment.push_back(std::string(kPreviewEnvironment) + "=" + installation.string());
    std::vector<char*> args, env;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    for (const std::string& entry : environment)
        env.push_back(const_cast<char*>(entry.c_str()));
    args.push_back(nullptr);
    env.push_back(nullptr);

    // Buffered output is flushed before fork so that the child does not write the parent's pending
    // text a second time.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        logLine(std::string("cannot start the preview: ") + std::strerror(errno));
        return 1;
    }
    if (child == 0) {
        // A new program image inherits the signal mask, so the mask set up by the shutdown
        // handling is restored before execve.
        ShutdownSignal::restoreMaskForExec();
        execve(args[0], args.data(), env.data());
        std::fprintf(stderr, "dicom-host: cannot run %s: %s\n", args[0], std::strerror(errno));
        // _exit skips atexit handlers and stdio flushing, which belong to the parent's state; 127
        // is the shell's status for a command that could not be run.
        _exit(127);
    }
    // A SIGINT from the terminal reaches the child too; a request that
    // reaches only this process is passed on. The child stops after the
    // file in hand.
    ShutdownSignal::passOnTo(child);
    int status = 0;
    // waitpid is retried when a signal interrupts it; any other failure answers 1.
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return 1;
    }
    // A child ended by a signal answers 128 plus the signal's number, for example 130 for SIGINT
    // (2).
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Removes a filed copy and the folders that held only it.
void removeFiled(const std::filesystem::path& root, std::filesystem::path file)
{
    std::error_code ec;
    std::filesystem::remove(file, ec);
    // Climbs from the file's folder toward the root and stops at the root itself or at any path
    // whose text is no longer than the root's, so the root is never removed.
    for (file = file.parent_path(); file != root && file.string().size() > root.string().size();
         file = file.parent_path())
        if (!std::filesystem::remove(file, ec)) // fails on a folder that is not empty
            break;
}

std::string firstLine(std::string text)
{
    // With no newline, find answers npos and substr keeps the whole text.
    text = text.substr(0, text.find('\n'));
    return text.empty() ? "no line from the module" : text;
}

} // namespace

std::optional<std::filesystem::path> previewInstallation(const std::filesystem::path& exeDir)
{
    const char* named = std::getenv(kPreviewEnvironment);
    // The variable counts only when its bin folder is this executable's folder, so an ordinary
    // installation that inherits the variable is not switched into preview mode.
    if (named == nullptr || *named == '\0' || !sameFile(binOf(named), exeDir))
        return std::nullopt;
    return std::filesystem::path(named);
}

int runPreview(const HostOptions& options, const std::filesystem::path& exeDir,
               const std::filesystem::path& modulePath)
{
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp replaces the six X characters in place, so pattern becomes the installation's path.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/dicom-host-preview.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        logLine("cannot create a temporary folder in " + std::filesystem::path(pattern).parent_path().string() + ": " +
                std::strerror(errno));
        return 1;
    }
    const std::filesystem::path installation = pattern;
    logLine("preview: the module with the settings of " + (exeDir / settings::kSettingsFileName).string() +
            ", filing copies under the temporary storage root " + storageOf(installation).string());
    // Stays 1 when the installation cannot be built.
    int status = 1;
    if (const Status built = buildInstallation(installation, exeDir, modulePath); built) {
        std::vector<std::string> argv = {(binOf(installation) / "dicom-host").string(), "preview"};
        if (options.verbose)
            argv.push_back("-v");
        argv.insert(argv.end(), {"--calling", options.filing.callingAeTitle});
        // The calling AE title is always passed; the called one only when it is given.
        if (options.filing.calledAeTitle)
            argv.insert(argv.end(), {"--called", *options.filing.calledAeTitle});
        argv.push_back("--");
        for (const auto& path : options.filing.paths)
            argv.push_back(std::filesystem::absolute(path).string());
        status = runChild(argv, installation);
    } else {
        logLine(built.message());
    }
    std::error_code ec;
    // The temporary folder is removed whether or not the build or the child succeeded; a failure
    // to remove it is only logged.
    std::filesystem::remove_all(installation, ec);
    if (ec)
        logLine("cannot remove the temporary installation " + installation.string() + ": " + ec.message());
    return status;
}

int runPreviewInInstallation(ModuleSession& session, const ServedConfiguration& settings,
                             const HostOptions& options, const std::filesystem::path& installation)
{
    const std::filesystem::path root = storageOf(installation);
    // Filed copies are deleted again: only ever in a fresh, empty root.
    std::error_code ec;
    // equivalent and is_empty both answer false on error, so a missing or unreadable root also
    // stops the preview before any hand-over.
    if (!sameFile(settings.storageRoot, root) || !std::filesystem::is_empty(root, ec)) {
        logLine("preview: the module serves the storage root " + settings.storageRoot.string() + ", not the empty " +
                root.string() + "; nothing handed over");
        return 1;
    }
    const std::filesystem::path incoming = installation / "incoming";
    std::filesystem::create_directory(incoming, ec);
    // The module's standard output is gathered in module-output; if that cannot be set up, the
    // preview stops before any file.
    StandardOutputCapture moduleOutput(installation / "module-output");
    if (ec || !moduleOutput.usable()) {
        logLine("preview: cannot prepare " + incoming.string());
        return 1;
    }
    // Without --called, the module's own AE title is used as the called title.
    const std::string calledAeTitle = options.filing.calledAeTitle.value_or(settings.aeTitle);
    const std::optional<std::filesystem::path> configuredRoot = configuredRootOf(installation);

    unsigned refused = 0;
    unsigned filed = 0;
    // Maps each name filed so far to the given file it came from, so that a later file landing on
    // the same name is reported as replacing it.
    std::map<std::filesystem::path, std::filesystem::path> filedFrom; // name under the root -> file
    const CollectedFiles collected = collectFiles(options.filing.paths);
    for (const auto& line : collected.unusable)
        std::printf("%s\n", line.c_str());
    // Paths that could not be collected count as refusals, so they alone make the exit status 1.
    refused += static_cast<unsigned>(collected.unusable.size());
    const std::vector<std::filesystem::path>& files = collected.files;
    unsigned long counter = 0;
    for (const auto& file : files) {
        // An interrupt takes effect between files, after the file in hand; the summary is then not
        // printed.
        if (ShutdownSignal::requested()) {
            logLine("interrupted");
            return 1;
        }
        // The check `file` and `serve` make before the hand-over.
        std::string notice;
        const ObjectCheck check = checkExistingFile(file, notice);
        if (!notice.empty())
            logLine(escapeForLog(file.string()) + ": " + notice);
        if (!check.passed()) {
            std::printf("%s: refused: %s\n", escapeForLog(file.string()).c_str(), check.reason.c_str());
            ++refused;
            continue;
        }
        // Each copy gets a fresh numbered name, such as 1.dcm and then 2.dcm, so the module never
        // sees the given file's own name or path.
        const std::filesystem::path handed = incoming / (std::to_string(++counter) + ".dcm");
        std::filesystem::copy_file(file, handed, ec);
        if (ec) {
            std::printf("%s: cannot copy: %s\n", escapeForLog(file.string()).c_str(), ec.message().c_str());
            ++refused;
            continue;
        }
        HandOver handOver;
        const std::string moduleLines = moduleOutput.during(
            [&] { handOver = session.handOver(handed.native(), options.filing.callingAeTitle, calledAeTitle); });
        std::string outcome;
        if (handOver.verdict.outcome == FilingOutcome::Filed) {
            // nameUnder gives the filed path relative to the storage root; an empty or absolute
            // answer means the file did not land under it.
            const std::filesystem::path name =
                handOver.filed ? std::filesystem::path(handOver.filed->nameUnder(settings.storageRoot))
                               : std::filesystem::path();
            if (!name.empty() && name.is_relative()) {
                outcome = escapeForLog(name.string());
                // An existing file of that name under the configured root means that serving would
                // file over it; that root is only tested, never written.
                if (configuredRoot && std::filesystem::exists(*configuredRoot / name, ec))
                    outcome += ", replacing an earlier file";
                if (auto earlier = filedFrom.find(name); earlier != filedFrom.end())
                    outcome += " (replaces " + escapeForLog(earlier->second.string()) + ")";
                filedFrom[name] = file;
                // Deleting the copy and any folders made only for it returns the temporary root to
                // empty, so the next file is filed as if into a fresh root.
                removeFiled(root, root / name);
            } else {
                outcome = "accepted, but not filed (" +
                          (std::filesystem::exists(handed, ec) ? std::string("the toolkit component is not available")
                                                               : std::string("filed outside the storage root")) +
                          ")";
            }
            // An accepted file counts as filed even when no name under the root can be shown.
            ++filed;
        } else {
            // The reason is the module's first line of output, or a placeholder when it printed
            // nothing.
            outcome = "refused: " + escapeForLog(firstLine(moduleLines)) +
                      (handOver.verdict.outcome == FilingOutcome::Failed ? " (the move failed)" : "");
            ++refused;
        }
        // The handed copy is removed in every case; after a filing it is usually gone already, and
        // the error code absorbs that.
        std::filesystem::remove(handed, ec);
        std::printf("%s: %s\n", escapeForLog(file.string()).c_str(), outcome.c_str());
    }
    std::printf("would file %u, refuse %u\n", filed, refused);
    std::fflush(stdout);
    // Any refusal, including an unusable path or a failed copy, makes the status 1.
    return refused == 0 ? 0 : 1;
}

} // namespace host
