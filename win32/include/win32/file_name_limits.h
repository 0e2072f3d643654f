// How long a name the platform's narrow file functions take: the module's
// only per-platform facts besides the export switch. The module refuses a
// built name beyond them up front (filing/name_refusal.h), since no move
// could ever file it.
//
// Windows: the A file functions take a path of at most MAX_PATH - 1
// characters (they convert it into a buffer of MAX_PATH UTF-16 characters),
// and NTFS, FAT and ReFS take a folder or file name of at most 255 UTF-16
// characters. Lengths are counted as those functions count them: the UTF-16
// characters of the text in the ANSI code page, so a name in a multi-byte
// code page is not refused for its bytes.
//
// POSIX (the stand-in): the stand-in hands a path to the kernel as it is,
// only '\' turned into '/', and the kernel takes a path of at most PATH_MAX - 1
// bytes and, on the usual file systems, a name of at most 255 bytes
// (NAME_MAX). Lengths are counted in bytes, so nothing is refused that the
// stand-in's file functions would take.
//
// Pure functions; thread-safe.
#ifndef WIN32_FILE_NAME_LIMITS_H
#define WIN32_FILE_NAME_LIMITS_H

#include <climits>
#include <cstddef>
#include <string_view>

#include "win32/win32.h"

namespace win32 {

// The longest folder or file name.
inline constexpr std::size_t kMaxNameLength = 255;

#ifdef _WIN32
inline constexpr std::size_t kMaxPathLength = MAX_PATH - 1;
inline constexpr const char* kLengthUnit = "characters";

inline std::size_t fileNameLength(std::string_view text)
{
    if (text.empty())
        return 0;
    const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    return length > 0 ? static_cast<std::size_t>(length) : text.size();
}
#else
inline constexpr std::size_t kMaxPathLength = PATH_MAX - 1;
inline constexpr const char* kLengthUnit = "bytes";

inline std::size_t fileNameLength(std::string_view text) { return text.size(); }
#endif

} // namespace win32

#endif // WIN32_FILE_NAME_LIMITS_H
