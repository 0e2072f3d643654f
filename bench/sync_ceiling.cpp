// bench_sync_ceiling: the file system's own ceiling for durable filing, with
// no server and no network. Each of T threads files its share of N objects
// the way a durable dicom-host round makes one object durable: the object's
// bytes written to a file in an incoming folder, a study and a series folder
// made under the storage root, the file renamed into the series folder, then
// the file's fdatasync and an fsync of the series, study, storage root and
// incoming folders. Nothing is shared between objects, as nothing is between
// objects of different studies in a round. Prints the objects per second.
//
//   bench_sync_ceiling --threads T --objects N --folder DIR [--bytes B]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "command_line.h"

namespace {

void check(bool done, const std::string& what)
{
    if (!done)
        throw std::system_error(errno, std::generic_category(), what);
}

void syncFolder(const std::filesystem::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    check(fd >= 0, "open " + folder.string());
    check(::fsync(fd) == 0, "fsync " + folder.string());
    ::close(fd);
}

void fileObjects(const std::filesystem::path& root, const std::filesystem::path& incoming, int thread, int count,
                 const std::vector<char>& bytes)
{
    for (int i = 0; i < count; ++i) {
        const std::filesystem::path study = root / ("study-" + std::to_string(thread) + "-" + std::to_string(i));
        const std::filesystem::path series = study / "series";
        const std::filesystem::path part = incoming / ("object-" + std::to_string(thread) + ".part");
        const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        check(fd >= 0, "create " + part.string());
        check(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()), "write " + part.string());
        check(::mkdir(study.c_str(), 0755) == 0 && ::mkdir(series.c_str(), 0755) == 0, "mkdir " + series.string());
        check(::rename(part.c_str(), (series / "object.dcm").c_str()) == 0, "rename " + part.string());
        check(::fdatasync(fd) == 0, "fdatasync " + part.string());
        ::close(fd);
        for (const std::filesystem::path& folder : {series, study, root, incoming})
            syncFolder(folder);
    }
}

} // namespace

int main(int argc, char** argv)
{
    return bench::runReportingErrors("bench_sync_ceiling", [&] {
        int threads = 0;
        int objects = 0;
        std::size_t bytes = 40 * 1024;
        std::filesystem::path folder;
        bench::parseOptions(argc, argv, {}, [&](const std::string& name, const std::string& value) {
            if (name == "--threads")
                threads = std::stoi(value);
            else if (name == "--objects")
                objects = std::stoi(value);
            else if (name == "--folder")
                folder = value;
            else if (name == "--bytes")
                bytes = std::stoul(value);
            else
                return false;
            return true;
        });
        if (threads <= 0 || objects < threads || folder.empty())
            throw std::runtime_error("usage: bench_sync_ceiling --threads T --objects N --folder DIR [--bytes B]");
        const std::filesystem::path root = folder / "storage";
        const std::filesystem::path incoming = folder / "incoming";
        std::filesystem::create_directories(root);
        std::filesystem::create_directories(incoming);
        const std::vector<char> content(bytes, 'x');
        const int each = objects / threads;
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> workers;
        std::vector<std::exception_ptr> errors(static_cast<std::size_t>(threads));
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                try {
                    fileObjects(root, incoming, t, each, content);
                } catch (...) {
                    errors[static_cast<std::size_t>(t)] = std::current_exception();
                }
            });
        for (std::thread& worker : workers)
            worker.join();
        for (const std::exception_ptr& error : errors)
            if (error)
                std::rethrow_exception(error);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%.1f\n", each * threads / seconds);
        return 0;
    });
}
