/*
 * Runs readiness checks in the order added, answering the first failure, and tests that a folder
 * exists, is a folder and lets this process add entries.
 */
#include "observe/readiness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace host::observe {

Status Readiness::ready() const
{
    for (const auto& check : checks_)
        if (Status status = check(); !status)
            return status;
    return Status::ok();
}

Status checkWritableFolder(const std::filesystem::path& folder)
{
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0)
        return Status::systemFailure("cannot reach " + folder.string(), errno);
    if (!S_ISDIR(info.st_mode))
        return Status::failure(folder.string() + " is not a folder");
    // AT_EACCESS tests with the effective user and group IDs, the ones file creation uses; adding
    // an entry needs search (X_OK) as well as write.
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return Status::systemFailure("cannot write to " + folder.string(), errno);
    return Status::ok();
}

} // namespace host::observe
