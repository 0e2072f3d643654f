// A library preloaded into dicom-host by the tests (LD_PRELOAD), never part
// of the product: it wraps syncfs(2) so that a test can hold the server's
// durability sync and see what the server does meanwhile.
//
// With DSP_SYNC_GATE naming a FIFO, every syncfs first writes the line
// "sync gate: holding syncfs" to standard error, then waits until the test
// writes a byte into the FIFO, then syncs. Without it, syncfs is passed on.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

void waitForRelease(const char* fifo)
{
    static const char line[] = "sync gate: holding syncfs\n";
    (void)!write(STDERR_FILENO, line, sizeof line - 1);
    int fd;
    do
        fd = open(fifo, O_RDONLY | O_CLOEXEC); // blocks until the test opens it to write
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return;
    char byte;
    while (read(fd, &byte, 1) < 0 && errno == EINTR) {
    }
    close(fd);
}

} // namespace

extern "C" int syncfs(int fd)
{
    using Syncfs = int (*)(int);
    static const Syncfs real = reinterpret_cast<Syncfs>(dlsym(RTLD_NEXT, "syncfs"));
    const int savedErrno = errno;
    if (const char* fifo = std::getenv("DSP_SYNC_GATE"); fifo != nullptr && fifo[0] != '\0')
        waitForRelease(fifo);
    errno = savedErrno;
    return real(fd);
}
