// Whether each referenced instance of a storage commitment request is
// committed: this server answered Success for it (it is in StoredInstances),
// with the same SOP Class UID, and its file is still a regular file at the
// path it was filed at. Each reference that is not gets its failure reason:
// 0x0112 (no such object instance), 0x0119 (class/instance conflict), or
// 0x0110 (processing failure) when the file cannot be looked at.
// Free functions; thread-safe as StoredInstances is.
#ifndef HOST_COMMITMENT_COMMITMENT_CHECK_H
#define HOST_COMMITMENT_COMMITMENT_CHECK_H

#include "commitment/commitment_request.h"
#include "commitment/stored_instances.h"

#include <filesystem>
#include <string>
#include <vector>

namespace host::commitment {

inline constexpr Uint16 kNoSuchObjectInstance = 0x0112;
inline constexpr Uint16 kClassInstanceConflict = 0x0119;
inline constexpr Uint16 kProcessingFailure = 0x0110;

struct FailedReference {
    Reference reference;
    Uint16 reason = kProcessingFailure;
};

// What the report says of one transaction.
struct CommitmentReport {
    std::string transactionUid;
    std::vector<Reference> committed;
    std::vector<FailedReference> failed;

    // 1 when every reference is committed, 2 when any failed.
    Uint16 eventType() const { return failed.empty() ? 1 : 2; }
};

CommitmentReport checkCommitment(const CommitmentRequest& request, const StoredInstances& stored,
                                 const std::filesystem::path& storageRoot);

// Every reference failed with `reason`: the report when the check itself
// cannot be made.
CommitmentReport failedCommitment(const CommitmentRequest& request, Uint16 reason);

} // namespace host::commitment

#endif // HOST_COMMITMENT_COMMITMENT_CHECK_H
