/*
 * Decides, for each reference of a storage commitment request, whether it is committed or failed
 * and why. It looks the SOP Instance UID up among the stored instances, compares SOP classes, and
 * then asks the file system whether the filed path is still a regular file. failedCommitment fails
 * every reference with one reason when no check can be made.
 */
#include "commitment/commitment_check.h"

#include <sys/stat.h>

#include <cerrno>

namespace host::commitment {
namespace {

Uint16 fileState(const std::filesystem::path& file)
{
    struct stat status;
    // A missing path, or a path part that is not a directory, means the instance is gone; any
    // other stat error means the file could not be examined.
    if (stat(file.c_str(), &status) != 0)
        return errno == ENOENT || errno == ENOTDIR ? kNoSuchObjectInstance : kProcessingFailure;
    // Something that exists but is not a regular file, such as a directory, also counts as no such
    // object instance.
    return S_ISREG(status.st_mode) ? STATUS_Success : kNoSuchObjectInstance;
}

} // namespace

CommitmentReport checkCommitment(const CommitmentRequest& request, const StoredInstances& stored,
                                 const std::filesystem::path& storageRoot)
{
    CommitmentReport report;
    report.transactionUid = request.transactionUid;
    for (const Reference& reference : request.references) {
        // A UID that StoredInstances does not know keeps this reason.
        Uint16 reason = kNoSuchObjectInstance;
        if (const std::optional<StoredInstance> instance = stored.find(reference.sopInstanceUid)) {
            if (instance->sopClassUid != reference.sopClassUid)
                reason = kClassInstanceConflict;
            else
                reason = fileState(storageRoot / instance->path);
        }
        if (reason == STATUS_Success)
            report.committed.push_back(reference);
        else
            report.failed.push_back({reference, reason});
    }
    return report;
}

CommitmentReport failedCommitment(const CommitmentRequest& request, Uint16 reason)
{
    CommitmentReport report;
    report.transactionUid = request.transactionUid;
    for (const Reference& reference : request.references)
        report.failed.push_back({reference, reason});
    return report;
}

} // namespace host::commitment
