/*
 * Manages the folder that received objects land in before filing. It creates the folder, creates
 * it again if it disappears while running, and hands out file names. Each reserved name pairs a
 * .part path for writing with a .dcm path of the same stem. The stem joins the process id, a
 * per-folder counter and a 64-bit random number, so that names from different processes sharing
 * the folder differ.
 */
#include "incoming_folder.h"

#include "host_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace host {

IncomingFolder::IncomingFolder(std::filesystem::path folder) : folder_(std::move(folder))
{
    std::random_device seed;
    // Two draws are combined because random_device yields an unsigned int per call, while the
    // engine takes a 64-bit seed.
    random_.seed((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
}

bool IncomingFolder::ensureExists(std::string& error) const
{
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    if (ec || !std::filesystem::is_directory(folder_)) {
        error = "cannot create the incoming folder " + folder_.string() + ": " +
                (ec ? ec.message() : std::string("not a folder"));
        return false;
    }
    return true;
}

void IncomingFolder::restoreIfMissing() const
{
    struct stat info {};
    // Only a definite ENOENT leads to creating the folder again; any other stat failure, such as a
    // permission error, is left alone.
    if (stat(folder_.c_str(), &info) == 0 || errno != ENOENT)
        return;
    std::string error;
    if (ensureExists(error))
        logLine("the incoming folder " + folder_.string() + " had disappeared: created it again");
    else
        logLine(error);
}

IncomingName IncomingFolder::reserveName()
{
    std::uint64_t random;
    {
        std::lock_guard<std::mutex> lock(randomMutex_);
        // Only the engine draw is under the mutex, which keeps concurrent callers from using the
        // engine at the same time.
        random = random_();
    }
    // For example, pid 4242, counter 7 and random 0x1f give 4242-7-000000000000001f, well within
    // 80 bytes.
    char stem[80];
    std::snprintf(stem, sizeof stem, "%ld-%llu-%016llx", static_cast<long>(getpid()), ++counter_,
                  static_cast<unsigned long long>(random));
    return {folder_ / (std::string(stem) + ".part"), folder_ / (std::string(stem) + ".dcm")};
}

} // namespace host
