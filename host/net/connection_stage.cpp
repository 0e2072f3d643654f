#include "net/connection_stage.h"

#include "base/shutdown_signal.h"
#include "log/host_log.h"
#include "net/proxy_protocol.h"
#include "net/socket_address.h"
#include "net/socket_handover.h"
#include "net/tls_client_identity.h"
#include "peers/ae_title.h"

#include <dcmtk/dcmnet/dul.h>

#include <unistd.h>

#include <string>
#include <utility>

namespace host {
namespace {

using Cut = PendingHandshakes::Cut;

void dropAssociation(T_ASC_Association*& association)
{
    if (association != nullptr) {
        ASC_dropAssociation(association);
        ASC_destroyAssociation(&association);
    }
}

// Whether what arrived is no DICOM association request at all; `detail`
// then says what DCMTK made of it, when it said anything. Two kinds: bytes
// DCMTK refuses as no request (an illegal or unrecognised PDU, another
// protocol), and a few bytes DCMTK takes for a request that has neither an
// application context nor a called AE title.
bool isNoAssociationRequest(const OFCondition& cond, T_ASC_Association* association, std::string& detail)
{
    if (cond.bad()) {
        if (cond.module() != OFM_dcmnet)
            return false;
        switch (cond.code()) {
        case DULC_ILLEGALPDU:
        case DULC_ILLEGALPDULENGTH:
        case DULC_UNEXPECTEDPDU:
        case DULC_UNRECOGNIZEDPDUTYPE:
        case DULC_UNSUPPORTEDPEERPROTOCOL:
            detail = " (" + escapeForLog(cond.text()) + ")";
            return true;
        default:
            return false;
        }
    }
    T_ASC_Parameters* params = association->params;
    char applicationContext[DICOM_UI_LENGTH + 1] = "";
    ASC_getApplicationContextName(params, applicationContext, sizeof applicationContext);
    char calling[64] = "";
    char called[64] = "";
    ASC_getAPTitles(params, calling, sizeof calling, called, sizeof called, nullptr, 0);
    return applicationContext[0] == '\0' && peers::trimAeTitle(called).empty();
}

std::string whyCut(Cut cut, const PendingHandshakes& pending)
{
    switch (cut) {
    case Cut::TimedOut:
        return "no association request within " + std::to_string(pending.timeout().count()) + " s";
    case Cut::Displaced:
        return "the oldest of more than " + std::to_string(pending.limit()) +
               " connections awaiting their association request";
    case Cut::NoDescriptors:
        return "the oldest connection awaiting its association request, to make room within the open-file limit";
    case Cut::ShuttingDown:
        return "shutting down";
    case Cut::None:
        break;
    }
    return std::string();
}

} // namespace

ConnectionStage::ConnectionStage(ServeContext& context, PendingHandshakes& pending, bool secure,
                                 std::vector<AddressRange> balancers)
    : context_(context), pending_(pending), secure_(secure), balancers_(std::move(balancers))
{
}

void ConnectionStage::serve(T_ASC_Network* network, int socket, unsigned long id)
{
    const PendingHandshakes::Clock::time_point deadline = PendingHandshakes::Clock::now() + pending_.timeout();
    const std::string number = "association #" + std::to_string(id);
    std::string peer = peerAddress(socket);
    // Why the watch cut the connection, or it ran out of time itself.
    auto cutOf = [&](Cut cut, bool timedOut) {
        return cut == Cut::None && timedOut ? Cut::TimedOut : cut;
    };
    // Ends a connection before its association request is read: logged
    // before the peer sees the connection close.
    auto endEarly = [&](const std::string& why) {
        pending_.finish(id);
        logLine(number + " from " + peer + " " + why);
        close(socket);
    };

    if (!balancers_.empty()) {
        if (!inAnyRange(balancers_, peer))
            return endEarly("refused: not a balancer (--proxy-from), and every connection must come through one");
        const Result<ProxyHeader> header = readProxyHeader(socket, deadline);
        if (!header) {
            const Cut cut = cutOf(pending_.finish(id), PendingHandshakes::Clock::now() >= deadline);
            logLine(number + " from " + peer +
                    (cut != Cut::None ? " closed: " + whyCut(cut, pending_)
                                      : " failed before negotiation: " + header.status().message()));
            close(socket);
            return;
        }
        if (!header->sourceAddress.empty())
            peer = header->sourceAddress;
    }
    const std::string who = number + " from " + peer;
    if (ShutdownSignal::requested())
        return endEarly("closed: shutting down");

    T_ASC_Association* association = nullptr;
    const OFCondition cond = receiveAssociation(network, socket, secure_, &association);
    const std::string certificateRefusal = takeCertificateRefusal();
    // DCMTK's own request timeout, as long as the watch's, may fire first.
    const Cut cut = cutOf(pending_.finish(id), cond == DUL_READTIMEOUT);
    std::string detail;
    std::string ended; // the log line of a connection that ends here
    if (cut != Cut::None)
        ended = who + " closed: " + whyCut(cut, pending_);
    else if (isNoAssociationRequest(cond, association, detail))
        ended = number + ": not a DICOM association request from " + peer + detail;
    else if (cond.bad())
        ended = who + " failed before negotiation: " + escapeForLog(cond.text()) +
                (certificateRefusal.empty() ? "" : ": " + escapeForLog(certificateRefusal));
    if (!ended.empty()) {
        logLine(ended);
        dropAssociation(association);
        return;
    }
    if (secure_)
        logLine(who + ": TLS client certificate: " + escapeForLog(describeClientCertificate(association)));
    // DCMTK reads the peer's address as IPv4 only, and behind a balancer the
    // socket's peer is the balancer: the handler logs this one.
    OFStandard::strlcpy(association->params->DULparams.callingPresentationAddress, peer.c_str(),
                        sizeof association->params->DULparams.callingPresentationAddress);
    AssociationHandler(context_, association, id).run();
}

} // namespace host
