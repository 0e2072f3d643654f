/*
 * Builds the N-EVENT-REPORT-RQ of a storage commitment report in two parts that go out together.
 * eventReportDataSet fills the data set: the Transaction UID, the Retrieve AE Title when anything
 * is committed, and one sequence item per committed or failed reference. eventReportCommand fills
 * the command that announces that data set.
 */
#include "commitment/event_report.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>

#include <cstring>

namespace host::commitment {
namespace {

void addItem(DcmDataset& dataSet, const DcmTagKey& sequence, const Reference& reference, const Uint16* reason)
{
    DcmItem* item = nullptr;
    // With item position -2, DCMTK appends a new item to the sequence (creating the sequence on
    // first use), so each call adds exactly one item.
    dataSet.findOrCreateSequenceItem(sequence, item, -2);
    item->putAndInsertString(DCM_ReferencedSOPClassUID, reference.sopClassUid.c_str());
    item->putAndInsertString(DCM_ReferencedSOPInstanceUID, reference.sopInstanceUid.c_str());
    if (reason != nullptr)
        item->putAndInsertUint16(DCM_FailureReason, *reason);
}

} // namespace

std::unique_ptr<DcmDataset> eventReportDataSet(const CommitmentReport& report, const std::string& retrieveAeTitle)
{
    auto dataSet = std::make_unique<DcmDataset>();
    dataSet->putAndInsertString(DCM_TransactionUID, report.transactionUid.c_str());
    // With nothing committed there is nothing to retrieve, so the attribute is left out.
    if (!report.committed.empty())
        dataSet->putAndInsertString(DCM_RetrieveAETitle, retrieveAeTitle.c_str());
    for (const Reference& reference : report.committed)
        addItem(*dataSet, DCM_ReferencedSOPSequence, reference, nullptr);
    for (const FailedReference& failed : report.failed)
        addItem(*dataSet, DCM_FailedSOPSequence, failed.reference, &failed.reason);
    return dataSet;
}

T_DIMSE_Message eventReportCommand(const CommitmentReport& report, DIC_US messageId)
{
    T_DIMSE_Message message;
    // Zeroed first so that every command field not set below starts at zero.
    std::memset(&message, 0, sizeof message);
    message.CommandField = DIMSE_N_EVENT_REPORT_RQ;
    T_DIMSE_N_EventReportRQ& request = message.msg.NEventReportRQ;
    request.MessageID = messageId;
    // strlcpy cuts a UID to the fixed buffer and always ends it with a nul.
    OFStandard::strlcpy(request.AffectedSOPClassUID, kCommitmentSopClassUid, sizeof request.AffectedSOPClassUID);
    OFStandard::strlcpy(request.AffectedSOPInstanceUID, kCommitmentSopInstanceUid,
                        sizeof request.AffectedSOPInstanceUID);
    request.DataSetType = DIMSE_DATASET_PRESENT;
    request.EventTypeID = report.eventType();
    return message;
}

} // namespace host::commitment
