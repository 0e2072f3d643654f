// A storage commitment request (N-ACTION-RQ of the Storage Commitment Push
// Model SOP class, action type 1) as the association receives it: its command
// and data set checked, and the transaction it asks for.
//
// checkActionCommand() looks at the command alone (the requested SOP class
// and instance, the action type), parseCommitmentRequest() at the data set:
// a Transaction UID, and a Referenced SOP Sequence of at least one item, each
// with a Referenced SOP Class UID and a Referenced SOP Instance UID. UIDs must
// be UIDs (digits and dots, at most 64 characters), so that what is stored
// and logged of them never needs escaping. A request that fails either check
// gets the refusal's status in its N-ACTION-RSP and no report.
// Values and free functions; thread-safe.
#ifndef HOST_COMMITMENT_COMMITMENT_REQUEST_H
#define HOST_COMMITMENT_COMMITMENT_REQUEST_H

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmnet/dimse.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host::commitment {

// The SOP class, and the well-known SOP instance every request addresses.
inline constexpr const char* kCommitmentSopClassUid = "1.2.840.10008.1.20.1";
inline constexpr const char* kCommitmentSopInstanceUid = "1.2.840.10008.1.20.1.1";
// "Request Storage Commitment".
inline constexpr Uint16 kRequestActionType = 1;

struct Reference {
    std::string sopClassUid;
    std::string sopInstanceUid;

    bool operator==(const Reference&) const = default;
};

struct CommitmentRequest {
    std::string transactionUid;
    std::vector<Reference> references; // in the request's order
};

// Why a request is refused: the N-ACTION-RSP status, and words for the log.
struct Refusal {
    Uint16 status = STATUS_N_ProcessingFailure;
    std::string reason;
};

// "0x0112": a DIMSE status as the log and failures show it.
std::string statusText(Uint16 status);

// Nothing when the command asks this server for a storage commitment.
std::optional<Refusal> checkActionCommand(const T_DIMSE_N_ActionRQ& command);

struct ParsedRequest {
    std::optional<CommitmentRequest> request; // set when the data set is sound
    Refusal refusal;                          // otherwise
};

// `dataSet` may be null (a request without one).
ParsedRequest parseCommitmentRequest(DcmDataset* dataSet);

} // namespace host::commitment

#endif // HOST_COMMITMENT_COMMITMENT_REQUEST_H
