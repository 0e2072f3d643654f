// A library preloaded into dicom-host by the tests (LD_PRELOAD), never part
// of the product: it wraps fsync(2), fdatasync(2) and syncfs(2) so that a
// test can hold the server's durable sync and see what the server does
// meanwhile.
//
// With DSP_SYNC_GATE naming a FIFO, the first of those calls in the process
// writes the line "sync gate: holding <call>" to standard error, then waits
// until the test writes a byte into the FIFO, then syncs; every later call
// passes at once. Without it, every call is passed on.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::atomic<bool> held{false};

void holdFirstSync(const char* call)
{
    const char* fifo = std::getenv("DSP_SYNC_GATE");
    if (fifo == nullptr || fifo[0] == '\0' || held.exchange(true))
        return;
    const int savedErrno = errno;
    const std::string line = std::string("sync gate: holding ") + call + "\n";
    (void)!write(STDERR_FILENO, line.data(), line.size());
    int fd;
    do
        fd = open(fifo, O_RDONLY | O_CLOEXEC); // blocks until the test opens it to write
    while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
        char byte;
        while (read(fd, &byte, 1) < 0 && errno == EINTR) {
        }
        close(fd);
    }
    errno = savedErrno;
}

template <typename Function>
Function real(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int syncfs(int fd)
{
    static const auto next = real<int (*)(int)>("syncfs");
    holdFirstSync("syncfs");
    return next(fd);
}

extern "C" int fsync(int fd)
{
    static const auto next = real<int (*)(int)>("fsync");
    holdFirstSync("fsync");
    return next(fd);
}

extern "C" int fdatasync(int fd)
{
    static const auto next = real<int (*)(int)>("fdatasync");
    holdFirstSync("fdatasync");
    return next(fd);
}
