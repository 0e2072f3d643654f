/*
 * Builds a received file's full path under the storage root and decides whether its relative name
 * must be refused. The checks run in order: an unsafe name, then a '/', then a component beyond
 * the name limit, then a full path beyond the path limit. The first check that fails supplies the
 * returned message, and an empty result means the name may be used.
 */
#include "filing/name_refusal.h"

#include "filing/safe_name.h"
#include "win32/file_name_limits.h"

namespace filing {

namespace {

bool hasNameBeyondLimit(std::string_view relativeName)
{
    for (size_t start = 0;;) {
        const size_t end = relativeName.find('\\', start);
        // At the last component end is npos, which as the count makes substr take the rest; for
        // "a\bc" it checks "a", then "bc".
        if (win32::fileNameLength(relativeName.substr(start, end == std::string_view::npos ? end : end - start)) >
            win32::kMaxNameLength)
            return true;
        if (end == std::string_view::npos)
            return false;
        start = end + 1;
    }
}

std::string unusable(const std::string& why) { return "Unusable file name in storeReceivedFile: " + why; }

} // namespace

std::string fullPathFor(const std::string& storageRoot, const std::string& relativeName)
{
    return storageRoot + "\\" + relativeName;
}

std::optional<std::string> nameRefusal(std::string_view relativeName, std::string_view fullPath)
{
    if (!isSafeRelativeName(relativeName))
        return "Unsafe file name in storeReceivedFile";
    if (relativeName.find('/') != std::string_view::npos)
        return unusable("a '/' in a folder or file name");
    if (hasNameBeyondLimit(relativeName))
        return unusable("a folder or file name longer than " + std::to_string(win32::kMaxNameLength) + " " +
                        win32::kLengthUnit);
    if (win32::fileNameLength(fullPath) > win32::kMaxPathLength)
        return unusable("a path longer than " + std::to_string(win32::kMaxPathLength) + " " + win32::kLengthUnit);
    return std::nullopt;
}

} // namespace filing
