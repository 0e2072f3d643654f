/*
 * Checks that the storage root's volume is mounted by looking for a required file in it.
 * parseRequiredFileName accepts only a single path component, and makeMountGuard wraps a stat() of
 * that file in a StoreGuard.
 */
#include "observe/mount_guard.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace host::observe {

Result<std::string> parseRequiredFileName(std::string_view name)
{
    // The two-character view puts NUL among the searched characters.
    if (name.empty() || name == "." || name == ".." || name.size() > 255 ||
        name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
        return Status::failure("'" + std::string(name) +
                               "' is not the name of a file in the storage root itself (no '/', not '.' or '..')");
    return std::string(name);
}

std::unique_ptr<StoreGuard> makeMountGuard(std::filesystem::path storageRoot, std::string requiredFile,
                                           GuardOptions options)
{
    auto check = [root = std::move(storageRoot), requiredFile = std::move(requiredFile)]() -> GuardReading {
        const std::string what = "the storage root " + root.string();
        struct stat info {};
        if (::stat((root / requiredFile).c_str(), &info) == 0)
            return {true, what + " has its file '" + requiredFile + "' again"};
        // A missing file or path component reads as an unmounted volume; any other error is
        // reported with its errno text.
        if (errno == ENOENT || errno == ENOTDIR)
            return {false, what + " has no file '" + requiredFile + "': is its volume mounted?"};
        return {false, "cannot check for the file '" + requiredFile + "' in " + what + ": " + std::strerror(errno)};
    };
    return std::make_unique<StoreGuard>("mount guard", std::move(check), std::move(options));
}

} // namespace host::observe
