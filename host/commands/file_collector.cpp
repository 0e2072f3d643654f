/*
 * Turns operands into one list of absolute paths, in operand order. A folder's regular files are
 * sorted within that operand. An operand that is neither a file nor a readable folder goes to
 * `unusable` instead.
 */
#include "commands/file_collector.h"

#include "incoming/incoming_folder.h"
#include "incoming/incoming_folder_lock.h"
#include "log/host_log.h"

#include <algorithm>

namespace host {
namespace {

// A file that a server keeps in its incoming folder and that is no object:
// its lock file, and the partial files it is writing or left behind.
bool isServersOwnFile(const std::filesystem::path& file)
{
    if (file.filename() == kIncomingLockFileName)
        return true;
    // A partial-extension file is left out only when a lock file sits in the same folder. Anywhere
    // else it is collected like any file, while a file with the lock file's name is left out
    // wherever it is.
    std::error_code ec;
    return file.extension() == kPartialExtension &&
           std::filesystem::exists(file.parent_path() / kIncomingLockFileName, ec);
}

} // namespace

CollectedFiles collectFiles(const std::vector<std::filesystem::path>& operands)
{
    CollectedFiles collected;
    for (const auto& operand : operands) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(operand, ec)) {
            collected.files.push_back(std::filesystem::absolute(operand));
            continue;
        }
        if (!std::filesystem::is_directory(operand, ec)) {
            collected.unusable.push_back(escapeForLog(operand.string()) + ": not a file or folder");
            continue;
        }
        std::vector<std::filesystem::path> found;
        // The walk stops at its first error. Files found before it are still sorted and kept, and
        // the operand is also listed as unusable.
        for (std::filesystem::recursive_directory_iterator it(operand, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file(ec) && !isServersOwnFile(it->path()))
                found.push_back(std::filesystem::absolute(it->path()));
        if (ec)
            collected.unusable.push_back(escapeForLog(operand.string()) + ": " + ec.message());
        // Sorted per operand, by path comparison, so a later operand's files still follow an
        // earlier one's.
        std::sort(found.begin(), found.end());
        collected.files.insert(collected.files.end(), found.begin(), found.end());
    }
    return collected;
}

} // namespace host
