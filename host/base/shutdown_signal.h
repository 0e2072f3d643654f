// SIGINT and SIGTERM as a shutdown request that a poll loop can wait on;
// SIGHUP as a request to read the configuration again, once the command
// running takes reload requests (`serve`: the peers file), and as a shutdown
// request until then.
//
// install() blocks the three signals in the calling thread, so in every thread
// started after it, and starts one thread that takes them with sigwait. No
// thread is ever interrupted by them: a worker blocked in a read is not cut
// short, and no signal can be left waiting in a thread that never returns
// to the runtime. requested() may be read from any thread; waitFd() becomes
// readable once a request arrived and stays so.
#ifndef HOST_SHUTDOWN_SIGNAL_H
#define HOST_SHUTDOWN_SIGNAL_H

#include "base/status.h"

#include <sys/types.h>

namespace host {

class ShutdownSignal {
public:
    // Call on the main thread before other threads start; once per process.
    static Status install();
    static bool requested();
    static int waitFd();
    // The same request as a signal gives, for the host's own reasons.
    static void request();
    // From now on SIGHUP is a reload request: reloadFd() becomes readable
    // until takeReloadRequest() answers it.
    static void takeReloads();
    static int reloadFd();
    // Whether a reload was requested since the last call; several SIGHUPs
    // before it are one request.
    static bool takeReloadRequest();
    // From now on a request is passed on to this child as SIGTERM (at once,
    // if one already arrived).
    static void passOnTo(pid_t child);
    // In a forked child before exec: the signal mask the process started
    // with, so that the new program can be stopped by signals again.
    // Async-signal-safe.
    static void restoreMaskForExec();
};

} // namespace host

#endif // HOST_SHUTDOWN_SIGNAL_H
