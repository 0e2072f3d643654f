/*
 * Makes unique file names in the incoming folder and keeps the folder present. Each name joins a
 * fixed "<folder>/<pid>-" prefix, an atomic counter and 64 bits from a Mersenne Twister seeded
 * from random_device. A mutex guards the twister, because each draw changes its state. A reserved
 * name is written under its .part path; publish then renames it to the .dcm path or removes it.
 */
#include "incoming/incoming_folder.h"

#include "log/host_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace host {

IncomingFolder::IncomingFolder(std::filesystem::path folder) : folder_(std::move(folder))
{
    std::random_device seed;
    // random_device returns unsigned int values, so two draws are combined to fill the 64-bit
    // seed.
    random_.seed((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
    namePrefix_ = (folder_ / "").native() + std::to_string(getpid()) + "-";
}

Status IncomingFolder::ensureExists() const
{
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    if (ec || !std::filesystem::is_directory(folder_))
        return Status::failure("cannot create the incoming folder " + folder_.string() + ": " +
                               (ec ? ec.message() : std::string("not a folder")));
    return Status::ok();
}

void IncomingFolder::restoreIfMissing() const
{
    struct stat info {};
    // Only a folder that is plainly absent is created again; any other stat failure leaves things
    // as they are.
    if (stat(folder_.c_str(), &info) == 0 || errno != ENOENT)
        return;
    if (const Status created = ensureExists())
        logLine("the incoming folder " + folder_.string() + " had disappeared: created it again");
    else
        logLine(created.message());
}

Status IncomingName::publish() const
{
    if (::rename(partial.c_str(), complete.c_str()) == 0)
        return Status::ok();
    // errno is captured before discard, whose unlink could change it.
    const std::error_code error(errno, std::generic_category());
    discard();
    return Status::failure(error.message());
}

void IncomingName::discard() const
{
    ::unlink(partial.c_str());
}

IncomingName IncomingFolder::reserveName()
{
    std::uint64_t random;
    {
        std::lock_guard<std::mutex> lock(randomMutex_);
        random = random_();
    }
    // "<folder>/<pid>-<counter>-<random, 16 hex digits>", without a format
    // parser or a path join per object.
    char digits[48];
    char* end = std::to_chars(digits, digits + 24, ++counter_).ptr;
    *end++ = '-';
    char* hex = end;
    // to_chars drops leading zeros, so 0xabc gives 3 digits. Those are shifted right by 13 places
    // and the 13 places before them are filled with '0', making "0000000000000abc".
    end = std::to_chars(hex, hex + 16, random, 16).ptr;
    const auto written = end - hex;
    if (written < 16) {
        std::memmove(hex + (16 - written), hex, static_cast<size_t>(written));
        std::memset(hex, '0', static_cast<size_t>(16 - written));
        end = hex + 16;
    }
    std::string stem;
    // The 5 spare bytes fit ".part" or ".dcm".
    stem.reserve(namePrefix_.size() + static_cast<size_t>(end - digits) + 5);
    stem += namePrefix_;
    stem.append(digits, end);
    std::string partial = stem + kPartialExtension;
    stem += ".dcm";
    return {std::move(partial), std::move(stem)};
}

std::optional<std::uint64_t> countWholeIncomingFiles(const std::filesystem::path& folder)
{
    std::error_code error;
    std::uint64_t files = 0;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error))
        files += entry->path().extension() == ".dcm";
    if (error)
        return std::nullopt;
    return files;
}

} // namespace host
