/*
 * Walks the tree under `root` and returns the first regular file, other than `except`, whose lstat
 * gives the wanted device and inode.
 */
#include "commands/same_file_search.h"

#include <sys/stat.h>

namespace host {

std::optional<std::filesystem::path> findSameFile(const std::filesystem::path& root, dev_t device, ino_t inode,
                                                  const std::filesystem::path& except)
{
    std::error_code ec;
    const auto options = std::filesystem::directory_options::skip_permission_denied;
    // An error when the walk opens or steps ends it and answers none. Folders that deny permission
    // are skipped instead. lstat reads the entry itself, so a symlink to the file never matches
    // even though is_regular_file follows it.
    for (std::filesystem::recursive_directory_iterator it(root, options, ec), end; !ec && it != end;
         it.increment(ec)) {
        struct stat found {};
        if (it->is_regular_file(ec) && it->path() != except && lstat(it->path().c_str(), &found) == 0 &&
            found.st_dev == device && found.st_ino == inode)
            return it->path();
    }
    return std::nullopt;
}

} // namespace host
