/*
 * Receives DIMSE command sets fragment by fragment off DCMTK's upper layer and sends C-STORE and
 * C-ECHO responses as one prebuilt command fragment. CommandReceiver::receive gathers command
 * fragments in bytes_ across calls, so a poll timeout in the middle of a command keeps what has
 * arrived. Once the last fragment is in, it checks that the context was accepted and hands the
 * bytes to parseCommandSet. The two senders build their bytes with command_set.h, write them
 * directly when they fit one fragment, and otherwise fall back to DCMTK's DIMSE senders.
 */
#include "association/command_channel.h"

#include "association/command_set.h"
#include "association/next_fragment.h"

#include <dcmtk/dcmnet/cond.h>

#include <string>

namespace host {
namespace {

// Far above any command set a peer sends (a few hundred bytes): a peer that
// sends more is refused rather than given the memory.
constexpr std::size_t kMaxCommandSetBytes = 64 * 1024;

OFCondition receiveFailure(const std::string& why)
{
    return makeDcmnetCondition(DIMSEC_RECEIVEFAILED, OF_error, ("DIMSE Failed to receive message: " + why).c_str());
}

// Writes `command` as one last command fragment, when the association sends
// fragments that large (as DCMTK's sender decides it); false when not.
bool sendInOneFragment(T_ASC_Association* association, T_ASC_PresentationContextID contextId,
                       const CommandBytes& command, OFCondition& /*out*/ cond)
{
    // The largest fragment is the association's send PDV length, capped so that it plus 12 header
    // bytes stays within DCMTK's maximum outgoing PDU size: with a cap of 16384 and a send PDV
    // length of 16384, largest becomes 16372.
    unsigned long largest = association->sendPDVLength;
    const Uint32 largestPdu = dcmMaxOutgoingPDUSize.get();
    if (largest + 12 > largestPdu)
        largest = largestPdu - 12; // PDU and fragment headers
    if (command.bytes().size() > largest)
        return false;
    // The fragment points into the command's buffer without a copy, so the command must outlive
    // DUL_WritePDVs; the callers' temporaries live until their full expression ends.
    DUL_PDV fragment{};
    fragment.fragmentLength = static_cast<unsigned long>(command.bytes().size());
    fragment.presentationContextID = contextId;
    fragment.pdvType = DUL_COMMANDPDV;
    fragment.lastPDV = OFTrue;
    fragment.data = const_cast<std::uint8_t*>(command.bytes().data());
    DUL_PDVLIST list{};
    list.count = 1;
    list.pdv = &fragment;
    cond = DUL_WritePDVs(&association->DULassociation, &list);
    // True is still returned on a failed write, so the caller reports this condition instead of
    // sending the response a second time through DCMTK.
    if (cond.bad())
        cond = makeDcmnetSubCondition(DIMSEC_SENDFAILED, OF_error, "DIMSE Failed to send message", cond);
    return true;
}

} // namespace

OFCondition CommandReceiver::receive(T_ASC_Association* association, int timeoutSeconds,
                                     T_ASC_PresentationContextID& contextId, T_DIMSE_Message& message)
{
    for (;;) {
        DUL_PDV fragment{};
        OFCondition cond = nextFragment(association, timeoutSeconds, fragment);
        // On a timeout bytes_, begun_ and contextId_ are kept, so the next call continues the same
        // command; release and abort conditions fall through to the reset below.
        if (cond == DUL_READTIMEOUT)
            return DIMSE_NODATAAVAILABLE;
        if (cond.good()) {
            if (fragment.pdvType != DUL_COMMANDPDV)
                cond = receiveFailure("a data set fragment where a command belongs");
            else if (begun_ && fragment.presentationContextID != contextId_)
                cond = receiveFailure("a command's fragments in presentation contexts " + std::to_string(contextId_) +
                                      " and " + std::to_string(fragment.presentationContextID));
            else if (fragment.fragmentLength % 2 != 0)
                cond = receiveFailure("a command fragment of odd length " + std::to_string(fragment.fragmentLength));
            else if (fragment.fragmentLength > kMaxCommandSetBytes - bytes_.size())
                cond = receiveFailure("a command set larger than " + std::to_string(kMaxCommandSetBytes) + " bytes");
        }
        if (cond.bad()) {
            // Any failure drops the partial command, so the next call starts a fresh one.
            bytes_.clear();
            begun_ = false;
            return cond;
        }
        if (!begun_) {
            begun_ = true;
            contextId_ = fragment.presentationContextID;
        }
        const auto* data = static_cast<const std::uint8_t*>(fragment.data);
        bytes_.insert(bytes_.end(), data, data + fragment.fragmentLength);
        if (fragment.lastPDV)
            break;
    }

    contextId = contextId_;
    // Cleared before parsing, so a refused command set does not leave the next command tied to
    // this context.
    begun_ = false;
    T_ASC_PresentationContext context;
    // Only a context accepted at negotiation is taken; otherwise DCMTK's condition is wrapped as a
    // receive failure.
    OFCondition cond = ASC_findAcceptedPresentationContext(association->params, contextId_, &context);
    if (cond.bad())
        cond = makeDcmnetSubCondition(DIMSEC_RECEIVEFAILED, OF_error, "DIMSE Failed to receive message", cond);
    else
        cond = parseCommandSet(bytes_, message);
    // Cleared but not shrunk, so the capacity serves the association's next command.
    bytes_.clear();
    return cond;
}

OFCondition sendStoreResponse(T_ASC_Association* association, T_ASC_PresentationContextID contextId,
                              const T_DIMSE_C_StoreRQ& request, std::uint16_t status)
{
    OFCondition cond;
    if (sendInOneFragment(association, contextId, storeResponseCommand(request, status), cond))
        return cond;
    // DCMTK's sender takes the message ID and UIDs from the request.
    T_DIMSE_C_StoreRSP response{};
    // The other fields stay zero; DCMTK's sender fills the message ID and UIDs from the request.
    response.DimseStatus = status;
    return DIMSE_sendStoreResponse(association, contextId, &request, &response, nullptr);
}

OFCondition sendEchoResponse(T_ASC_Association* association, T_ASC_PresentationContextID contextId,
                             const T_DIMSE_C_EchoRQ& request, std::uint16_t status)
{
    OFCondition cond;
    if (sendInOneFragment(association, contextId, echoResponseCommand(request, status), cond))
        return cond;
    return DIMSE_sendEchoResponse(association, contextId, &request, status, nullptr);
}

} // namespace host
