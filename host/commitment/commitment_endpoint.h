// Storage commitment on one association that accepted its presentation
// context: answers the requester's N-ACTION-RQ and carries reports back to
// it on the same association (N-EVENT-REPORT-RQ, and its response when it
// comes in among the requester's requests).
//
// answerAction() reads the request's data set, checks it (a refusal is
// answered with its status, and no report follows), has the service store
// the transaction and answers Success; then it gives the service a moment
// to check the transaction, so that a requester waiting on this association
// hears its report at once. sendReports() sends what the service posted,
// between requests. When the endpoint ends (with its association), reports
// not yet answered go back to the service, which tries another way.
//
// Used by the association's thread only.
#ifndef HOST_COMMITMENT_COMMITMENT_ENDPOINT_H
#define HOST_COMMITMENT_COMMITMENT_ENDPOINT_H

#include "commitment/commitment_service.h"
#include "commitment/report_outbox.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>

#include <map>
#include <memory>
#include <string>

namespace host::commitment {

class CommitmentEndpoint {
public:
    // Nothing unless `association` accepted the storage commitment context.
    static std::unique_ptr<CommitmentEndpoint> open(CommitmentService& service, T_ASC_Association* association,
                                                    std::string aeTitle, std::string callingAeTitle,
                                                    unsigned long associationId, std::string logPrefix);
    ~CommitmentEndpoint();

    CommitmentEndpoint(const CommitmentEndpoint&) = delete;
    CommitmentEndpoint& operator=(const CommitmentEndpoint&) = delete;

    OFCondition answerAction(T_ASC_PresentationContextID contextId, const T_DIMSE_N_ActionRQ& request,
                             int dataTimeoutSeconds);
    OFCondition sendReports();
    void reportAnswered(const T_DIMSE_N_EventReportRSP& response);

private:
    CommitmentEndpoint(CommitmentService& service, T_ASC_Association* association,
                       T_ASC_PresentationContextID contextId, std::string aeTitle, std::string callingAeTitle,
                       unsigned long associationId, std::string logPrefix);

    CommitmentService& service_;
    T_ASC_Association* association_;
    const T_ASC_PresentationContextID contextId_;
    const std::string aeTitle_;
    const std::string callingAeTitle_;
    const unsigned long associationId_;
    const std::string logPrefix_;
    std::shared_ptr<ReportOutbox> outbox_;
    std::map<DIC_US, std::string> awaitingAnswer_; // message ID -> transaction id
    DIC_US nextMessageId_ = 1;
};

} // namespace host::commitment

#endif // HOST_COMMITMENT_COMMITMENT_ENDPOINT_H
