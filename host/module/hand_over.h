// The one hand-over of a file to the module (storeReceivedFile), and where
// the module put it.
//
// The host knows no rule of the module's: it learns where a file went by
// watching the platform's file functions on the calling thread during the
// call (platform/file_observation.h): the move of the handed file to its
// final name, and the folders created on the way. The serve, file and
// preview commands all hand over through here, so the log line, the durable
// sync and later consumers name the same observed location.
//
// Thread-safety: handToModule may run on several threads at once, each with
// its own observation; a thread that calls the module must be announced to
// the platform.
#ifndef HOST_HAND_OVER_H
#define HOST_HAND_OVER_H

#include "host/server_configuration.h"

#include <windows.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace host {

// Where the module put a handed-over file. Paths are absolute, in normal form.
struct FiledLocation {
    std::filesystem::path file;       // the file's final name
    std::filesystem::path movedOutOf; // the folder the handed file left
    bool replaced = false;            // an earlier file of that name was replaced
    std::vector<std::filesystem::path> createdFolders; // in the order the module made them

    // `file` relative to `root` when it lies under it, else `file` itself.
    std::filesystem::path nameUnder(const std::filesystem::path& root) const;
};

struct HandOverResult {
    bool answeredTrue = false;         // false too when the module threw
    std::optional<FiledLocation> filed; // null: no move of the handed file was seen
    DWORD lastError = ERROR_SUCCESS;    // as the module's call left it: why a failed move failed
};

// Called on the handing thread for each folder the module creates, as soon
// as it exists (before the module's call returns).
using FolderCreated = std::function<void(const std::filesystem::path& folder)>;

// Hands `handed` (a POSIX path, given to the module in Windows form) to the
// module and answers what it said and where the file went.
HandOverResult handToModule(IDicomServerConfiguration& configuration, const std::filesystem::path& handed,
                            const std::string& callingAeTitle, const std::string& calledAeTitle,
                            const FolderCreated& folderCreated = {});

} // namespace host

#endif // HOST_HAND_OVER_H
