/*
 * Sorts the incoming folder's regular files at startup. .part files are removed and counted as
 * removed or kept, .dcm files are counted, and anything else is left alone. describe turns those
 * counts into zero, one or two log lines.
 */
#include "incoming/incoming_leftovers.h"

#include "incoming/incoming_folder.h"

namespace host {

IncomingLeftovers tidyIncomingFolder(const std::filesystem::path& folder)
{
    IncomingLeftovers leftovers;
    std::error_code ec;
    // A folder that cannot be read, or an error part way through, ends the walk with the counts
    // gathered so far.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError))
            continue;
        const std::filesystem::path& file = it->path();
        if (file.extension() == kPartialExtension) {
            std::error_code removeError;
            if (std::filesystem::remove(file, removeError))
                ++leftovers.partialRemoved;
            else
                ++leftovers.partialKept;
        } else if (file.extension() == ".dcm") {
            ++leftovers.wholeFiles;
        }
    }
    return leftovers;
}

std::vector<std::string> describe(const IncomingLeftovers& leftovers, const std::filesystem::path& folder)
{
    std::vector<std::string> lines;
    if (leftovers.partialRemoved != 0 || leftovers.partialKept != 0) {
        // Removed 3 and kept 1 gives "removed 3 ... (1 could not be removed)"; removed 0 and kept
        // 2 still gets a line.
        std::string text = "removed " + std::to_string(leftovers.partialRemoved) +
               " partly received file(s) left in the incoming folder by an earlier run";
        if (leftovers.partialKept != 0)
            text += " (" + std::to_string(leftovers.partialKept) + " could not be removed)";
        lines.push_back(text);
    }
    if (leftovers.wholeFiles != 0)
        lines.push_back(std::to_string(leftovers.wholeFiles) +
                " whole file(s) wait in the incoming folder; `dicom-host file " + folder.string() +
                "` files them");
    return lines;
}

} // namespace host
