// The files that `dicom-host file` and `dicom-host preview` are given: each
// operand is a regular file, or a folder whose regular files (recursively,
// in name order) are taken; in a server's incoming folder (one that holds its
// lock file) the lock file and the partial files are left out. Paths are
// absolute. Thread-safe: no shared state.
#ifndef HOST_COMMANDS_FILE_COLLECTOR_H
#define HOST_COMMANDS_FILE_COLLECTOR_H

#include <filesystem>
#include <string>
#include <vector>

namespace host {

struct CollectedFiles {
    std::vector<std::filesystem::path> files;
    // One line for each operand that is neither a file nor a readable
    // folder, its name escaped as values from peers are ("x.dcm: not a file
    // or folder").
    std::vector<std::string> unusable;
};

CollectedFiles collectFiles(const std::vector<std::filesystem::path>& operands);

} // namespace host

#endif // HOST_COMMANDS_FILE_COLLECTOR_H
