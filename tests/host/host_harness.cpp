/*
 * Sets up dicom-host end to end for the tests: it copies the built binaries into a private bin
 * folder, writes the module's INI settings there, starts `serve` as a child process on a free
 * loopback port, and drives storescu against it. HostServer writes the settings for each port it
 * tries before launching, because the server reads its port from that file. storeFiles and
 * storeAndKill build storescu command lines, run them, and pull the store statuses out of
 * storescu's output with a regex. The log helpers count occurrences and strip time stamps, so
 * tests can compare messages.
 */
#include "host_harness.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <stdexcept>

namespace {

// Folder the installation copies its binaries from, fixed at compile time through the DSP_BIN_DIR
// macro.
const std::filesystem::path kBuildBin = DSP_BIN_DIR;

} // namespace

// DSP_HAVE_TOOLKIT is a compile-time macro; any nonzero value counts as built.
bool toolkitBuilt() { return DSP_HAVE_TOOLKIT != 0; }

HostInstallation::HostInstallation()
{
    // copy_file does not create parent folders, so bin must exist before the copies.
    std::filesystem::create_directories(bin());
    // With default options copy_file throws if a source is missing or the target already exists.
    // Each HostInstallation therefore needs its own fresh TempDir.
    std::vector<std::string> parts = {"dicom-host", "DicomServerIniFilePlugin.so", "libplatform.so"};
    if (toolkitBuilt())
        parts.push_back("DicomToolkit.so");
    for (const auto& part : parts)
        std::filesystem::copy_file(kBuildBin / part, bin() / part);
}

void HostInstallation::writeSettings(const HostSettings& settings, std::uint16_t port) const
{
    // CRLF line endings and one [DICOM_SERVER] section. With the defaults and port 11112 the file
    // starts "[DICOM_SERVER]\r\nAE_TITLE=HOSTTEST\r\nPORT=11112\r\n".
    std::string text = "[DICOM_SERVER]\r\n";
    text += "AE_TITLE=" + settings.aeTitle + "\r\n";
    text += "PORT=" + std::to_string(port) + "\r\n";
    const std::filesystem::path root = settings.storageRoot.empty() ? storage() : settings.storageRoot;
    text += "STORAGE_ROOT=" + toWindowsPath(root.string()) + "\r\n";
    // An empty template or subject name omits the key entirely, so the module falls back to its
    // own default rather than reading an empty value.
    if (!settings.filenameTemplate.empty())
        text += "FILENAME_TEMPLATE=" + settings.filenameTemplate + "\r\n";
    text += std::string("SECURE_CONNECTION=") + (settings.secureConnection ? "1" : "0") + "\r\n";
    text += std::string("MUTUAL_AUTHENTICATION=") + (settings.mutualAuthentication ? "1" : "0") + "\r\n";
    if (!settings.certSubjectName.empty())
        text += "CERT_SUBJECT_NAME=" + settings.certSubjectName + "\r\n";
    // The file always sits beside the executable, so each call overwrites the one before;
    // HostServer relies on this when it retries with another port.
    writeTextFile(bin() / "DicomServer.ini", text);
}

std::filesystem::path HostInstallation::filedPath(const std::string& studyUid, const std::string& seriesUid,
                                                  const std::string& sopUid) const
{
    // Mirrors the module's default template, study/series/SOP.dcm, under the installation's
    // storage().
    return storage() / studyUid / seriesUid / (sopUid + ".dcm");
}

std::vector<std::filesystem::path> HostInstallation::filesUnder(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // The error_code overloads make a missing folder give an empty list instead of throwing, and
    // iteration stops at the first error. Sorting lets two listings, such as bin before and after
    // a run, be compared with ==.
    for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file())
            files.push_back(it->path());
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::filesystem::path> HostInstallation::objectsUnder(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> objects = filesUnder(folder);
    // Drops a file with this name at any depth, not only directly inside `folder`.
    std::erase_if(objects, [](const std::filesystem::path& file) { return file.filename() == "dicom-host.lock"; });
    return objects;
}

std::uint16_t freeLoopbackPort()
{
    // The stream reads the first number of the kernel's range; 32768 stays if the file cannot be
    // opened.
    unsigned firstEphemeral = 32768;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> firstEphemeral;
    // Up to 8192 ports just below the ephemeral range, never below 1024. With 32768 the draw is
    // from 24576 to 32767; with 9000 it is from 1024 to 8999.
    const unsigned lowest = firstEphemeral > 1024 + 8192 ? firstEphemeral - 8192 : 1024;
    std::mt19937 pick(std::random_device{}());
    // max keeps the bounds ordered when firstEphemeral - 1 would fall below lowest.
    std::uniform_int_distribution<unsigned> candidates(lowest, std::max(lowest, firstEphemeral - 1));
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const auto port = static_cast<std::uint16_t>(candidates(pick));
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        // A failed socket() counts as not free. A successful bind only shows the port is free at
        // this moment, since the socket is closed right away.
        const bool free = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (fd >= 0)
            close(fd);
        if (free)
            return port;
    }
    // Reached only after 1000 ports in a row failed to bind.
    throw std::runtime_error("no free loopback port below the ephemeral range");
}

int connectLoopback(std::uint16_t port, const std::string& from)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Binding the source address before connect picks which loopback address the server sees as
    // the peer.
    if (fd >= 0 && !from.empty()) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        if (inet_pton(AF_INET, from.c_str(), &source.sin_addr) != 1 ||
            bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0)
            throw std::runtime_error("cannot connect from " + from);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The caller owns the returned descriptor.
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot connect to port " + std::to_string(port));
    return fd;
}

HostServer::HostServer(const HostInstallation& installation, const HostSettings& settings,
                       const std::vector<std::string>& extraArgs, const ChildOptions& options)
{
    // A port found free may be taken before the server binds it; then the
    // server says so and ends, and another port is tried.
    ChildOptions serverOptions = options;
    // In sanitizer builds: DCMTK's own leaks are known by their DCMTK frames,
    // which only the slow unwinder finds below OpenSSL.
    const char* asanOptions = std::getenv("ASAN_OPTIONS");
    // Keeps any inherited ASAN_OPTIONS and appends the unwinder setting after a ':' separator.
    serverOptions.environment.push_back(std::string("ASAN_OPTIONS=") + (asanOptions ? asanOptions : "") +
                                        ":fast_unwind_on_malloc=0");
    // DSP_HOST_LSAN_SUPPRESSIONS must expand to a string literal, since it is joined by literal
    // concatenation.
    serverOptions.environment.push_back("LSAN_OPTIONS=suppressions=" DSP_HOST_LSAN_SUPPRESSIONS);
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = freeLoopbackPort();
        installation.writeSettings(settings, port_);
        std::vector<std::string> argv = {installation.executable().string(), "serve", "--bind", "127.0.0.1"};
        argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
        process_ = std::make_unique<ChildProcess>(argv, serverOptions);
        // Only "Address already in use" leads to another try; any other failure, or a fifth
        // collision, throws with the last process's output.
        if (process_->waitForText("listening on"))
            return;
        if (process_->output().find("Address already in use") == std::string::npos)
            break;
    }
    throw std::runtime_error("dicom-host did not start:\n" + process_->output());
}

bool HostServer::waitForLog(const std::string& text, size_t count)
{
    // The count covers the whole log so far, so callers pass the total they expect. The filed-path
    // test waits for 2 after storing the same file twice.
    return process_->waitForOutput([&](const std::string& out) { return countOccurrences(out, text) >= count; });
}

int HostServer::stop()
{
    // Returns the exit status after SIGTERM, as ChildProcess::wait reports it.
    process_->signal(SIGTERM);
    return process_->wait();
}

std::vector<std::string> logMessages(const std::string& log)
{
    std::vector<std::string> messages;
    size_t start = 0;
    // A trailing line without '\n' is not returned.
    for (size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = log.substr(start, end - start);
        const size_t stamp = line.find(' ');
        // The first word is removed only when it has a 'T' at index 10, after a ten-character
        // date, and the line does not already start with "dicom-host".
        if (stamp != std::string::npos && line.compare(0, 10, "dicom-host") != 0 && line.find('T') == 10)
            line.erase(0, stamp + 1);
        messages.push_back(std::move(line));
    }
    return messages;
}

size_t countOccurrences(const std::string& text, const std::string& what)
{
    size_t count = 0;
    // Matches are counted without overlap: the search resumes after each match, so "aa" occurs
    // once in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

ChildOptions clientOptions()
{
    ChildOptions options;
    options.environment = {"TCP_NODELAY=1"};
    return options;
}

std::vector<std::string> storescuCommand(std::uint16_t port, const std::string& calledAe,
                                         const std::vector<std::filesystem::path>& files,
                                         const std::vector<std::string>& extraArgs)
{
    // The calling AE title STORESCU is what the peers files and the %SOURCE_AE_TITLE% templates in
    // the tests expect. --no-halt keeps storescu sending after a failed store.
    std::vector<std::string> argv = {"storescu", "-v", "--no-halt", "-aet", "STORESCU", "-aec", calledAe};
    // Extra options go before host and port, where storescu takes its options.
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    argv.push_back("127.0.0.1");
    argv.push_back(std::to_string(port));
    for (const auto& file : files)
        argv.push_back(file.string());
    return argv;
}

std::vector<std::string> storeStatuses(const std::string& storescuOutput)
{
    // Captures the text inside the parentheses of each store response line, in the order the
    // responses appear.
    static const std::regex response(R"(Received Store Response \(([^)]*)\))");
    std::vector<std::string> statuses;
    for (std::sregex_iterator it(storescuOutput.begin(), storescuOutput.end(), response), end; it != end; ++it)
        statuses.push_back((*it)[1]);
    return statuses;
}

std::vector<std::vector<std::string>> storeAndKill(HostServer& server, const std::string& calledAe,
                                                   const std::vector<std::vector<std::filesystem::path>>& batches,
                                                   size_t filedBeforeKill)
{
    // Every client is started before any is waited for, so the associations run at the same time.
    std::vector<std::unique_ptr<ChildProcess>> clients;
    for (const auto& batch : batches)
        clients.push_back(
            std::make_unique<ChildProcess>(storescuCommand(server.port(), calledAe, batch), clientOptions()));
    EXPECT_TRUE(server.waitForLog(": filed", filedBeforeKill)) << server.log();
    server.process().signal(SIGKILL);
    // Expects a killed server's status to be reported as 128 + 9 = 137.
    EXPECT_EQ(server.process().wait(), 128 + SIGKILL);
    std::vector<std::vector<std::string>> statuses;
    for (const auto& client : clients) {
        // Clients are reaped only after the kill, so their output includes how each association
        // ended.
        client->wait();
        statuses.push_back(storeStatuses(client->output()));
    }
    return statuses;
}

StoreResult storeFiles(std::uint16_t port, const std::string& calledAe, const std::vector<std::filesystem::path>& files,
                       const std::vector<std::string>& extraArgs)
{
    ProcessResult run = runToEnd(storescuCommand(port, calledAe, files, extraArgs), clientOptions());
    return {run.exitStatus, storeStatuses(run.output), run.output};
}
