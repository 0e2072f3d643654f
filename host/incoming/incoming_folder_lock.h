// Keeps an incoming folder to one running `dicom-host serve`.
//
// An instance that starts removes the stale partial files of its incoming
// folder; were another live instance writing into the same folder, those
// would be its objects in flight. So the server holds a lock on
// "dicom-host.lock" in the folder for as long as it runs, and a second
// instance given the same folder does not start. The lock is an
// open-file-description lock: the kernel releases it when the process ends,
// however it ends, and NFS (version 4) and SMB clients take it on the
// server, so it holds across machines sharing the folder.
//
// Take it before touching the folder's files; hold the object while serving.
#ifndef HOST_INCOMING_FOLDER_LOCK_H
#define HOST_INCOMING_FOLDER_LOCK_H

#include "base/status.h"

#include <filesystem>
#include <memory>
#include <string>

namespace host {

inline constexpr const char* kIncomingLockFileName = "dicom-host.lock";

class IncomingFolderLock {
public:
    // Fails when another process holds the folder (the message names it) or
    // the lock file cannot be opened. On a file system without locks the
    // object holds nothing and warning() says so.
    static Result<std::unique_ptr<IncomingFolderLock>> take(const std::filesystem::path& folder,
                                                            const std::string& instanceName);
    ~IncomingFolderLock();

    IncomingFolderLock(const IncomingFolderLock&) = delete;
    IncomingFolderLock& operator=(const IncomingFolderLock&) = delete;

    const std::string& warning() const { return warning_; }

private:
    explicit IncomingFolderLock(int fd) : fd_(fd) {}

    int fd_;
    std::string warning_;
};

} // namespace host

#endif // HOST_INCOMING_FOLDER_LOCK_H
