// What an earlier run left in the incoming folder, looked at when the server
// starts.
//
// A ".part" file was being received when that run ended and was never
// acknowledged: it is removed. A whole ".dcm" file may be an object that was
// acknowledged while the toolkit component was unavailable, so it stays;
// `dicom-host file` files such files. Not for a folder that a running server
// writes into.
#ifndef HOST_INCOMING_LEFTOVERS_H
#define HOST_INCOMING_LEFTOVERS_H

#include <filesystem>
#include <string>
#include <vector>

namespace host {

struct IncomingLeftovers {
    unsigned partialRemoved = 0;
    unsigned partialKept = 0; // could not be removed
    unsigned wholeFiles = 0;
};

IncomingLeftovers tidyIncomingFolder(const std::filesystem::path& folder);

// The start-up log lines for `leftovers`; none when there were none.
std::vector<std::string> describe(const IncomingLeftovers& leftovers, const std::filesystem::path& folder);

} // namespace host

#endif // HOST_INCOMING_LEFTOVERS_H
