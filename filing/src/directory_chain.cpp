/*
 * Creates each backslash-ended prefix of a path, ignoring failures, then the path itself, so
 * "a\b\c" tries "a\", "a\b\" and "a\b\c"; an already existing final folder also counts as success.
 */
#include "filing/directory_chain.h"

#include "win32/win32.h"

namespace filing {

bool createDirectoryChain(const std::string& path)
{
    std::string ancestor; // one buffer for every ancestor's text
    for (size_t backslash = path.find('\\'); backslash != std::string::npos;
         backslash = path.find('\\', backslash + 1)) {
        ancestor.assign(path, 0, backslash + 1);
        CreateDirectoryA(ancestor.c_str(), nullptr);
    }
    if (CreateDirectoryA(path.c_str(), nullptr))
        return true;
    return GetLastError() == ERROR_ALREADY_EXISTS;
}

} // namespace filing
