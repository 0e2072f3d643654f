// A program for the crash test of moves across file systems: it calls
// MoveFileExA once and stops in the middle of the copy, so that the test can
// kill it there.
//   move_child FROM TO FLAGS
// The program defines write() itself, so the platform library's calls reach
// it before the C library's. Once the copy has written its first piece into
// a file of TO's folder, it prints "copying" on standard output and waits
// for a signal; other writes pass on.
#include <platform/windows_path.h>
#include <windows.h>

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string pausingIn; // the folder whose files' writes stop the program

ssize_t realWrite(int fd, const void* bytes, size_t count)
{
    static const auto next = reinterpret_cast<ssize_t (*)(int, const void*, size_t)>(dlsym(RTLD_NEXT, "write"));
    return next(fd, bytes, count);
}

bool inPausingFolder(int fd)
{
    char target[PATH_MAX];
    const ssize_t length = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    return !pausingIn.empty() && length > 0 &&
           std::string(target, static_cast<size_t>(length)).rfind(pausingIn + "/", 0) == 0;
}

} // namespace

extern "C" ssize_t write(int fd, const void* bytes, size_t count)
{
    static bool written = false;
    if (fd > STDERR_FILENO && inPausingFolder(fd)) {
        if (written) {
            static const char line[] = "copying\n";
            realWrite(STDOUT_FILENO, line, sizeof line - 1);
            for (;;)
                pause();
        }
        written = true;
    }
    return realWrite(fd, bytes, count);
}

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: move_child FROM TO FLAGS\n");
        return 2;
    }
    pausingIn = platform::parentFolderOf(argv[2]);
    const DWORD flags = static_cast<DWORD>(std::strtoul(argv[3], nullptr, 0));
    if (!MoveFileExA(platform::toWindowsForm(argv[1]).c_str(), platform::toWindowsForm(argv[2]).c_str(), flags)) {
        std::fprintf(stderr, "MoveFileExA failed: %lu\n", static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    std::printf("moved\n");
    return 0;
}
