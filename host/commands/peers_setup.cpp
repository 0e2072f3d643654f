/*
 * Builds the peers options of `serve` and `check` from the host options, lists the warnings of a
 * loaded peers table against the server's TLS settings, and runs PeersReload's thread. That thread
 * waits on its own eventfd and on the shutdown signal's reload descriptor, and hands each SIGHUP
 * to the table holder. The destructor wakes the thread through the eventfd and joins it, so the
 * holder and the settings it refers to must outlive the PeersReload.
 */
#include "commands/peers_setup.h"

#include "base/shutdown_signal.h"
#include "log/host_log.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace host {

peers::PeersOptions peersOptionsOf(const HostOptions& options)
{
    peers::PeersOptions peersOptions;
    // Without --peers the file is an empty path.
    peersOptions.file = options.peersFile.value_or(std::filesystem::path());
    peersOptions.open = options.peersOpen;
    return peersOptions;
}

std::vector<std::string> peersWarnings(const peers::LoadedPeers& loaded, const ServedConfiguration& settings)
{
    std::vector<std::string> warnings = loaded.warnings;
    // With TLS and mutual authentication both on, a client certificate is asked of every peer, so
    // only the table's own warnings remain.
    if (settings.secureConnection && settings.mutualAuthentication)
        return warnings;
    const std::string why = settings.secureConnection ? "mutual authentication is off, so no client certificate is "
                                                        "asked for"
                                                      : "TLS is off";
    for (const peers::Peer& peer : loaded.table->peers())
        if (!peer.certificates.empty())
            warnings.push_back(loaded.table->file().string() + ":" + std::to_string(peer.line) + ": [" +
                               peer.aeTitle + "] must present a TLS client certificate, but " + why +
                               ": its associations are refused");
    return warnings;
}

PeersReload::PeersReload(peers::PeerTableHolder& holder, const ServedConfiguration& settings)
    : holder_(holder), settings_(settings), stopFd_(eventfd(0, EFD_CLOEXEC))
{
    // Without the eventfd no thread is started, and the destructor then finds the thread not
    // joinable and returns at once.
    if (stopFd_ < 0) {
        logLine("warning: " + Status::systemFailure("SIGHUP will not reload the peers file: eventfd", errno).message());
        return;
    }
    ShutdownSignal::takeReloads();
    thread_ = std::thread([this] { run(); });
}

PeersReload::~PeersReload()
{
    if (!thread_.joinable())
        return;
    // An eventfd takes an 8-byte counter; adding 1 makes it readable, which ends run()'s poll.
    const std::uint64_t one = 1;
    ssize_t ignored = write(stopFd_, &one, sizeof one);
    (void)ignored;
    thread_.join();
    close(stopFd_);
}

void PeersReload::run()
{
    for (;;) {
        pollfd fds[2] = {{stopFd_, POLLIN, 0}, {ShutdownSignal::reloadFd(), POLLIN, 0}};
        // The wait has no timeout; a poll failure other than an interruption by a signal ends the
        // thread.
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        // The stop is looked at before any reload request, so a SIGHUP that arrives together with
        // it is not handled.
        if (fds[0].revents != 0)
            return;
        // A wake-up with no reload request pending is waited out again.
        if (!ShutdownSignal::takeReloadRequest())
            continue;
        const Result<peers::LoadedPeers> loaded = holder_.reload();
        if (!loaded) {
            logLine("reload (SIGHUP): the peers file was not taken; the table in force stays: " +
                    loaded.status().message());
            continue;
        }
        logLine("reload (SIGHUP): " + loaded->table->summary());
        for (const std::string& warning : peersWarnings(*loaded, settings_))
            logLine("warning: " + warning);
    }
}

} // namespace host
