// bench_floor_receiver: the floor of dicom-host's receive path. A bare DICOM
// receiver of the project's own, without DCMTK, that serves storescu over
// TCP and per object does only the system calls listed in floor_work.h:
// those that dicom-host and its module make today ("host"), or the least a
// receiver filing each object under its own name can make ("bare").
// bench/run-end-to-end sets dicom-host's CPU per object against it.
//
//   bench_floor_receiver --storage DIR [--port N] [--bind ADDRESS]
//                        [--work host|bare] [--socket host|bare]
//
// --port 0 (the default) takes a free port. Once listening it prints
// "bench_floor_receiver listening on ADDRESS:PORT" on standard output. Files
// go to DIR/<study>/<series>/<SOP Instance UID>.dcm, through DIR/.incoming;
// each holds the object's data set as received. --socket defaults to the
// --work given. Associations are served at once, one thread each; the
// program runs until it is killed.
#include "command_line.h"
#include "floor_association.h"
#include "floor_work.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// As long as dicom-host gives a peer that pauses within an object.
constexpr int kSocketTimeoutSeconds = 60;

int listenOn(const std::string& address, int port, /*out*/ int& boundPort)
{
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1)
        throw std::runtime_error("not an IPv4 address: " + address);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    socklen_t size = sizeof local;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || listen(fd, 64) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0)
        throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port));
    boundPort = ntohs(local.sin_port);
    return fd;
}

// Nagle's algorithm off (every answer would wait for a delayed
// acknowledgement otherwise) and the socket's timeouts, as dicom-host sets
// them on an accepted connection.
void configureConnection(int fd)
{
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const timeval timeout{kSocketTimeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

} // namespace

int main(int argc, char** argv)
{
    return bench::runReportingErrors("bench_floor_receiver", [&]() -> int {
        std::string storage, address = "127.0.0.1", workName = "host", socketName;
        int port = 0;
        bench::parseOptions(argc, argv, {}, [&](const std::string& name, const std::string& value) {
            if (name == "--storage")
                storage = value;
            else if (name == "--port")
                port = std::stoi(value);
            else if (name == "--bind")
                address = value;
            else if (name == "--work")
                workName = value;
            else if (name == "--socket")
                socketName = value;
            else
                return false;
            return true;
        });
        if (socketName.empty())
            socketName = workName;
        // Read by every association's thread; the program ends by a signal
        // or _Exit, never by returning while they run.
        static bench::FloorWork work;
        static bench::FloorFolders folders;
        if (storage.empty() || !bench::fileWorkNamed(workName, work.file) ||
            !bench::socketWorkNamed(socketName, work.socket))
            throw std::runtime_error("usage: bench_floor_receiver --storage DIR [--port N] [--bind ADDRESS] "
                                     "[--work host|bare] [--socket host|bare]");
        folders.storage = std::filesystem::absolute(storage).lexically_normal();
        if (!folders.storage.has_filename())
            folders.storage = folders.storage.parent_path();
        folders.incoming = folders.storage / ".incoming";
        std::filesystem::create_directories(folders.incoming);

        // A peer that goes away mid-answer is an ended association, not the
        // end of the program.
        std::signal(SIGPIPE, SIG_IGN);
        int boundPort = 0;
        const int listener = listenOn(address, port, boundPort);
        std::printf("bench_floor_receiver listening on %s:%d (socket work %s, file work %s)\n", address.c_str(),
                    boundPort, socketName.c_str(), workName.c_str());
        std::fflush(stdout);

        for (unsigned long id = 1;; ++id) {
            const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                std::perror("bench_floor_receiver: accept");
                std::_Exit(1); // the associations' threads still use the work and folders
            }
            configureConnection(connection);
            std::thread([connection, id] {
                bench::FloorAssociation(connection, work, folders, id).run();
                close(connection);
            }).detach();
        }
    });
}
