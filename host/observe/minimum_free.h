// The least free space the storage root's file system must keep (--min-free
// SIZE): a size in bytes, "2G", "512M", "1.5T" (K, M, G, T: powers of 1024,
// either case), or a share of the file system, "5%", "2.5%". The same
// share of the inodes must stay free too: with a size, the share it is of
// the file system's size (2G of 100G keeps 2% of the inodes free). Zero
// ("0", "0%") asks for no minimum. Values.
#ifndef HOST_OBSERVE_MINIMUM_FREE_H
#define HOST_OBSERVE_MINIMUM_FREE_H

#include "base/status.h"
#include "observe/file_system_space.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace host::observe {

struct MinimumFree {
    std::uint64_t bytes = 0; // a size, when percent is 0
    double percent = 0;      // a share of the file system, from 0 up to (not including) 100

    bool isShare() const { return percent > 0; }
    bool isNone() const { return bytes == 0 && percent == 0; }

    // What this minimum comes to on a file system of that size.
    std::uint64_t bytesOn(const FileSystemSpace& space) const;
    // Zero when the file system has no fixed number of inodes.
    std::uint64_t inodesOn(const FileSystemSpace& space) const;

    // "2 GiB", "5%".
    std::string text() const;
};

Result<MinimumFree> parseMinimumFree(std::string_view text);

} // namespace host::observe

#endif // HOST_OBSERVE_MINIMUM_FREE_H
