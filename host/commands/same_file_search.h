// Finding the file under a folder that is a given file (the same device and
// inode): where the module put a file handed to it, seen on the file system
// instead of by repeating the module's rules. Walks the whole tree, so it is
// for a preview's small tree or a rare repair in a large one. Thread-safe.
#ifndef HOST_SAME_FILE_SEARCH_H
#define HOST_SAME_FILE_SEARCH_H

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace host {

// The first regular file under `root` with `device` and `inode`, other than
// `except`, or none.
std::optional<std::filesystem::path> findSameFile(const std::filesystem::path& root, dev_t device, ino_t inode,
                                                  const std::filesystem::path& except = {});

} // namespace host

#endif // HOST_SAME_FILE_SEARCH_H
