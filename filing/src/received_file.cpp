#include "filing/received_file.h"

#include "filing/log_line.h"
#include "filing/name_refusal.h"
#include "filing/directory_chain.h"
#include "win32/win32.h"

namespace filing {

bool fileReceivedFile(const std::string& storageRoot, const std::string& relativeName,
                      const std::string& receivedPath)
{
    if (relativeName.empty())
        return false;
    const std::string fullPath = fullPathFor(storageRoot, relativeName);
    if (const std::optional<std::string> refusal = nameRefusal(relativeName, fullPath)) {
        writeLogLine(*refusal + "\n");
        return false;
    }
    const std::string targetFolder = fullPath.substr(0, fullPath.rfind('\\'));
    createDirectoryChain(targetFolder);
    // Write-through: a move done as copy and delete (the storage root on
    // another volume) has its copy on disk before the source is deleted.
    if (MoveFileExA(receivedPath.c_str(), fullPath.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH))
        return true;
    // The move's error stays the thread's last error, for the host to tell
    // why (a full disk, a read-only volume, denied access).
    const DWORD moveError = GetLastError();
    DeleteFileA(receivedPath.c_str());
    SetLastError(moveError);
    return false;
}

} // namespace filing
