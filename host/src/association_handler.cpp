/*
 * Runs one connection from its association request to its end. run calls negotiate, which checks
 * the request, accepts presentation contexts and acknowledges; only when that succeeds does run
 * call serveRequests. serveRequests polls for commands while watching the shutdown flag and an
 * idle limit, answers C-ECHO itself and passes C-STORE to store. store has receiveIntoFile write
 * the object under a reserved partial name, then publishes it, checks it against the request,
 * hands it to the module and answers with the resulting status. negotiate's refusal paths destroy
 * association_; otherwise the destructor does.
 */
#include "association_handler.h"

#include "data_set_receiver.h"
#include "host_log.h"
#include "incoming_file_stream.h"
#include "meta_header.h"
#include "object_check.h"
#include "presentation_contexts.h"
#include "shutdown_signal.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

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

// Strips only spaces, the padding of fixed-width AE titles: "  CT3 " gives "CT3", and an all-space
// title gives "".
std::string trimmed(const char* text)
{
    std::string value = text;
    const auto first = value.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::string();
    return value.substr(first, value.find_last_not_of(' ') - first + 1);
}

std::string statusText(Uint16 status)
{
    // Eight bytes hold "0x", four hex digits and the terminator, enough for any Uint16: 0xA700
    // prints as "0xA700".
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", status);
    return text;
}

// Sends an A-ABORT and closes, without DCMTK's wait for the peer to close
// its end first: a peer that reads nothing would hold the worker and its
// association slot for the whole network timeout.
void abortAtOnce(T_ASC_Association* association, int socket)
{
    shutdown(socket, SHUT_RD);
    ASC_abortAssociation(association);
}

// Creates an incoming file for writing. When the incoming folder has
// disappeared (removed by hand while the server runs), creates the folder
// again and tries once more.
int createIncomingFile(IncomingFolder& incoming, const std::filesystem::path& partial)
{
    // With mode 0666 the final permissions are whatever the process umask leaves.
    constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    int fd = open(partial.c_str(), kFlags, 0666);
    // Only ENOENT leads to the single retry. Any other failure returns -1, with errno from open
    // for the caller to report.
    if (fd < 0 && errno == ENOENT) {
        incoming.restoreIfMissing();
        fd = open(partial.c_str(), kFlags, 0666);
    }
    return fd;
}

} // namespace

// The outcome of receiving one C-STORE data set. problem holds the first failure text, and store
// reads written, inMemory and malformed to choose its answer.
struct AssociationHandler::ReceivedFile {
    bool connectionAlive = true; // false: the association cannot go on
    bool written = false;        // true: the partial file holds the whole object
    bool inMemory = false;       // true: receivedBytes_ holds the whole file too
    std::string problem;
    std::string malformed; // why the data set, read to its end, cannot be right
};

AssociationHandler::AssociationHandler(ServeContext& context, T_ASC_Association* association, unsigned long id,
                                       int socket)
    : context_(context), association_(association), id_(id), socket_(socket)
{
}

AssociationHandler::~AssociationHandler()
{
    // ASC_destroyAssociation leaves association_ null, so associations already destroyed in
    // negotiate are skipped here.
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
    // ASC_getAPTitles copies into these fixed buffers. AE titles are at most 16 characters, so 64
    // bytes leave room.
    char calling[64] = "";
    char called[64] = "";
    ASC_getAPTitles(params, calling, sizeof calling, called, sizeof called, nullptr, 0);
    callingAeTitle_ = trimmed(calling);
    calledAeTitle_ = trimmed(called);
    peer_ = escapeForLog(params->DULparams.callingPresentationAddress);
    const std::string who =
        prefix() + " from " + peer_ + ": " + escapeForLog(callingAeTitle_) + " -> " + escapeForLog(calledAeTitle_);

    // Each refusal sends an A-ASSOCIATE-RJ and waits up to kDropTimeoutSeconds for the peer to
    // close. It then destroys the association so the destructor skips it, logs, and returns false
    // for negotiate to return.
    auto reject = [&](T_ASC_RejectParametersResult result, T_ASC_RejectParametersSource source,
                      T_ASC_RejectParametersReason reason, const std::string& why) {
        T_ASC_RejectParameters rejection = {result, source, reason};
        ASC_rejectAssociation(association_, &rejection);
        ASC_dropSCPAssociation(association_, kDropTimeoutSeconds);
        ASC_destroyAssociation(&association_);
        logLine(who + " rejected: " + why);
        return false;
    };

    char applicationContext[DICOM_UI_LENGTH + 1] = "";
    ASC_getApplicationContextName(params, applicationContext, sizeof applicationContext);
    if (applicationContext[0] == '\0' && calledAeTitle_.empty()) {
        // What DCMTK makes of a few bytes that are no association request.
        ASC_dropAssociation(association_);
        ASC_destroyAssociation(&association_);
        logLine(prefix() + ": not a DICOM association request from " + peer_);
        return false;
    }
    if (std::string(applicationContext) != UID_StandardApplicationContext)
        return reject(ASC_RESULT_REJECTEDPERMANENT, ASC_SOURCE_SERVICEUSER,
                      ASC_REASON_SU_APPCONTEXTNAMENOTSUPPORTED, "application context not supported");
    if (calledAeTitle_ != context_.aeTitle)
        return reject(ASC_RESULT_REJECTEDPERMANENT, ASC_SOURCE_SERVICEUSER, ASC_REASON_SU_CALLEDAETITLENOTRECOGNIZED,
                      "called AE title not recognised");
    // A shutdown refuses transiently, so the peer may try again later. It is checked only after
    // the permanent refusals above.
    if (ShutdownSignal::requested())
        return reject(ASC_RESULT_REJECTEDTRANSIENT, ASC_SOURCE_SERVICEPROVIDER_PRESENTATION_RELATED,
                      ASC_REASON_SP_PRES_TEMPORARYCONGESTION, "shutting down");

    // Contexts are settled before acknowledging, since the A-ASSOCIATE-AC carries the result for
    // each one. The log then reads, for example, "3 of 5 presentation contexts".
    const int accepted = negotiatePresentationContexts(params);
    OFCondition cond = ASC_acknowledgeAssociation(association_);
    // association_ is still set here, so the destructor drops and destroys it.
    if (cond.bad()) {
        logLine(who + " failed while accepting: " + escapeForLog(cond.text()));
        return false;
    }
    logLine(who + " accepted (" + std::to_string(accepted) + " of " +
            std::to_string(ASC_countPresentationContexts(params)) + " presentation contexts)");
    return true;
}

void AssociationHandler::serveRequests()
{
    using Clock = std::chrono::steady_clock;
    // The idle limit counts from the last answered request. With the one-second poll, an
    // association idle since its last request is aborted at about 30 s when idleTimeoutSeconds is
    // 30.
    const auto idleLimit = std::chrono::seconds(context_.idleTimeoutSeconds);
    Clock::time_point lastRequest = Clock::now();
    for (;;) {
        if (ShutdownSignal::requested())
            return end("aborted: shutting down", true);
        if (Clock::now() - lastRequest >= idleLimit)
            return end("aborted: no request for " + std::to_string(context_.idleTimeoutSeconds) + " s", true);

        T_DIMSE_Message message;
        T_ASC_PresentationContextID presentationContextId = 0;
        OFCondition cond = DIMSE_receiveCommand(association_, DIMSE_NONBLOCKING, kRequestPollSeconds,
                                                &presentationContextId, &message, nullptr);
        // A poll that times out is no error: the loop only checks shutdown and idleness again.
        if (cond == DIMSE_NODATAAVAILABLE)
            continue;
        // An orderly release is acknowledged, the peer gets kDropTimeoutSeconds to close, and the
        // release is logged only when verbose.
        if (cond == DUL_PEERREQUESTEDRELEASE) {
            ASC_acknowledgeRelease(association_);
            ASC_dropSCPAssociation(association_, kDropTimeoutSeconds);
            logVerbose(prefix() + " released");
            return;
        }
        // The peer has aborted already, so no A-ABORT goes back.
        if (cond == DUL_PEERABORTEDASSOCIATION)
            return end("aborted by the peer", false);
        if (cond.bad())
            return end("failed: " + escapeForLog(cond.text()), true);

        switch (message.CommandField) {
        case DIMSE_C_ECHO_RQ:
            cond = DIMSE_sendEchoResponse(association_, presentationContextId, &message.msg.CEchoRQ, STATUS_Success,
                                          nullptr);
            logVerbose(prefix() + " answered C-ECHO");
            break;
        case DIMSE_C_STORE_RQ:
            cond = store(presentationContextId, message.msg.CStoreRQ);
            break;
        default:
            // Any command other than C-ECHO and C-STORE ends the whole association rather than
            // getting an error response.
            return end("aborted: unsupported request " + std::to_string(message.CommandField), true);
        }
        if (cond.bad())
            return end("failed: " + escapeForLog(cond.text()), true);
        // Only a request answered without error resets the idle clock.
        lastRequest = Clock::now();
    }
}

// Each way out of serveRequests through here logs one line. abort is false only when the peer
// aborted first.
void AssociationHandler::end(const std::string& why, bool abort)
{
    if (abort)
        abortAtOnce(association_, socket_);
    logLine(prefix() + " " + why);
}

OFCondition AssociationHandler::store(T_ASC_PresentationContextID presentationContextId,
                                      const T_DIMSE_C_StoreRQ& request)
{
    // The name is reserved before any data arrives, so the partial file can be written as the data
    // set streams in.
    const IncomingName name = context_.incoming.reserveName();
    const std::string object = prefix() + " object " + escapeForLog(request.AffectedSOPInstanceUID) + " -> " +
                               name.complete.string() + ": ";

    ReceivedFile received = receiveIntoFile(presentationContextId, request, name);
    // A broken connection gets no C-STORE response, and DIMSE_RECEIVEFAILED makes serveRequests
    // abort.
    if (!received.connectionAlive) {
        name.discard();
        logLine(object + "not received: " + escapeForLog(received.problem));
        return DIMSE_RECEIVEFAILED;
    }

    // The status stays out of resources for every write failure, and the branches below replace
    // it.
    Uint16 status = STATUS_STORE_Refused_OutOfResources;
    std::string outcome;
    std::error_code renameError;
    FilingOutcome filing = FilingOutcome::Failed;
    // An unwritten partial file is discarded at once, and the test below then never reaches
    // publish.
    if (!received.written)
        name.discard();
    if (!received.written || !name.publish(renameError)) {
        outcome = "cannot write the incoming file: " +
                  (received.written ? renameError.message() : escapeForLog(received.problem));
    } else if (!received.malformed.empty()) {
        filing = FilingOutcome::Refused;
        status = STATUS_STORE_Error_CannotUnderstand;
        outcome = "not handed over: " + received.malformed;
    } else if (const ObjectCheck check = checkReceivedObject(
                   received.inMemory ? dicomkit::readObjectSummary(name.complete.native(), receivedBytes_)
                                     : dicomkit::readObjectSummary(name.complete.native()),
                   request.AffectedSOPClassUID, request.AffectedSOPInstanceUID);
               !check.passed()) {
        // Not what its command says: never handed over, and disposed of
        // after the answer like an object the module refuses.
        filing = FilingOutcome::Refused;
        status = check.status;
        outcome = "not handed over: " + check.reason;
    } else {
        const HandOverResult handOver = handToModule(name.complete);
        const ModuleVerdict verdict = judgeModuleAnswer(handOver, name.complete);
        filing = verdict.outcome;
        status = storeStatusFor(filing);
        outcome = verdict.reason;
        if (filing == FilingOutcome::Filed && handOver.filed)
            outcome += " as " + escapeForLog(handOver.filed->nameUnder(context_.storageRoot).string()) +
                       (handOver.filed->replaced ? ", replacing an earlier file" : "");
        // When durability is configured, a filed object counts as stored only once it is known to
        // be durable. Otherwise the peer hears out of resources although the file exists.
        std::string syncError;
        if (filing == FilingOutcome::Filed && context_.durability != nullptr &&
            !context_.durability->waitUntilDurable(handOver.filed, syncError)) {
            status = STATUS_STORE_Refused_OutOfResources;
            outcome = "filed, but not known to be durable: " + syncError;
        }
    }

    // The response repeats the request's message ID and SOP UIDs. strlcpy truncates to the fixed
    // response fields.
    T_DIMSE_C_StoreRSP response{};
    response.MessageIDBeingRespondedTo = request.MessageID;
    response.DimseStatus = status;
    response.DataSetType = DIMSE_DATASET_NULL;
    OFStandard::strlcpy(response.AffectedSOPClassUID, request.AffectedSOPClassUID,
                        sizeof response.AffectedSOPClassUID);
    OFStandard::strlcpy(response.AffectedSOPInstanceUID, request.AffectedSOPInstanceUID,
                        sizeof response.AffectedSOPInstanceUID);
    response.opts = O_STORE_AFFECTEDSOPCLASSUID | O_STORE_AFFECTEDSOPINSTANCEUID;
    OFCondition cond = DIMSE_sendStoreResponse(association_, presentationContextId, &request, &response, nullptr);
    // The disposal's text joins the outcome, so the log line tells what became of the refused
    // file.
    if (filing == FilingOutcome::Refused)
        outcome += "; " + context_.refused.dispose(name.complete);

    // A success logs its outcome alone; any other status adds the status as four hex digits.
    logLine(object + (status == STATUS_Success ? outcome : "failed (status " + statusText(status) + "): " + outcome));
    return cond;
}

AssociationHandler::ReceivedFile AssociationHandler::receiveIntoFile(
    T_ASC_PresentationContextID presentationContextId, const T_DIMSE_C_StoreRQ& request, const IncomingName& name)
{
    ReceivedFile result;
    // receivedBytes_ is member state reused for every object, so it is emptied first.
    receivedBytes_.clear();

    // The meta header, from the request and the presentation context.
    int fd = -1;
    T_ASC_PresentationContext context;
    // This context's accepted transfer syntax goes into the meta header. An unknown context ID
    // leaves fd at -1 with problem set.
    OFCondition cond = ASC_findAcceptedPresentationContext(association_->params, presentationContextId, &context);
    if (cond.good()) {
        fd = createIncomingFile(context_.incoming, name.partial);
        if (fd < 0) {
            // strerror reads errno straight after the failed open in createIncomingFile.
            result.problem = std::string("cannot create the incoming file: ") + std::strerror(errno);
        } else {
            const std::string header = fileMetaHeader(request.AffectedSOPClassUID, request.AffectedSOPInstanceUID,
                                                      context.acceptedTransferSyntax,
                                                      association_->params->DULparams.callingAPTitle);
            // The header starts the in-memory copy, and IncomingFileStream receives it along with
            // fd and the kCheckedFromMemoryBytes limit.
            receivedBytes_.assign(header.begin(), header.end());
        }
    } else {
        result.problem = cond.text();
    }

    // The data set, as received. Without a file it is read and dropped, so
    // the request can still be answered.
    IncomingFileStream stream(fd, receivedBytes_, kCheckedFromMemoryBytes);
    const ReceivedDataSet data = receiveDataSet(association_, kDataTimeoutSeconds, stream);
    std::string writeError;
    const bool dataWritten = stream.close(writeError);
    // A network failure overrides any earlier problem and ends the association. Otherwise a
    // problem from the context or file creation is kept over a later write error.
    if (data.condition.bad()) {
        result.connectionAlive = false;
        result.problem = data.condition.text();
    } else if (result.problem.empty() && !dataWritten) {
        result.problem = writeError;
    }
    result.malformed = data.malformed;
    // written needs a live connection and no problem. inMemory further needs stream.keptAll().
    result.written = result.connectionAlive && result.problem.empty();
    result.inMemory = result.written && stream.keptAll();
    return result;
}

HandOverResult AssociationHandler::handToModule(const std::filesystem::path& path)
{
    FolderCreated folderCreated;
    // The callback is set only when durability is configured, so folders created while handing
    // over are reported to it. Otherwise the default-constructed FolderCreated is passed.
    if (DurableSync* durability = context_.durability)
        folderCreated = [durability](const std::filesystem::path& folder) { durability->folderCreated(folder); };
    return host::handToModule(context_.configuration, path, callingAeTitle_, calledAeTitle_, folderCreated);
}

} // namespace host
