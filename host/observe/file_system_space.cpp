/*
 * Reads statvfs for a folder and converts its block counts to bytes. sizeText formats a byte count
 * in binary units for messages.
 */
#include "observe/file_system_space.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstdio>

namespace host::observe {

Result<FileSystemSpace> readFileSystemSpace(const std::filesystem::path& folder)
{
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0)
        return Status::systemFailure("cannot read the free space of " + folder.string(), errno);
    FileSystemSpace space;
    // Both block counts are in units of f_frsize. Widening to 64 bits before the multiplication
    // keeps a large file system from overflowing a narrower field type.
    space.sizeBytes = static_cast<std::uint64_t>(info.f_blocks) * info.f_frsize;
    space.freeBytes = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
    space.inodes = info.f_files;
    space.freeInodes = info.f_favail;
    return space;
}

std::string sizeText(std::uint64_t bytes)
{
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (bytes < 1024)
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    // For example, 1536 gives 1.5 with unit KiB; 1536 % 1024 is not 0, so the result is "1.5 KiB".
    // 3 GiB gives 3 with unit GiB and divides evenly by 1<<30, so the result is "3 GiB". The loop
    // stops at EiB, and the largest shift used is 60.
    double value = static_cast<double>(bytes) / 1024;
    size_t unit = 0;
    while (value >= 1024 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    // Whole numbers without a fraction: "2 GiB", not "2.0 GiB".
    if (bytes % (std::uint64_t{1} << (10 * (unit + 1))) == 0)
        std::snprintf(text, sizeof text, "%.0f %s", value, units[unit]);
    else
        std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

} // namespace host::observe
