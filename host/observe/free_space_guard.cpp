/*
 * judgeFreeSpace turns one reading, or a failure to read, into a GuardReading: whether stores may
 * go on, plus a reason text. makeFreeSpaceGuard hands StoreGuard a closure that reads the storage
 * root and judges the result each time it is called.
 */
#include "observe/free_space_guard.h"

namespace host::observe {

GuardReading judgeFreeSpace(const std::filesystem::path& storageRoot, const MinimumFree& minimum,
                            const Result<FileSystemSpace>& space)
{
    // A failed read refuses stores, with the read's own message as the reason.
    if (!space)
        return {false, space.status().message()};
    const std::string where = " on " + storageRoot.string();
    const std::uint64_t minimumBytes = minimum.bytesOn(*space);
    // A share-based minimum also shows what it comes to in bytes on this file system, in brackets
    // after its text.
    const std::string minimumText =
        minimum.isShare() ? minimum.text() + " (" + sizeText(minimumBytes) + ")" : minimum.text();
    // Bytes are checked before inodes, so when both are short only the bytes are reported.
    if (space->freeBytes < minimumBytes)
        return {false, "free space" + where + " below the minimum: " + sizeText(space->freeBytes) +
                           " free, minimum " + minimumText};
    const std::uint64_t minimumInodes = minimum.inodesOn(*space);
    if (space->freeInodes < minimumInodes)
        return {false, "free inodes" + where + " below the minimum: " + std::to_string(space->freeInodes) +
                           " free, minimum " + std::to_string(minimumInodes)};
    // Every value passed the check, so the reason repeats the free bytes and inodes next to the
    // minimum.
    return {true, "free space" + where + " above the minimum again: " + sizeText(space->freeBytes) + " and " +
                      std::to_string(space->freeInodes) + " inodes free, minimum " + minimumText};
}

std::unique_ptr<StoreGuard> makeFreeSpaceGuard(std::filesystem::path storageRoot, MinimumFree minimum,
                                               GuardOptions options)
{
    // The closure owns its own root and minimum, so the guard does not depend on the caller's path
    // living on.
    return std::make_unique<StoreGuard>(
        "free-space guard",
        [root = std::move(storageRoot), minimum] { return judgeFreeSpace(root, minimum, readFileSystemSpace(root)); },
        std::move(options));
}

} // namespace host::observe
