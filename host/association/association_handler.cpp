#include "association/association_handler.h"

#include "association/command_channel.h"
#include "association/data_set_receiver.h"
#include "association/presentation_contexts.h"
#include "base/identity.h"
#include "base/shutdown_signal.h"
#include "incoming/incoming_file_stream.h"
#include "incoming/meta_header.h"
#include "incoming/object_check.h"
#include "log/host_log.h"
#include "net/socket_handover.h"
#include "net/tls_client_identity.h"
#include "peers/ae_title.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>

namespace host {
namespace {

// How long a wait for the next request lasts before the shutdown flag is
// looked at again.
constexpr int kRequestPollSeconds = 1;
// How long the peer may pause within one object.
constexpr int kDataTimeoutSeconds = 60;
// How long to wait for the peer to close its end after a release.
constexpr int kDropTimeoutSeconds = 5;
// Objects up to this size (meta header included) are kept in memory as they
// arrive, written to their file with one call and checked from memory; larger
// ones go to their file as they arrive and are read back for the check.
constexpr size_t kCheckedFromMemoryBytes = 256 * 1024;

// The SHA-256 fingerprint of the client's TLS certificate, if it presented
// one (only asked for with mutual authentication).
std::optional<peers::CertificateFingerprint> clientCertificate(T_ASC_Association* association)
{
    const std::vector<unsigned char> der = clientCertificateDer(association);
    if (der.empty())
        return std::nullopt;
    return peers::CertificateFingerprint::ofDer(der);
}

std::string statusText(Uint16 status)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", status);
    return text;
}

// Sends an A-ABORT and closes, without DCMTK's wait for the peer to close
// its end first: a peer that reads nothing would hold the worker and its
// association slot for the whole network timeout. The descriptor is asked of
// DCMTK at this moment: when the peer dropped the connection DCMTK has closed
// it already, and its number may belong to another connection by now.
void abortAtOnce(T_ASC_Association* association)
{
    if (const int socket = connectionSocket(association); socket >= 0)
        shutdown(socket, SHUT_RD);
    ASC_abortAssociation(association);
}

// Creates an incoming file for writing. When the incoming folder has
// disappeared (removed by hand while the server runs), creates the folder
// again and tries once more.
int createIncomingFile(IncomingFolder& incoming, const std::string& partial)
{
    constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    int fd = open(partial.c_str(), kFlags, 0666);
    if (fd < 0 && errno == ENOENT) {
        incoming.restoreIfMissing();
        fd = open(partial.c_str(), kFlags, 0666);
    }
    return fd;
}

// The metrics' name for why an association is rejected.
observe::RejectionReason rejectionReasonFor(T_ASC_RejectParametersReason reason)
{
    switch (reason) {
    case ASC_REASON_SU_APPCONTEXTNAMENOTSUPPORTED:
        return observe::RejectionReason::ApplicationContext;
    case ASC_REASON_SU_CALLEDAETITLENOTRECOGNIZED:
        return observe::RejectionReason::CalledAeTitle;
    case ASC_REASON_SU_CALLINGAETITLENOTRECOGNIZED:
        return observe::RejectionReason::CallingAeTitle;
    case ASC_REASON_SP_PRES_LOCALLIMITEXCEEDED:
        return observe::RejectionReason::TooManyAssociations;
    case ASC_REASON_SP_PRES_TEMPORARYCONGESTION:
        return observe::RejectionReason::ShuttingDown;
    default:
        return observe::RejectionReason::InvalidRequest;
    }
}

} // namespace

struct AssociationHandler::ReceivedFile {
    bool connectionAlive = true; // false: the association cannot go on (`written` says why)
    Status written;              // ok: the partial file holds the whole object
    bool inMemory = false;       // true: receivedBytes_ holds the whole file too
    Status wellFormed;           // failed: why the data set, read to its end, cannot be right
    std::string transferSyntaxUid;
    std::uint64_t size = 0; // of the file, meta header included
    std::uint64_t bytes = 0; // of the data set, as far as it was read
};

AssociationHandler::AssociationHandler(ServeContext& context, T_ASC_Association* association, unsigned long id)
    : context_(context), association_(association), id_(id)
{
}

AssociationHandler::~AssociationHandler()
{
    if (association_ != nullptr) {
        ASC_dropAssociation(association_);
        ASC_destroyAssociation(&association_);
    }
}

std::string AssociationHandler::prefix() const { return "association #" + std::to_string(id_); }

void AssociationHandler::run()
{
    if (negotiate())
        serveRequests();
}

bool AssociationHandler::negotiate()
{
    T_ASC_Parameters* params = association_->params;
    char calling[64] = "";
    char called[64] = "";
    ASC_getAPTitles(params, calling, sizeof calling, called, sizeof called, nullptr, 0);
    callingAeTitle_ = std::string(peers::trimAeTitle(calling));
    calledAeTitle_ = std::string(peers::trimAeTitle(called));
    peerAddress_ = params->DULparams.callingPresentationAddress;
    peer_ = escapeForLog(peerAddress_);
    const std::string who =
        prefix() + " from " + peer_ + ": " + escapeForLog(callingAeTitle_) + " -> " + escapeForLog(calledAeTitle_);

    // The rejection is sent, then the peer is given a moment to close first,
    // so that it reads the rejection before the connection ends; a busy
    // server does not wait.
    auto reject = [&](T_ASC_RejectParametersResult result, T_ASC_RejectParametersSource source,
                      T_ASC_RejectParametersReason reason, const std::string& why) {
        T_ASC_RejectParameters rejection = {result, source, reason};
        ASC_rejectAssociation(association_, &rejection);
        if (reason == ASC_REASON_SP_PRES_LOCALLIMITEXCEEDED)
            ASC_dropAssociation(association_);
        else
            ASC_dropSCPAssociation(association_, kDropTimeoutSeconds);
        ASC_destroyAssociation(&association_);
        logLine(who + " rejected: " + why);
        if (context_.services.metrics)
            context_.services.metrics->associationRejected(rejectionReasonFor(reason));
        return false;
    };

    // Bytes that are no association request at all never get here
    // (net/connection_stage.h).
    char applicationContext[DICOM_UI_LENGTH + 1] = "";
    ASC_getApplicationContextName(params, applicationContext, sizeof applicationContext);
    if (std::string(applicationContext) != UID_StandardApplicationContext)
        return reject(ASC_RESULT_REJECTEDPERMANENT, ASC_SOURCE_SERVICEUSER,
                      ASC_REASON_SU_APPCONTEXTNAMENOTSUPPORTED, "application context not supported");
    if (calledAeTitle_ != context_.aeTitle)
        return reject(ASC_RESULT_REJECTEDPERMANENT, ASC_SOURCE_SERVICEUSER, ASC_REASON_SU_CALLEDAETITLENOTRECOGNIZED,
                      "called AE title not recognised");
    if (callingAeTitle_.empty())
        return reject(ASC_RESULT_REJECTEDPERMANENT, ASC_SOURCE_SERVICEUSER, ASC_REASON_SU_CALLINGAETITLENOTRECOGNIZED,
                      "empty calling AE title");
    // Who may connect: one table for the whole association.
    peerTable_ = context_.services.peers.current();
    admitted_ = peerTable_->decide(callingAeTitle_,
                                   peers::IpAddress::parse(params->DULparams.callingPresentationAddress),
                                   clientCertificate(association_));
    if (!admitted_.accepted())
        return reject(ASC_RESULT_REJECTEDPERMANENT, ASC_SOURCE_SERVICEUSER, ASC_REASON_SU_CALLINGAETITLENOTRECOGNIZED,
                      "calling AE title not recognised: " + escapeForLog(admitted_.reason));
    if (const int repeated = repeatedPresentationContextId(params); repeated >= 0)
        return reject(ASC_RESULT_REJECTEDPERMANENT, ASC_SOURCE_SERVICEPROVIDER_ACSE_RELATED, ASC_REASON_SP_ACSE_NOREASON,
                      "presentation context ID " + std::to_string(repeated) + " proposed more than once");
    if (ShutdownSignal::requested())
        return reject(ASC_RESULT_REJECTEDTRANSIENT, ASC_SOURCE_SERVICEPROVIDER_PRESENTATION_RELATED,
                      ASC_REASON_SP_PRES_TEMPORARYCONGESTION, "shutting down");
    AssociationSlots::Admission admission =
        context_.slots.admit(id_, params->DULparams.callingPresentationAddress, callingAeTitle_);
    if (!admission.slot)
        return reject(ASC_RESULT_REJECTEDTRANSIENT, ASC_SOURCE_SERVICEPROVIDER_PRESENTATION_RELATED,
                      ASC_REASON_SP_PRES_LOCALLIMITEXCEEDED, "too many associations" + whose(admission.refusedBy) +
                                                                 " (limit " + std::to_string(admission.limit) + ")");
    slot_ = std::move(admission.slot);

    const ContextNegotiation contexts = negotiatePresentationContexts(
        params, admitted_.rights,
        ContextPolicy{context_.acceptUnknownSopClasses, context_.services.commitment != nullptr});
    OFStandard::strlcpy(params->ourImplementationClassUID, kImplementationClassUid,
                        sizeof params->ourImplementationClassUID);
    OFStandard::strlcpy(params->ourImplementationVersionName, kImplementationVersionName,
                        sizeof params->ourImplementationVersionName);
    OFCondition cond = ASC_acknowledgeAssociation(association_);
    if (cond.bad()) {
        logLine(who + " failed while accepting: " + escapeForLog(cond.text()));
        return false;
    }
    // An unknown calling AE title that an open peers file lets in says so,
    // so that the administrator can list it before closing the file.
    const bool unknownLetIn = admitted_.peer == nullptr && peerTable_->restricted();
    logLine(who + " accepted (" + (unknownLetIn ? "open; " : "") + std::to_string(contexts.accepted) +
            " of " + std::to_string(ASC_countPresentationContexts(params)) + " presentation contexts" +
            (contexts.notAllowed == 0
                 ? ""
                 : "; " + std::to_string(contexts.notAllowed) + " refused, not allowed by the peers file (allow = " +
                       admitted_.rights.text() + ")") +
            ")");
    for (const std::string& refusal : contexts.refusals)
        logLine(prefix() + " " + refusal);
    if (observe::HostMetrics* metrics = context_.services.metrics) {
        metrics->associationAccepted();
        counted_ = metrics->callingAe(callingAeTitle_);
    }
    if (context_.services.commitment != nullptr)
        commitment_ = commitment::CommitmentEndpoint::open(*context_.services.commitment, association_,
                                                           context_.aeTitle, callingAeTitle_, id_, prefix());
    return true;
}

std::string AssociationHandler::whose(AssociationSlots::Bound bound) const
{
    switch (bound) {
    case AssociationSlots::Bound::Peer:
        return " from " + peer_;
    case AssociationSlots::Bound::CallingAe:
        return " with calling AE title " + escapeForLog(callingAeTitle_);
    case AssociationSlots::Bound::Total:
        break;
    }
    return std::string();
}

void AssociationHandler::serveRequests()
{
    using Clock = std::chrono::steady_clock;
    const auto idleLimit = context_.idleTimeout;
    Clock::time_point lastRequest = Clock::now();
    CommandReceiver commands;
    for (;;) {
        if (ShutdownSignal::requested())
            return end("aborted: shutting down", true);
        if (Clock::now() - lastRequest >= idleLimit)
            return end("aborted: no request for " + std::to_string(context_.idleTimeout.count()) + " s", true);
        if (const auto eviction = slot_->eviction())
            return end(evicted(*eviction), true);

        if (commitment_)
            if (const OFCondition sent = commitment_->sendReports(); sent.bad())
                return end("failed sending a storage commitment report: " + escapeForLog(sent.text()), true);

        T_DIMSE_Message message;
        T_ASC_PresentationContextID presentationContextId = 0;
        OFCondition cond = commands.receive(association_, kRequestPollSeconds, presentationContextId, message);
        if (cond == DIMSE_NODATAAVAILABLE)
            continue;
        if (cond == DUL_PEERREQUESTEDRELEASE) {
            ASC_acknowledgeRelease(association_);
            ASC_dropSCPAssociation(association_, kDropTimeoutSeconds);
            logVerbose(prefix() + " released");
            return;
        }
        if (cond == DUL_PEERABORTEDASSOCIATION)
            return end("aborted by the peer", false);
        if (cond.bad())
            return end("failed: " + escapeForLog(cond.text()), true);

        switch (message.CommandField) {
        case DIMSE_C_ECHO_RQ:
            cond = sendEchoResponse(association_, presentationContextId, message.msg.CEchoRQ, STATUS_Success);
            logVerbose(prefix() + " answered C-ECHO");
            break;
        case DIMSE_C_STORE_RQ:
            if (!slot_->beginStore())
                return end(evicted(*slot_->eviction()), true);
            cond = store(presentationContextId, message.msg.CStoreRQ);
            slot_->endStore();
            break;
        case DIMSE_N_ACTION_RQ:
            if (!commitment_)
                return end("aborted: N-ACTION-RQ without storage commitment", true);
            cond = commitment_->answerAction(presentationContextId, message.msg.NActionRQ, kDataTimeoutSeconds);
            break;
        case DIMSE_N_EVENT_REPORT_RSP:
            if (!commitment_)
                return end("aborted: N-EVENT-REPORT-RSP without storage commitment", true);
            commitment_->reportAnswered(message.msg.NEventReportRSP);
            break;
        default:
            return end("aborted: unsupported request " + std::to_string(message.CommandField), true);
        }
        if (cond.bad())
            return end("failed: " + escapeForLog(cond.text()), true);
        lastRequest = Clock::now();
    }
}

std::string AssociationHandler::evicted(const AssociationSlots::Eviction& eviction)
{
    const auto idle = std::chrono::duration_cast<std::chrono::seconds>(eviction.idle);
    return "aborted: idle for " + std::to_string(idle.count()) + " s, its slot given to association #" +
           std::to_string(eviction.by);
}

void AssociationHandler::end(const std::string& why, bool abort)
{
    if (abort)
        abortAtOnce(association_);
    logLine(prefix() + " " + why);
}

OFCondition AssociationHandler::store(T_ASC_PresentationContextID presentationContextId,
                                      const T_DIMSE_C_StoreRQ& request)
{
    observe::HostMetrics* const metrics = context_.services.metrics;
    std::optional<observe::ObjectInFlight> inFlight;
    if (metrics)
        inFlight.emplace(metrics->objectBegun());
    // Asked before any byte of the data set is read.
    const Status allowed = context_.services.storeGuards ? context_.services.storeGuards->allowsStore() : Status::ok();
    const IncomingName name = context_.incoming.reserveName();
    const std::string object = prefix() + " object " + escapeForLog(request.AffectedSOPInstanceUID) + " -> " +
                               name.complete + ": ";

    ReceivedFile received = receiveIntoFile(presentationContextId, request, name, allowed);
    const auto receiveEnded = std::chrono::steady_clock::now();
    if (metrics)
        metrics->bytesReceived(received.bytes);
    if (!received.connectionAlive) {
        name.discard();
        logLine(object + "not received: " + escapeForLog(received.written.message()));
        if (metrics)
            metrics->objectNotReceived(*counted_);
        return DIMSE_RECEIVEFAILED;
    }

    Uint16 status = STATUS_STORE_Refused_OutOfResources;
    std::string outcome;
    dicomkit::ObjectSummary summary; // read once the file is whole and well formed
    FilingOutcome filing = FilingOutcome::Failed;
    if (!received.written)
        name.discard();
    if (!allowed) {
        outcome = "refused on arrival, its data set dropped: " + allowed.message();
    } else if (const Status published = received.written ? name.publish() : Status::ok();
               !received.written || !published) {
        outcome = "cannot write the incoming file: " +
                  (received.written ? published.message() : escapeForLog(received.written.message()));
    } else if (!received.wellFormed) {
        filing = FilingOutcome::Refused;
        status = STATUS_STORE_Error_CannotUnderstand;
        outcome = "not handed over: " + received.wellFormed.message();
    } else if (const ObjectCheck check = checkReceivedObject(
                   summary = received.inMemory ? dicomkit::readObjectSummary(name.complete, receivedBytes_)
                                               : dicomkit::readObjectSummary(name.complete),
                   request.AffectedSOPClassUID, request.AffectedSOPInstanceUID);
               !check.passed()) {
        // Not what its command says: never handed over, and disposed of
        // after the answer like an object the module refuses.
        filing = FilingOutcome::Refused;
        status = check.status;
        outcome = "not handed over: " + check.reason;
    } else {
        const HandOver handOver =
            context_.session.handOver(name.complete, callingAeTitle_, calledAeTitle_, context_.durability);
        filing = handOver.verdict.outcome;
        status = storeStatusFor(filing);
        outcome = filing == FilingOutcome::Filed ? "filed" : handOver.verdict.filing.message();
        if (filing == FilingOutcome::Filed && handOver.filed)
            outcome += " " + handOver.filed->describeUnder(context_.storageRoot);
        if (filing == FilingOutcome::Filed) {
            if (const Status durable = makeDurable(handOver, received, summary); !durable) {
                status = STATUS_STORE_Refused_OutOfResources;
                outcome = "filed, but not known to be durable: " + durable.message();
            }
        }
    }

    OFCondition cond = sendStoreResponse(association_, presentationContextId, request, status);
    if (metrics) {
        if (cond.good())
            metrics->objectAnswered(*counted_, observe::objectStatusFor(status),
                                    std::chrono::steady_clock::now() - receiveEnded);
        else
            metrics->objectNotReceived(*counted_);
        // Answered: no longer in flight, before the object's log line.
        inFlight.reset();
    }
    if (filing == FilingOutcome::Refused)
        outcome += "; " + context_.refused.dispose(name.complete);

    logLine(object + (status == STATUS_Success ? outcome : "failed (status " + statusText(status) + "): " + outcome));
    return cond;
}

Status AssociationHandler::makeDurable(const HandOver& handOver, const ReceivedFile& received,
                                       const dicomkit::ObjectSummary& object)
{
    DurableSync::Record record;
    events::StoredObject stored;
    if (context_.events != nullptr) {
        stored.callingAeTitle = callingAeTitle_;
        stored.calledAeTitle = calledAeTitle_;
        stored.peerAddress = peerAddress_;
        stored.sopClassUid = object.sopClassUid;
        stored.sopInstanceUid = object.sopInstanceUid;
        stored.studyInstanceUid = object.studyInstanceUid;
        stored.seriesInstanceUid = object.seriesInstanceUid;
        stored.transferSyntaxUid = received.transferSyntaxUid;
        stored.size = received.size;
        // Empty when the filing was not seen or left the storage root.
        if (handOver.filed) {
            std::string under = handOver.filed->nameUnder(context_.storageRoot);
            if (!under.empty() && under.front() != '/')
                stored.path = std::move(under);
            stored.replaced = handOver.filed->replaced;
        }
        record = [this, &stored] { return context_.events->objectStored(std::move(stored)); };
    }
    if (context_.durability != nullptr)
        return context_.durability->waitUntilDurable(handOver.filed, record);
    // --no-sync: the object is not waited for, its event still is.
    if (!record)
        return Status::ok();
    if (const Status appended = record().status(); !appended)
        return appended.within("the events journal");
    return context_.events->sync().within("the events journal");
}

AssociationHandler::ReceivedFile AssociationHandler::receiveIntoFile(
    T_ASC_PresentationContextID presentationContextId, const T_DIMSE_C_StoreRQ& request, const IncomingName& name,
    const Status& allowed)
{
    ReceivedFile result;
    receivedBytes_.clear();

    // The meta header, from the request and the presentation context.
    int fd = -1;
    T_ASC_PresentationContext context;
    OFCondition cond = ASC_findAcceptedPresentationContext(association_->params, presentationContextId, &context);
    if (!allowed) {
        result.written = allowed;
    } else if (cond.good()) {
        fd = createIncomingFile(context_.incoming, name.partial);
        if (fd < 0) {
            result.written = Status::systemFailure("cannot create the incoming file", errno);
        } else {
            const std::string header = fileMetaHeader(request.AffectedSOPClassUID, request.AffectedSOPInstanceUID,
                                                      context.acceptedTransferSyntax,
                                                      association_->params->DULparams.callingAPTitle);
            receivedBytes_.assign(header.begin(), header.end());
        }
        result.transferSyntaxUid = context.acceptedTransferSyntax;
    } else {
        result.written = Status::failure(cond.text());
    }

    // The data set, as received. Without a file it is read and dropped, so
    // the request can still be answered.
    IncomingFileStream stream(fd, receivedBytes_, kCheckedFromMemoryBytes);
    const ReceivedDataSet data = receiveDataSet(association_, kDataTimeoutSeconds, stream);
    const Status dataWritten = stream.close(context_.durability != nullptr);
    if (data.condition.bad()) {
        result.connectionAlive = false;
        result.written = Status::failure(data.condition.text());
    } else if (result.written) {
        result.written = dataWritten;
    }
    result.wellFormed = data.wellFormed;
    result.bytes = data.bytes;
    result.inMemory = result.written && stream.keptAll();
    result.size = stream.size();
    return result;
}

} // namespace host
