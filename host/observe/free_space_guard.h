// The free-space guard (--min-free): stores are refused while the storage
// root's file system has less free space than the minimum, or too few free
// inodes (minimum_free.h), so that an object is refused before it is
// received rather than failing at its last step on a full disk; and while
// its free space cannot be read at all. Thread-safe (StoreGuard).
#ifndef HOST_OBSERVE_FREE_SPACE_GUARD_H
#define HOST_OBSERVE_FREE_SPACE_GUARD_H

#include "observe/file_system_space.h"
#include "observe/minimum_free.h"
#include "observe/store_guard.h"

#include <filesystem>
#include <memory>

namespace host::observe {

// What the guard makes of one reading of the file system (or of the
// failure to read it).
GuardReading judgeFreeSpace(const std::filesystem::path& storageRoot, const MinimumFree& minimum,
                            const Result<FileSystemSpace>& space);

std::unique_ptr<StoreGuard> makeFreeSpaceGuard(std::filesystem::path storageRoot, MinimumFree minimum,
                                               GuardOptions options);

} // namespace host::observe

#endif // HOST_OBSERVE_FREE_SPACE_GUARD_H
