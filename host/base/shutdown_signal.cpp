/*
 * Turns the three signals into atomic flags and pipe writes, made by a single sigwait thread, so
 * that poll loops wait on the pipes' read ends. install runs once per process. A request sets the
 * flag, writes to the shutdown pipe and sends SIGTERM to any child passed on to.
 */
#include "base/shutdown_signal.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace host {
namespace {

std::atomic<bool> shutdownRequested{false};
std::atomic<pid_t> passOnChild{0};
std::atomic<bool> reloadsTaken{false};
// These stay -1 until install has run. request checks for that and skips the write before install.
int pipeFds[2] = {-1, -1};
int reloadFds[2] = {-1, -1};
// install fills this from pthread_sigmask. restoreMaskForExec puts it back.
sigset_t maskAtStart;

sigset_t shutdownSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    return signals;
}

void passOn()
{
    const pid_t child = passOnChild.load();
    if (child > 0)
        kill(child, SIGTERM);
}

} // namespace

Status ShutdownSignal::install()
{
    // The static keeps the first outcome. Later calls return it, start no second thread, and
    // cannot retry a failed install.
    static const Status installed = [] {
        // Non-blocking, so that a write to a full pipe never stalls the signal thread, and the
        // read loop in takeReloadRequest ends once the pipe is drained.
        if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0 || pipe2(reloadFds, O_CLOEXEC | O_NONBLOCK) != 0)
            return Status::systemFailure("cannot install the signal handlers: pipe", errno);
        const sigset_t signals = shutdownSignals();
        if (const int error = pthread_sigmask(SIG_BLOCK, &signals, &maskAtStart); error != 0)
            return Status::systemFailure("cannot install the signal handlers: pthread_sigmask", error);
        std::thread([signals] {
            for (;;) {
                int signalNumber = 0;
                if (sigwait(&signals, &signalNumber) != 0)
                    continue;
                // reloadsTaken is read at each SIGHUP, so a SIGHUP that arrives before takeReloads
                // is a shutdown request.
                if (signalNumber == SIGHUP && reloadsTaken) {
                    char byte = 1;
                    ssize_t ignored = write(reloadFds[1], &byte, 1);
                    (void)ignored;
                } else {
                    request();
                }
            }
        }).detach();
        return Status::ok();
    }();
    return installed;
}

bool ShutdownSignal::requested() { return shutdownRequested; }

int ShutdownSignal::waitFd() { return pipeFds[0]; }

void ShutdownSignal::request()
{
    // The shutdown pipe is never read here, so waitFd stays readable after the first request.
    shutdownRequested = true;
    if (pipeFds[1] >= 0) {
        char byte = 1;
        ssize_t ignored = write(pipeFds[1], &byte, 1);
        (void)ignored;
    }
    passOn();
}

void ShutdownSignal::takeReloads() { reloadsTaken = true; }

int ShutdownSignal::reloadFd() { return reloadFds[0]; }

bool ShutdownSignal::takeReloadRequest()
{
    char bytes[64];
    bool requested = false;
    // The loop reads until the non-blocking pipe is empty. Three SIGHUPs therefore leave three
    // bytes, and one call returns true once for all of them.
    while (read(reloadFds[0], bytes, sizeof bytes) > 0)
        requested = true;
    return requested;
}

void ShutdownSignal::passOnTo(pid_t child)
{
    // The child is stored before the flag is read, and request sets the flag before it reads the
    // child. A request racing with this call therefore still reaches the child, at worst twice.
    passOnChild = child;
    if (requested())
        passOn();
}

void ShutdownSignal::restoreMaskForExec() { sigprocmask(SIG_SETMASK, &maskAtStart, nullptr); }

} // namespace host
