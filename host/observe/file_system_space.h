// The space and inodes of the file system that holds a folder (statvfs),
// counted as what an unprivileged writer may still use: blocks reserved
// for the superuser are not free here, whoever the server runs as.
// Thread-safe (no state).
#ifndef HOST_OBSERVE_FILE_SYSTEM_SPACE_H
#define HOST_OBSERVE_FILE_SYSTEM_SPACE_H

#include "base/status.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace host::observe {

struct FileSystemSpace {
    std::uint64_t sizeBytes = 0;
    std::uint64_t freeBytes = 0; // available to unprivileged writers
    // Zero for file systems that have no fixed number of inodes (btrfs,
    // many network file systems): then nothing can be said of them.
    std::uint64_t inodes = 0;
    std::uint64_t freeInodes = 0;
};

Result<FileSystemSpace> readFileSystemSpace(const std::filesystem::path& folder);

// "1.5 GiB", "512 KiB", "300 bytes": a size for log lines and reasons.
std::string sizeText(std::uint64_t bytes);

} // namespace host::observe

#endif // HOST_OBSERVE_FILE_SYSTEM_SPACE_H
