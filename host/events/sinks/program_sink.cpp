/*
 * Runs the configured program once for each delivery attempt and turns how it ended into a Status.
 * deliver writes the event body into an unnamed memory file that becomes the child's standard
 * input. It spawns the program with SpawnSettings, which wire that file and a pipe's write end to
 * descriptors 0 to 2, then drops the parent's copies so the pipe reports its end once the
 * program's side closes. A poll loop keeps the first output bytes while waiting for the exit
 * through a pidfd, or by polling waitpid when no pidfd opens. On a stop request or at the deadline
 * it kills the program's process group, and OwnedFd closes each descriptor on every return.
 */
#include "events/sinks/program_sink.h"

#include "events/durable_file.h"
#include "events/output_excerpt.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace host::events {

namespace {

// At most this many output bytes are kept for a failure's excerpt; later reads are still drained
// and dropped, so the program is not left blocked on a full pipe.
constexpr size_t kOutputKept = 512;

// A descriptor closed when it goes.
class OwnedFd {
public:
    explicit OwnedFd(int fd = -1) : fd_(fd) {}
    ~OwnedFd() { reset(); }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    int get() const { return fd_; }
    // Closes the descriptor held, if any, before holding `fd`; with no argument it only releases.
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// posix_spawn's settings for a program that shares nothing of the host but
// its three standard descriptors.
class SpawnSettings {
public:
    // `input` and `output` are duplicated in the child only, so the parent still has to close its
    // own copies after spawning.
    SpawnSettings(int input, int output)
    {
        ::posix_spawn_file_actions_init(&actions_);
        ::posix_spawn_file_actions_adddup2(&actions_, input, 0);
        ::posix_spawn_file_actions_adddup2(&actions_, output, 1);
        ::posix_spawn_file_actions_adddup2(&actions_, output, 2);
        ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
        ::posix_spawnattr_init(&attributes_);
        // An empty mask and default handling for every signal keep the child from inheriting
        // signals the host blocks or ignores. Group 0 makes the child the leader of a new group
        // whose id is its pid, which kill(-pid) relies on.
        sigset_t none;
        sigemptyset(&none);
        sigset_t all;
        sigfillset(&all);
        ::posix_spawnattr_setsigmask(&attributes_, &none);
        ::posix_spawnattr_setsigdefault(&attributes_, &all);
        ::posix_spawnattr_setpgroup(&attributes_, 0);
        ::posix_spawnattr_setflags(&attributes_,
                                   POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    }
    ~SpawnSettings()
    {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attributes_);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

// Puts a waitpid status into words, for example "exit status 3" or "killed by signal 9", and gives
// the raw number otherwise.
std::string describeExit(int status)
{
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "killed by signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

} // namespace

Result<std::unique_ptr<ProgramSink>> ProgramSink::create(ProgramSinkOptions options)
{
    // Checked once, at creation; if the file changes later, deliver reports it as a failure to
    // run.
    struct stat info {};
    if (::stat(options.program.c_str(), &info) != 0)
        return Status::systemFailure("cannot use the event program " + options.program.string(), errno);
    if (!S_ISREG(info.st_mode) || ::access(options.program.c_str(), X_OK) != 0)
        return Status::failure("the event program " + options.program.string() + " is not an executable file");
    return std::unique_ptr<ProgramSink>(new ProgramSink(std::move(options)));
}

Status ProgramSink::deliver(const DeliveryAttempt& attempt, std::stop_token stop)
{
    const std::string& program = options_.program.string();
    // The body waits in an unnamed file: the program reads it at its own
    // pace, and one that reads nothing cannot block the host.
    OwnedFd input(::memfd_create("dicom-host-event", MFD_CLOEXEC));
    if (input.get() < 0)
        return Status::systemFailure("cannot hold the event for " + program, errno);
    // The write leaves the file offset at the end, so without the rewind the program would read an
    // empty input.
    if (Status written = writeAll(input.get(), attempt.body, "the event's input"); !written)
        return written;
    if (::lseek(input.get(), 0, SEEK_SET) != 0)
        return Status::systemFailure("cannot rewind the event's input", errno);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return Status::systemFailure("cannot make a pipe for " + program, errno);
    OwnedFd outputRead(pipeFds[0]);
    OwnedFd outputWrite(pipeFds[1]);

    std::string type(attempt.eventType);
    std::string id(attempt.eventId);
    // posix_spawn takes non-const strings, so `type` and `id` are copied into writable storage.
    char* argv[] = {const_cast<char*>(program.c_str()), type.data(), id.data(), nullptr};
    char path[] = "PATH=/usr/local/bin:/usr/bin:/bin";
    char lang[] = "LANG=C.UTF-8";
    char* environment[] = {path, lang, nullptr};
    const SpawnSettings settings(input.get(), outputWrite.get());
    pid_t pid = -1;
    // posix_spawn returns its error number instead of setting errno, so that number is passed on.
    const int spawned = ::posix_spawn(&pid, program.c_str(), settings.actions(), settings.attributes(), argv, environment);
    if (spawned != 0)
        return Status::systemFailure("cannot run " + program, spawned);
    // With the parent's write end closed, read returns 0 once the program's side of the pipe is
    // closed.
    input.reset();
    outputWrite.reset();

    // Waits for the program's end (its pidfd) while keeping the first bytes
    // of its output; without pidfds (old kernels), looks every 10 ms.
    OwnedFd exited(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    const auto deadline = std::chrono::steady_clock::now() + options_.timeout;
    std::string output;
    std::string stopped;
    bool running = true;
    while (running) {
        const auto now = std::chrono::steady_clock::now();
        if (stop.stop_requested())
            stopped = "stopped while it ran";
        else if (now >= deadline)
            stopped = "ran past its time-out of " + std::to_string(options_.timeout.count()) + " ms";
        if (!stopped.empty()) {
            ::kill(-pid, SIGKILL);
            break;
        }
        pollfd watched[2] = {{outputRead.get(), POLLIN, 0}, {exited.get(), POLLIN, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        const int slice = exited.get() >= 0 ? 100 : 10; // to notice a stop request
        // The wait never passes the deadline: with 30 ms left and a pidfd, it waits 30 ms, not
        // 100.
        const int ready = ::poll(watched, 2, static_cast<int>(std::min<long long>(left, slice)));
        if (ready < 0 && errno != EINTR)
            return Status::systemFailure("cannot wait for " + program, errno);
        if (watched[0].revents != 0) {
            char buffer[4096];
            const ssize_t got = ::read(outputRead.get(), buffer, sizeof buffer);
            if (got > 0 && output.size() < kOutputKept)
                output.append(buffer, std::min(static_cast<size_t>(got), kOutputKept - output.size()));
            if (got == 0)
                outputRead.reset(); // poll skips a negative descriptor
        }
        // A readable pidfd means the program ended but is not yet reaped; the blocking waitpid
        // after the loop reaps it.
        if (exited.get() >= 0)
            running = watched[1].revents == 0;
        else {
            int status = 0;
            // WNOHANG answers 0 while the program runs; when it answers the pid, the child is
            // reaped here, so the function returns without the wait below.
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid) {
                running = false;
                if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
                    return Status::ok();
                return Status::failure(program + ": " + describeExit(status) + outputExcerpt(output));
            }
        }
    }
    // Reached after a kill or a pidfd exit, so the wait is short; EINTR only retries.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return Status::systemFailure("cannot learn how " + program + " ended", errno);
    }
    // After a kill, the reason for it is reported, not the signal status it left.
    if (!stopped.empty())
        return Status::failure(program + " " + stopped + outputExcerpt(output));
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return Status::ok();
    return Status::failure(program + ": " + describeExit(status) + outputExcerpt(output));
}

} // namespace host::events
