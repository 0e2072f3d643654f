// Copies of files for `dicom-host file` that are files of their own: new
// inodes, owned by this process's user, with the mode a received object gets,
// never the source's. A failure carries the system's reason. Thread-safe.
#ifndef HOST_FILE_COPY_H
#define HOST_FILE_COPY_H

#include "base/status.h"

#include <sys/types.h>

#include <filesystem>

namespace host {

// A new file `to` (which must not exist), made with mode 0666 less the umask
// as a received object is, holding what `from` holds. Not synced: the
// store's sync after filing covers it.
Status copyIntoNewFile(const std::filesystem::path& from, const std::filesystem::path& to);

// Replaces `file` in one step by a copy of itself with `mode`, synced with
// its folder before it answers: what shared its inode with another name no
// longer does.
Status replaceWithOwnCopy(const std::filesystem::path& file, mode_t mode);

} // namespace host

#endif // HOST_FILE_COPY_H
