// The normal form in which the host compares the paths that the platform's
// file functions report (POSIX form, as the module gave them): absolute,
// without ".", ".." and empty components, without a trailing separator, so
// that two names of one file or folder compare equal as text.
//
// A path that is absolute and normal already (the host hands the module
// absolute paths, and storage roots are usually given so) is taken as it
// is; any other goes through std::filesystem, a relative one against the
// current folder. Both routes give the same text. Pure apart from reading
// the current folder; thread-safe.
#ifndef HOST_NORMAL_PATH_H
#define HOST_NORMAL_PATH_H

#include <filesystem>
#include <string>
#include <string_view>

namespace host {

std::string normalPath(std::string_view posixPath);

// `file` (in normal form) relative to `root` (any form) when it lies under
// it; else `file` itself. As text, which callers mostly log or journal.
std::string relativeUnder(const std::string& file, std::string_view root);

} // namespace host

#endif // HOST_NORMAL_PATH_H
