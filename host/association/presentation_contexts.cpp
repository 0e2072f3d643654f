/*
 * Answers each presentation context that an association request proposes, in the order proposed.
 * Each context passes the same gates in turn: the abstract syntax must be known or taken by
 * policy, the peer's rights must allow it, a commitment context's role must be acceptable, and one
 * proposed transfer syntax must be acceptable. The first context that fails a gate is refused
 * through a single helper, which also writes its log line. The accepted-syntax tables are
 * function-local statics built on first use. The sorted lists and describeUid share the same
 * tables and naming.
 */
#include "association/presentation_contexts.h"

#include "base/uid.h"
#include "log/host_log.h"

#include <dcmtk/dcmdata/dcuid.h>

#include <algorithm>
#include <bitset>
#include <string>
#include <unordered_set>

namespace host {
namespace {

const std::unordered_set<std::string>& acceptedAbstractSyntaxes()
{
    // A function-local static is initialised once, even when several threads call at the same
    // time, so the table is never built twice.
    static const std::unordered_set<std::string> syntaxes = [] {
        // Storage commitment is not in this set. negotiatePresentationContexts checks for it
        // before it looks at this set.
        std::unordered_set<std::string> set{UID_VerificationSOPClass};
        for (int i = 0; i < numberOfDcmAllStorageSOPClassUIDs; ++i)
            set.insert(dcmAllStorageSOPClassUIDs[i]);
        return set;
    }();
    return syntaxes;
}

const std::unordered_set<std::string>& acceptedTransferSyntaxes()
{
    // The order here does not matter: which syntax is chosen depends only on the order the sender
    // proposed.
    static const std::unordered_set<std::string> syntaxes = {
        UID_LittleEndianImplicitTransferSyntax,
        UID_LittleEndianExplicitTransferSyntax,
        UID_BigEndianExplicitTransferSyntax,
        UID_DeflatedExplicitVRLittleEndianTransferSyntax,
        UID_JPEGProcess1TransferSyntax,
        UID_JPEGProcess2_4TransferSyntax,
        UID_JPEGProcess14TransferSyntax,
        UID_JPEGProcess14SV1TransferSyntax,
        UID_JPEGLSLosslessTransferSyntax,
        UID_JPEGLSLossyTransferSyntax,
        UID_JPEG2000LosslessOnlyTransferSyntax,
        UID_JPEG2000TransferSyntax,
        UID_JPEG2000Part2MulticomponentImageCompressionLosslessOnlyTransferSyntax,
        UID_JPEG2000Part2MulticomponentImageCompressionTransferSyntax,
        UID_RLELosslessTransferSyntax,
        UID_MPEG2MainProfileAtMainLevelTransferSyntax,
        UID_MPEG2MainProfileAtHighLevelTransferSyntax,
        UID_MPEG4HighProfileLevel4_1TransferSyntax,
        UID_MPEG4BDcompatibleHighProfileLevel4_1TransferSyntax,
        UID_MPEG4HighProfileLevel4_2_For2DVideoTransferSyntax,
        UID_MPEG4HighProfileLevel4_2_For3DVideoTransferSyntax,
        UID_MPEG4StereoHighProfileLevel4_2TransferSyntax,
        UID_HEVCMainProfileLevel5_1TransferSyntax,
        UID_HEVCMain10ProfileLevel5_1TransferSyntax,
    };
    return syntaxes;
}

// The transfer syntaxes of a storage commitment context: its messages carry
// UIDs only.
bool isUncompressed(const char* transferSyntax)
{
    // The value is copied into a std::string so that == compares the text. Comparing two const
    // char* pointers would only compare their addresses.
    const std::string uid = transferSyntax;
    return uid == UID_LittleEndianImplicitTransferSyntax || uid == UID_LittleEndianExplicitTransferSyntax ||
           uid == UID_BigEndianExplicitTransferSyntax;
}

// Why an abstract syntax outside the accepted set is refused, or empty text
// when --accept-unknown-sop-classes takes it.
std::string abstractSyntaxRefusal(const std::string& uid, bool acceptUnknownSopClasses)
{
    // This is checked first. A UID that DCMTK can name but that is not accepted, such as a
    // non-storage service class, is refused even when unknown SOP classes are accepted, because
    // the option covers only UIDs that DCMTK does not know.
    if (dcmFindNameOfUID(uid.c_str()) != nullptr)
        return "not a SOP class this server accepts (verification and DCMTK's storage SOP classes)";
    // Only a well-formed UID can be taken as an unknown SOP class. Malformed text is refused
    // whatever the option says.
    if (!isUid(uid))
        return "not a UID";
    if (acceptUnknownSopClasses)
        return std::string();
    return "a SOP class DCMTK does not know (--accept-unknown-sop-classes accepts such ones for storage)";
}

// unordered_set has no defined order, so the UIDs are sorted to give the same list on every run.
std::vector<std::string> sorted(const std::unordered_set<std::string>& set)
{
    std::vector<std::string> uids(set.begin(), set.end());
    std::sort(uids.begin(), uids.end());
    return uids;
}

} // namespace

std::vector<std::string> acceptedAbstractSyntaxUids() { return sorted(acceptedAbstractSyntaxes()); }

std::vector<std::string> acceptedTransferSyntaxUids() { return sorted(acceptedTransferSyntaxes()); }

std::string describeUid(const std::string& uid)
{
    // A null name means DCMTK has no name for the UID. The UID is escaped in both forms because it
    // may come from a peer.
    const char* name = dcmFindNameOfUID(uid.c_str());
    return name != nullptr ? std::string(name) + " (" + escapeForLog(uid) + ")"
                           : escapeForLog(uid) + " (unknown to DCMTK)";
}

ContextNegotiation negotiatePresentationContexts(T_ASC_Parameters* params, const peers::Rights& rights,
                                                 const ContextPolicy& policy)
{
    ContextNegotiation negotiation;
    const int count = ASC_countPresentationContexts(params);
    for (int i = 0; i < count; ++i) {
        T_ASC_PresentationContext context;
        // A context that cannot be read is skipped. It is neither accepted nor refused, and it is
        // not counted.
        if (ASC_getPresentationContext(params, i, &context).bad())
            continue;
        const std::string abstractSyntax = context.abstractSyntax;
        // Every refusal goes through here, so the answer in params and the log line cannot drift
        // apart. Each caller then continues to the next context.
        const auto refuse = [&](T_ASC_P_ResultReason reason, const std::string& why) {
            ASC_refusePresentationContext(params, context.presentationContextID, reason);
            negotiation.refusals.push_back("presentation context " + std::to_string(context.presentationContextID) +
                                           ", " + describeUid(abstractSyntax) + ", refused: " + why);
        };
        // An abstract syntax DCMTK does not know, taken for storage
        // (--accept-unknown-sop-classes), needs the right to store.
        const bool commitment = abstractSyntax == UID_StorageCommitmentPushModelSOPClass;
        // When this is set, the context is judged by the store right alone. allowsAbstractSyntax
        // is not asked about the UID.
        bool unknownForStorage = false;
        if (commitment) {
            // This refusal comes before the rights check, so it does not count toward notAllowed.
            if (!policy.storageCommitment) {
                refuse(ASC_P_ABSTRACTSYNTAXNOTSUPPORTED,
                       "abstract syntax not supported: storage commitment is off (it needs --events)");
                continue;
            }
        } else if (acceptedAbstractSyntaxes().count(abstractSyntax) == 0) {
            if (const std::string why = abstractSyntaxRefusal(abstractSyntax, policy.acceptUnknownSopClasses);
                !why.empty()) {
                refuse(ASC_P_ABSTRACTSYNTAXNOTSUPPORTED, "abstract syntax not supported: " + why);
                continue;
            }
            unknownForStorage = true;
        }
        // This is the only refusal that raises notAllowed.
        if (unknownForStorage ? !rights.has(peers::Right::store) : !rights.allowsAbstractSyntax(abstractSyntax)) {
            refuse(ASC_P_ABSTRACTSYNTAXNOTSUPPORTED, "abstract syntax not supported: not allowed by the peers file");
            ++negotiation.notAllowed;
            continue;
        }
        // This server acts only as the commitment SCP. A requester that offers only to be the SCP
        // leaves no role for this server, so the context is refused.
        if (commitment && context.proposedRole == ASC_SC_ROLE_SCP) {
            refuse(ASC_P_NOREASON, "the requester proposed to be the storage commitment SCP only");
            continue;
        }
        const char* chosen = nullptr;
        // The first acceptable syntax in the sender's order wins. For example, if the sender
        // proposes JPEG-LS lossless and then explicit little endian, JPEG-LS lossless is chosen.
        // The loop stops as soon as one is found.
        for (int t = 0; t < static_cast<int>(context.transferSyntaxCount) && chosen == nullptr; ++t)
            if (commitment ? isUncompressed(context.proposedTransferSyntaxes[t])
                           : acceptedTransferSyntaxes().count(context.proposedTransferSyntaxes[t]) != 0)
                chosen = context.proposedTransferSyntaxes[t];
        if (chosen == nullptr) {
            std::string proposed;
            // Every proposed syntax is listed for the log. A context that proposed none is logged
            // as "none proposed".
            for (int t = 0; t < static_cast<int>(context.transferSyntaxCount); ++t)
                proposed += (t == 0 ? "" : ", ") + describeUid(context.proposedTransferSyntaxes[t]);
            refuse(ASC_P_TRANSFERSYNTAXESNOTSUPPORTED,
                   "none of its transfer syntaxes is accepted (" + (proposed.empty() ? "none proposed" : proposed) +
                       ")");
            continue;
        }
        // If DCMTK fails to accept the context, it is neither counted as accepted nor logged as
        // refused.
        if (ASC_acceptPresentationContext(params, context.presentationContextID, chosen).good())
            ++negotiation.accepted;
    }
    return negotiation;
}

int repeatedPresentationContextId(T_ASC_Parameters* params)
{
    // There is one bit for each possible 8-bit context ID value, so no ID can fall outside the
    // set.
    std::bitset<256> seen;
    const int count = ASC_countPresentationContexts(params);
    for (int i = 0; i < count; ++i) {
        T_ASC_PresentationContext context;
        if (ASC_getPresentationContext(params, i, &context).bad())
            continue;
        // For example, with proposed IDs 1, 3 and 1, the third context returns 1. Contexts that
        // cannot be read are skipped and never mark an ID as seen.
        if (seen.test(context.presentationContextID))
            return context.presentationContextID;
        seen.set(context.presentationContextID);
    }
    return -1;
}

} // namespace host
