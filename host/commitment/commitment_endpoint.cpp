/*
 * Carries storage commitment on one association. answerAction reads and checks an N-ACTION-RQ,
 * hands an accepted transaction to the service and answers it. sendReports turns reports the
 * service posted to the outbox into N-EVENT-REPORT-RQ messages, and reportAnswered matches the
 * requester's responses to them by message ID. The outbox, opened in the constructor, is the only
 * link back to the service: reports come out of it, and delivery results go back through
 * finished(). awaitingAnswer_ holds the message IDs that were sent but not yet answered.
 */
#include "commitment/commitment_endpoint.h"

#include "commitment/event_report.h"
#include "log/host_log.h"

#include <chrono>
#include <cstring>

namespace host::commitment {
namespace {

// How long an association that has just asked waits for its report before
// it reads the requester's next request.
constexpr auto kReportWait = std::chrono::seconds(2);

OFCondition sendActionResponse(T_ASC_Association* association, T_ASC_PresentationContextID contextId,
                               const T_DIMSE_N_ActionRQ& request, Uint16 status)
{
    T_DIMSE_Message message;
    // Zeroing first leaves every field and option bit not set below cleared.
    std::memset(&message, 0, sizeof message);
    message.CommandField = DIMSE_N_ACTION_RSP;
    T_DIMSE_N_ActionRSP& response = message.msg.NActionRSP;
    response.MessageIDBeingRespondedTo = request.MessageID;
    // The requested SOP class and instance are echoed as the affected ones; strlcpy cuts them to
    // the field size and always terminates them.
    OFStandard::strlcpy(response.AffectedSOPClassUID, request.RequestedSOPClassUID,
                        sizeof response.AffectedSOPClassUID);
    OFStandard::strlcpy(response.AffectedSOPInstanceUID, request.RequestedSOPInstanceUID,
                        sizeof response.AffectedSOPInstanceUID);
    response.DimseStatus = status;
    response.ActionTypeID = request.ActionTypeID;
    response.DataSetType = DIMSE_DATASET_NULL;
    response.opts = O_NACTION_AFFECTEDSOPCLASSUID | O_NACTION_AFFECTEDSOPINSTANCEUID | O_NACTION_ACTIONTYPEID;
    return DIMSE_sendMessageUsingMemoryData(association, contextId, &message, nullptr, nullptr, nullptr, nullptr);
}

} // namespace

std::unique_ptr<CommitmentEndpoint> CommitmentEndpoint::open(CommitmentService& service,
                                                             T_ASC_Association* association, std::string aeTitle,
                                                             std::string callingAeTitle, unsigned long associationId,
                                                             std::string logPrefix)
{
    const T_ASC_PresentationContextID contextId =
        ASC_findAcceptedPresentationContextID(association, kCommitmentSopClassUid);
    // A context ID of 0 means the association did not accept the storage commitment SOP class, so
    // no endpoint is made.
    if (contextId == 0)
        return nullptr;
    // A plain new is used because the constructor is private, which make_unique cannot reach.
    return std::unique_ptr<CommitmentEndpoint>(new CommitmentEndpoint(service, association, contextId,
                                                                      std::move(aeTitle), std::move(callingAeTitle),
                                                                      associationId, std::move(logPrefix)));
}

CommitmentEndpoint::CommitmentEndpoint(CommitmentService& service, T_ASC_Association* association,
                                       T_ASC_PresentationContextID contextId, std::string aeTitle,
                                       std::string callingAeTitle, unsigned long associationId,
                                       std::string logPrefix)
    : service_(service), association_(association), contextId_(contextId), aeTitle_(std::move(aeTitle)),
      callingAeTitle_(std::move(callingAeTitle)), associationId_(associationId), logPrefix_(std::move(logPrefix)),
      outbox_(service.openOutbox(callingAeTitle_, associationId))
{
}

CommitmentEndpoint::~CommitmentEndpoint()
{
    // The reason given to close depends on whether any sent report is still waiting for its
    // N-EVENT-REPORT-RSP.
    outbox_->close(awaitingAnswer_.empty() ? "the association ended"
                                           : "the association ended before the report was answered");
}

OFCondition CommitmentEndpoint::answerAction(T_ASC_PresentationContextID contextId,
                                             const T_DIMSE_N_ActionRQ& request, int dataTimeoutSeconds)
{
    // The data set is read in any case, so that the association can go on
    // after a refusal.
    DcmDataset* received = nullptr;
    if (request.DataSetType != DIMSE_DATASET_NULL) {
        // The receive call takes the context ID by pointer and may write it, so a copy is passed.
        T_ASC_PresentationContextID dataContextId = contextId;
        OFCondition cond = DIMSE_receiveDataSetInMemory(association_, DIMSE_BLOCKING, dataTimeoutSeconds,
                                                        &dataContextId, &received, nullptr, nullptr);
        // When the data set cannot be read, no response is sent; the condition goes back to the
        // caller.
        if (cond.bad())
            return cond;
    }
    // Owning the received data set frees it on every return path below.
    const std::unique_ptr<DcmDataset> dataSet(received);

    // The command is checked first, the data set is parsed only when the command passes, and the
    // service is asked only when both pass; parsed.refusal counts only when parsing produced no
    // request.
    std::optional<Refusal> refusal = checkActionCommand(request);
    ParsedRequest parsed;
    if (!refusal) {
        parsed = parseCommitmentRequest(dataSet.get());
        if (!parsed.request)
            refusal = parsed.refusal;
    }
    std::string transactionUid;
    size_t references = 0;
    if (!refusal) {
        // Copied for the log line before the request is moved into the service.
        transactionUid = parsed.request->transactionUid;
        references = parsed.request->references.size();
        // A failure to store the transaction becomes a processing-failure refusal, so no report
        // follows it.
        if (Status stored = service_.request(callingAeTitle_, std::move(*parsed.request), associationId_); !stored)
            refusal = Refusal{STATUS_N_ProcessingFailure, stored.message()};
    }
    // A command with action type 2, for example, is answered here with STATUS_N_NoSuchAction.
    const Uint16 status = refusal ? refusal->status : STATUS_Success;
    const OFCondition cond = sendActionResponse(association_, contextId, request, status);
    // A refused request is logged, and the method returns without waiting for a report.
    if (refusal) {
        logLine(logPrefix_ + " storage commitment request refused (status " + statusText(status) +
                "): " + refusal->reason);
        return cond;
    }
    logLine(logPrefix_ + " storage commitment " + transactionUid + " of " + std::to_string(references) +
            " instance" + (references == 1 ? "" : "s") + " accepted");
    // The wait happens only when the Success response went out, and it is bounded by now plus
    // kReportWait.
    if (cond.good())
        outbox_->waitForReport(std::chrono::steady_clock::now() + kReportWait);
    return cond;
}

OFCondition CommitmentEndpoint::sendReports()
{
    // Drains the outbox, sending each report it yields, until take returns nothing.
    while (std::optional<OutgoingReport> outgoing = outbox_->take()) {
        const std::unique_ptr<DcmDataset> dataSet = eventReportDataSet(outgoing->report, aeTitle_);
        // Message IDs count up from 1 on each endpoint.
        const DIC_US messageId = nextMessageId_++;
        T_DIMSE_Message message = eventReportCommand(outgoing->report, messageId);
        const OFCondition cond = DIMSE_sendMessageUsingMemoryData(association_, contextId_, &message, nullptr,
                                                                  dataSet.get(), nullptr, nullptr, nullptr);
        // On a send failure the transaction goes back to the service as failed, and no further
        // report is sent in this call.
        if (cond.bad()) {
            outbox_->finished(outgoing->transactionId, Status::failure(cond.text()));
            return cond;
        }
        // Recorded only after a successful send, so that reportAnswered can match the response to
        // its transaction.
        awaitingAnswer_.emplace(messageId, outgoing->transactionId);
        logVerbose(logPrefix_ + " sent the report of storage commitment " + outgoing->report.transactionUid);
    }
    return EC_Normal;
}

void CommitmentEndpoint::reportAnswered(const T_DIMSE_N_EventReportRSP& response)
{
    const auto found = awaitingAnswer_.find(response.MessageIDBeingRespondedTo);
    // An ID that was never sent, or whose answer was already handled, is logged and ignored.
    if (found == awaitingAnswer_.end()) {
        logLine(logPrefix_ + " ignored an N-EVENT-REPORT-RSP to message " +
                std::to_string(response.MessageIDBeingRespondedTo) + ", which it did not send");
        return;
    }
    // The id is copied because erasing invalidates found.
    const std::string id = found->second;
    awaitingAnswer_.erase(found);
    // Any status other than Success is passed to the service as a failure that carries the status
    // text.
    outbox_->finished(id, response.DimseStatus == STATUS_Success
                              ? Status::ok()
                              : Status::failure("the requester answered with status " +
                                                statusText(response.DimseStatus)));
}

} // namespace host::commitment
