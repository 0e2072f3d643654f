// A library preloaded into DCMTK's echoscu and storescu by the tests
// (LD_PRELOAD), never part of the product: DCMTK's clients cannot choose the
// address they connect from, and the peers table is about exactly that.
//
// With DSP_SOURCE_ADDRESS naming an IPv4 address (one of 127.0.0.0/8 on
// loopback), every IPv4 TCP socket is bound to it, on a port the system
// picks, just before it connects. Without it, connect(2) is passed on as is.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>

extern "C" int connect(int fd, const sockaddr* address, socklen_t length)
{
    using Connect = int (*)(int, const sockaddr*, socklen_t);
    static const Connect next = reinterpret_cast<Connect>(dlsym(RTLD_NEXT, "connect"));
    const char* source = std::getenv("DSP_SOURCE_ADDRESS");
    if (source != nullptr && address != nullptr && address->sa_family == AF_INET) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (inet_pton(AF_INET, source, &local.sin_addr) != 1) {
            errno = EINVAL;
            return -1;
        }
        if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
            return -1;
    }
    return next(fd, address, length);
}
