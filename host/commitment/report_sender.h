// Sends a storage commitment report on an association of its own: from this
// server's AE title to the requester's, at its `call` address, proposing the
// Storage Commitment Push Model SOP class with role selection so that this
// server, the association's requestor, acts as SCP of the report; then
// N-EVENT-REPORT-RQ, its response, and the release. Every wait is bounded by
// `timeout`. Thread-safe: each call has its own network and association.
#ifndef HOST_COMMITMENT_REPORT_SENDER_H
#define HOST_COMMITMENT_REPORT_SENDER_H

#include "base/status.h"
#include "commitment/commitment_check.h"
#include "peers/peer.h"

#include <chrono>
#include <string>

namespace host::commitment {

// Ok when the requester answered the report with Success.
Status sendReportOnNewAssociation(const std::string& aeTitle, const std::string& requesterAeTitle,
                                  const peers::CallAddress& address, const CommitmentReport& report,
                                  std::chrono::seconds timeout);

} // namespace host::commitment

#endif // HOST_COMMITMENT_REPORT_SENDER_H
