/*
 * Gives the tests a storage commitment peer of their own on DCMTK. The free helpers build the
 * N-ACTION data set for a request and turn a report's data set into a ReceivedReport.
 * CommitmentRequester wraps one DcmSCU association and is used in order: connect, then request,
 * then awaitReport or echo, then release. CommitmentReportListener runs a DcmSCP accept loop on
 * its own thread. That loop answers each N-EVENT-REPORT with Success and queues the parsed report
 * under a mutex, and `await` waits on a condition variable for it. The destructor raises a flag
 * that the loop checks between connections, then joins the thread.
 */
#include "commitment_peer.h"

#include "host_harness.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/scp.h>

#include <cstring>

namespace {

// Both uncompressed little endian syntaxes, explicit VR first, are offered for every context this
// file proposes or accepts.
OFList<OFString> uncompressed()
{
    OFList<OFString> syntaxes;
    syntaxes.push_back(UID_LittleEndianExplicitTransferSyntax);
    syntaxes.push_back(UID_LittleEndianImplicitTransferSyntax);
    return syntaxes;
}

// Returns one entry per item of the sequence, or none when the sequence is absent or unreadable. A
// missing UID in an item becomes an empty string. When `reasons` is given, one reason is pushed
// per item (0 where Failure Reason is absent), so it stays index-aligned with the result.
std::vector<CommitmentItem> items(DcmDataset& dataSet, const DcmTagKey& sequenceTag, std::vector<Uint16>* reasons)
{
    std::vector<CommitmentItem> found;
    DcmSequenceOfItems* sequence = nullptr;
    if (dataSet.findAndGetSequence(sequenceTag, sequence).bad() || sequence == nullptr)
        return found;
    for (unsigned long i = 0; i < sequence->card(); ++i) {
        DcmItem* item = sequence->getItem(i);
        OFString sopClass;
        OFString sopInstance;
        item->findAndGetOFString(DCM_ReferencedSOPClassUID, sopClass);
        item->findAndGetOFString(DCM_ReferencedSOPInstanceUID, sopInstance);
        found.push_back({sopClass.c_str(), sopInstance.c_str()});
        if (reasons != nullptr) {
            Uint16 reason = 0;
            item->findAndGetUint16(DCM_FailureReason, reason);
            reasons->push_back(reason);
        }
    }
    return found;
}

} // namespace

// With no references the Referenced SOP Sequence is never created, so the data set holds only the
// Transaction UID.
std::unique_ptr<DcmDataset> commitmentRequestDataSet(const std::string& transactionUid,
                                                     const std::vector<CommitmentItem>& references)
{
    auto dataSet = std::make_unique<DcmDataset>();
    dataSet->putAndInsertString(DCM_TransactionUID, transactionUid.c_str());
    for (const CommitmentItem& reference : references) {
        DcmItem* item = nullptr;
        // Position -2 appends a new item at the end on each pass, so the items keep the order of
        // `references`.
        dataSet->findOrCreateSequenceItem(DCM_ReferencedSOPSequence, item, -2);
        item->putAndInsertString(DCM_ReferencedSOPClassUID, reference.sopClassUid.c_str());
        item->putAndInsertString(DCM_ReferencedSOPInstanceUID, reference.sopInstanceUid.c_str());
    }
    return dataSet;
}

ReceivedReport readReport(Uint16 eventType, DcmDataset& dataSet)
{
    ReceivedReport report;
    report.eventType = eventType;
    OFString text;
    dataSet.findAndGetOFString(DCM_TransactionUID, text);
    report.transactionUid = text.c_str();
    // Cleared so that the second read starts from an empty string and cannot show the Transaction
    // UID where Retrieve AE Title is absent.
    text.clear();
    dataSet.findAndGetOFString(DCM_RetrieveAETitle, text);
    report.retrieveAeTitle = text.c_str();
    report.committed = items(dataSet, DCM_ReferencedSOPSequence, nullptr);
    std::vector<Uint16> reasons;
    const std::vector<CommitmentItem> failed = items(dataSet, DCM_FailedSOPSequence, &reasons);
    // `reasons` has exactly one entry per failed item, so indexing it with `i` stays in range.
    for (size_t i = 0; i < failed.size(); ++i)
        report.failed.emplace_back(failed[i], reasons[i]);
    return report;
}

// Only configures the SCU; nothing touches the network until connect(). Non-blocking DIMSE mode
// makes the 30-second and awaitReport timeouts apply to waits.
CommitmentRequester::CommitmentRequester(const std::string& aeTitle, const std::string& calledAeTitle,
                                         std::uint16_t port)
{
    scu_.setAETitle(aeTitle.c_str());
    scu_.setPeerAETitle(calledAeTitle.c_str());
    scu_.setPeerHostName("127.0.0.1");
    scu_.setPeerPort(port);
    scu_.setACSETimeout(30);
    scu_.setDIMSETimeout(30);
    scu_.setDIMSEBlockingMode(DIMSE_NONBLOCKING);
    scu_.addPresentationContext(UID_StorageCommitmentPushModelSOPClass, uncompressed());
    scu_.addPresentationContext(UID_VerificationSOPClass, uncompressed());
}

OFCondition CommitmentRequester::connect()
{
    OFCondition cond = scu_.initNetwork();
    // Negotiation needs the initialised network, so an initialisation failure is returned as it is
    // and no negotiation is tried.
    return cond.good() ? scu_.negotiateAssociation() : cond;
}

bool CommitmentRequester::commitmentAccepted()
{
    // An ID of 0 means no accepted context for the commitment class; the empty transfer syntax
    // accepts any negotiated one.
    return scu_.findPresentationContextID(UID_StorageCommitmentPushModelSOPClass, "") != 0;
}

OFCondition CommitmentRequester::request(DcmDataset* dataSet, Uint16& status, Uint16 actionType,
                                         const std::string& requestedInstance)
{
    const T_ASC_PresentationContextID context =
        scu_.findPresentationContextID(UID_StorageCommitmentPushModelSOPClass, "");
    return scu_.sendACTIONRequest(context, requestedInstance.c_str(), actionType, dataSet, status);
}

std::optional<ReceivedReport> CommitmentRequester::awaitReport(int timeoutSeconds)
{
    DcmDataset* dataSet = nullptr;
    Uint16 eventType = 0;
    const OFCondition cond = scu_.handleEVENTREPORTRequest(dataSet, eventType, timeoutSeconds);
    // Owning the data set at once frees it on every return path below.
    const std::unique_ptr<DcmDataset> owned(dataSet);
    // A failure, a timeout or a report without a data set all give nullopt.
    if (cond.bad() || !owned)
        return std::nullopt;
    return readReport(eventType, *owned);
}

OFCondition CommitmentRequester::echo() { return scu_.sendECHORequest(0); }

void CommitmentRequester::release() { scu_.releaseAssociation(); }

// The listener's SCP side. The accept-loop thread writes `reports_`, and the test thread reads it
// through await.
class CommitmentReportListener::Scp : public DcmSCP {
public:
    // Set by the listener's destructor and read by both stop hooks.
    std::atomic<bool> stopping{false};

    // Returns a copy of every report so far, even when fewer than `count` arrived before the
    // timeout, so callers must check the size.
    std::vector<ReceivedReport> await(size_t count, std::chrono::seconds timeout)
    {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, timeout, [&] { return reports_.size() >= count; });
        return reports_;
    }

protected:
    // Only N-EVENT-REPORT requests are handled here; every other command keeps the base class's
    // handling.
    OFCondition handleIncomingCommand(T_DIMSE_Message* message, const DcmPresentationContextInfo& context) override
    {
        if (message->CommandField != DIMSE_N_EVENT_REPORT_RQ)
            return DcmSCP::handleIncomingCommand(message, context);
        const T_DIMSE_N_EventReportRQ request = message->msg.NEventReportRQ;
        T_ASC_PresentationContextID contextId = context.presentationContextID;
        DcmDataset* dataSet = nullptr;
        OFCondition cond = receiveDIMSEDataset(&contextId, &dataSet);
        const std::unique_ptr<DcmDataset> owned(dataSet);
        if (cond.bad())
            return cond;
        T_DIMSE_Message response;
        // Zeroes the whole C struct, so fields and option bits not set below stay empty.
        std::memset(&response, 0, sizeof response);
        response.CommandField = DIMSE_N_EVENT_REPORT_RSP;
        T_DIMSE_N_EventReportRSP& answer = response.msg.NEventReportRSP;
        answer.MessageIDBeingRespondedTo = request.MessageID;
        OFStandard::strlcpy(answer.AffectedSOPClassUID, request.AffectedSOPClassUID, sizeof answer.AffectedSOPClassUID);
        OFStandard::strlcpy(answer.AffectedSOPInstanceUID, request.AffectedSOPInstanceUID,
                            sizeof answer.AffectedSOPInstanceUID);
        answer.DimseStatus = STATUS_Success;
        answer.EventTypeID = request.EventTypeID;
        answer.DataSetType = DIMSE_DATASET_NULL;
        // These option bits tell DCMTK which optional response fields to encode.
        answer.opts = O_NEVENTREPORT_AFFECTEDSOPCLASSUID | O_NEVENTREPORT_AFFECTEDSOPINSTANCEUID |
                      O_NEVENTREPORT_EVENTTYPEID;
        // The report is queued after the response is sent and even when sending failed. A request
        // without a data set queues an empty ReceivedReport, so the count still advances.
        cond = sendDIMSEMessage(contextId, &response, nullptr);
        {
            std::lock_guard lock(mutex_);
            reports_.push_back(owned ? readReport(request.EventTypeID, *owned) : ReceivedReport{});
        }
        // Called after the lock is released, so a woken await can take the mutex at once.
        arrived_.notify_all();
        return cond;
    }

    // With the 1-second connection timeout, an idle loop checks the flag about once a second.
    OFBool stopAfterConnectionTimeout() override { return stopping.load(); }
    OFBool stopAfterCurrentAssociation() override { return stopping.load(); }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<ReceivedReport> reports_;
};

// A port of 0 is replaced by a free loopback port before `scp_` is configured; `port_` is declared
// first, so it is set first.
CommitmentReportListener::CommitmentReportListener(const std::string& aeTitle, std::uint16_t port)
    : port_(port != 0 ? port : freeLoopbackPort()), scp_(std::make_unique<Scp>())
{
    scp_->setAETitle(aeTitle.c_str());
    scp_->setPort(port_);
    // A non-blocking accept with a short timeout makes acceptAssociations return to its stop hooks
    // regularly instead of blocking forever.
    scp_->setConnectionBlockingMode(DUL_NOBLOCK);
    scp_->setConnectionTimeout(1);
    scp_->setACSETimeout(30);
    scp_->setDIMSETimeout(30);
    scp_->addPresentationContext(UID_StorageCommitmentPushModelSOPClass, uncompressed(), ASC_SC_ROLE_SCP);
    // The port is open before the constructor returns, so that dicom-host
    // never finds it closed.
    scp_->openListenPort();
    // Started only after the port is open; the loop runs until a stop hook returns true.
    thread_ = std::thread([this] { scp_->acceptAssociations(); });
}

CommitmentReportListener::~CommitmentReportListener()
{
    // The join returns only after the loop sees the flag: after the current association ends, or
    // within about one connection timeout when idle.
    scp_->stopping = true;
    thread_.join();
}

std::vector<ReceivedReport> CommitmentReportListener::await(size_t count, std::chrono::seconds timeout)
{
    return scp_->await(count, timeout);
}
