// The one hand-over of a file to the module (storeReceivedFile), what the
// module's answer means, and where the module put the file.
//
// The host knows no rule of the module's: it learns where a file went by
// watching the platform's file functions on the calling thread during the
// call (platform/file_observation.h): the move of the handed file to its
// final name, and the folders created on the way. The serve, file and
// preview commands all hand over through here, so the log line, the durable
// sync and later consumers name the same observed location.
//
// Thread-safety: handOverFile may run on several threads at once, each with
// its own observation; a thread that calls the module must be announced to
// the platform.
#ifndef HOST_HAND_OVER_H
#define HOST_HAND_OVER_H

#include "host/server_configuration.h"
#include "module/filing_outcome.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace host {

class DurableSync;

// Where the module put a handed-over file. Paths are absolute, in normal form.
struct FiledLocation {
    std::filesystem::path file;       // the file's final name
    std::filesystem::path movedOutOf; // the folder the handed file left
    bool replaced = false;            // an earlier file of that name was replaced
    std::vector<std::filesystem::path> createdFolders; // in the order the module made them

    // `file` relative to `root` when it lies under it, else `file` itself.
    std::string nameUnder(const std::filesystem::path& root) const;
    // How serve and file log it: "as 1.2/1.2.3/1.2.3.4.dcm", with ",
    // replacing an earlier file" when it replaced one; escaped for the log.
    std::string describeUnder(const std::filesystem::path& root) const;
};

// What one hand-over came to: the module's verdict, and where the file went.
struct HandOver {
    ModuleVerdict verdict;
    std::optional<FiledLocation> filed; // null: no move of the handed file was seen
};

// Hands `handed` (a POSIX path, given to the module in Windows form) to the
// module's storeReceivedFile through `configuration`, guarded (a module that
// throws has not filed it), and answers what came of it. Each folder the
// module creates is reported to `durability`, when given, as soon as it
// exists, before the module's call returns. ModuleSession::handOver is the
// way in.
HandOver handOverFile(IDicomServerConfiguration& configuration, const std::string& handed,
                      const std::string& callingAeTitle, const std::string& calledAeTitle, DurableSync* durability);

} // namespace host

#endif // HOST_HAND_OVER_H
