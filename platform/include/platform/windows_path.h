// Windows-form path text, where '\' names the separator, and its POSIX
// counterpart: for the stand-in's loader, profile and file functions, and for
// the host, which hands the module Windows-form paths. Drive letters get no
// special meaning ("D:\x" is the relative "D:/x"). Pure functions,
// thread-safe.
#ifndef PLATFORM_WINDOWS_PATH_H
#define PLATFORM_WINDOWS_PATH_H

#include <algorithm>
#include <string>

namespace platform {

inline std::string fromWindowsForm(std::string path)
{
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// A null path reads as the empty one, as the Win32 functions' arguments may.
inline std::string fromWindowsForm(const char* path)
{
    return fromWindowsForm(std::string(path ? path : ""));
}

inline std::string toWindowsForm(std::string path)
{
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// The folder that holds `path` (POSIX form): "." for a bare name, "/" for a
// name in the root. Trailing slashes of `path` do not count as a level.
inline std::string parentFolderOf(const std::string& path)
{
    std::string::size_type end = path.find_last_not_of('/');
    if (end == std::string::npos)
        return "/";
    std::string::size_type slash = path.rfind('/', end);
    if (slash == std::string::npos)
        return ".";
    std::string::size_type parentEnd = path.find_last_not_of('/', slash);
    return parentEnd == std::string::npos ? "/" : path.substr(0, parentEnd + 1);
}

} // namespace platform

#endif // PLATFORM_WINDOWS_PATH_H
