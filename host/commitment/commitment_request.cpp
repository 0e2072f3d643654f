/*
 * Checks a storage commitment N-ACTION-RQ in two steps. checkActionCommand looks at the command
 * fields, and parseCommitmentRequest reads the data set into a CommitmentRequest, with readUid
 * doing the checks for each UID attribute. Every problem becomes a Refusal that carries the DIMSE
 * status to answer with; the first problem found wins, and nothing after it is checked.
 */
#include "commitment/commitment_request.h"

#include "base/uid.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>

#include <cstdio>

namespace host::commitment {
namespace {

Refusal refusal(Uint16 status, std::string reason) { return Refusal{status, std::move(reason)}; }

// The UID of `tag` in `item`: a refusal when it is missing, empty or no UID.
std::optional<Refusal> readUid(DcmItem& item, const DcmTagKey& tag, const std::string& what, std::string& uid)
{
    OFString value;
    // Three statuses in turn: an absent attribute is a missing attribute, a present but unreadable
    // or empty one is a missing value, and a value that is not a UID is an invalid value.
    if (!item.tagExists(tag))
        return refusal(STATUS_N_MissingAttribute, "no " + what);
    if (item.findAndGetOFStringArray(tag, value).bad() || value.empty())
        return refusal(STATUS_N_MissingAttributeValue, "empty " + what);
    uid.assign(value.c_str(), value.length());
    if (!isUid(uid))
        return refusal(STATUS_N_InvalidAttributeValue, what + " is not a UID");
    return std::nullopt;
}

} // namespace

std::string statusText(Uint16 status)
{
    char text[8];
    // "0x" plus four hex digits and the terminator fits in 8 bytes; status 274 prints as "0x0112".
    std::snprintf(text, sizeof text, "0x%04X", status);
    return text;
}

std::optional<Refusal> checkActionCommand(const T_DIMSE_N_ActionRQ& command)
{
    // string_view compares the text of the UIDs, not the pointers.
    if (std::string_view(command.RequestedSOPClassUID) != kCommitmentSopClassUid)
        return refusal(STATUS_N_NoSuchSOPClass, "requested SOP class is not storage commitment");
    if (std::string_view(command.RequestedSOPInstanceUID) != kCommitmentSopInstanceUid)
        return refusal(STATUS_N_NoSuchSOPInstance, "requested SOP instance is not the storage commitment one");
    if (command.ActionTypeID != kRequestActionType)
        return refusal(STATUS_N_NoSuchAction, "action type " + std::to_string(command.ActionTypeID));
    // A command that announces no data set is refused here, even when everything else in it is
    // right.
    if (command.DataSetType == DIMSE_DATASET_NULL)
        return refusal(STATUS_N_MissingAttribute, "no data set");
    return std::nullopt;
}

ParsedRequest parseCommitmentRequest(DcmDataset* dataSet)
{
    ParsedRequest parsed;
    // A null data set means the command carried none.
    if (dataSet == nullptr) {
        parsed.refusal = refusal(STATUS_N_MissingAttribute, "no data set");
        return parsed;
    }
    CommitmentRequest request;
    if (auto refused = readUid(*dataSet, DCM_TransactionUID, "Transaction UID", request.transactionUid)) {
        parsed.refusal = *refused;
        return parsed;
    }
    DcmSequenceOfItems* sequence = nullptr;
    if (dataSet->findAndGetSequence(DCM_ReferencedSOPSequence, sequence).bad() || sequence == nullptr) {
        parsed.refusal = refusal(STATUS_N_MissingAttribute, "no Referenced SOP Sequence");
        return parsed;
    }
    // A sequence that is present but has no items is a missing value rather than a missing
    // attribute.
    if (sequence->card() == 0) {
        parsed.refusal = refusal(STATUS_N_MissingAttributeValue, "empty Referenced SOP Sequence");
        return parsed;
    }
    request.references.reserve(sequence->card());
    // Items are checked in order, the class UID before the instance UID. If item 2 lacks its class
    // UID, the reason reads "no Referenced SOP Class UID in Referenced SOP Sequence item 2".
    for (unsigned long i = 0; i < sequence->card(); ++i) {
        DcmItem* item = sequence->getItem(i);
        Reference reference;
        const std::string where = " in Referenced SOP Sequence item " + std::to_string(i + 1);
        std::optional<Refusal> refused =
            readUid(*item, DCM_ReferencedSOPClassUID, "Referenced SOP Class UID" + where, reference.sopClassUid);
        if (!refused)
            refused = readUid(*item, DCM_ReferencedSOPInstanceUID, "Referenced SOP Instance UID" + where,
                              reference.sopInstanceUid);
        if (refused) {
            parsed.refusal = *refused;
            return parsed;
        }
        request.references.push_back(std::move(reference));
    }
    // The request is set only when every item passed.
    parsed.request = std::move(request);
    return parsed;
}

} // namespace host::commitment
