// The mount guard (--require-file NAME): stores are refused while the
// storage root holds no entry of that name, a file created once on the
// volume meant to be mounted there, so that while the volume is not mounted
// no object goes into the folder beneath it (to vanish from view when the
// volume is mounted again). Thread-safe (StoreGuard).
#ifndef HOST_OBSERVE_MOUNT_GUARD_H
#define HOST_OBSERVE_MOUNT_GUARD_H

#include "base/status.h"
#include "observe/store_guard.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace host::observe {

// A name of an entry in the storage root itself: not empty, no '/', not
// "." or "..", no NUL, at most 255 bytes.
Result<std::string> parseRequiredFileName(std::string_view name);

std::unique_ptr<StoreGuard> makeMountGuard(std::filesystem::path storageRoot, std::string requiredFile,
                                           GuardOptions options);

} // namespace host::observe

#endif // HOST_OBSERVE_MOUNT_GUARD_H
