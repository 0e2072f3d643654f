/*
 * Sends one report on a fresh association with DcmSCU. It proposes only the commitment SOP class,
 * with this server in the SCP role, then finds the context the peer accepted, sends
 * N-EVENT-REPORT-RQ and releases. Each step that fails returns a failure naming the address.
 */
#include "commitment/report_sender.h"

#include "commitment/event_report.h"

#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/scu.h>


namespace host::commitment {
Status sendReportOnNewAssociation(const std::string& aeTitle, const std::string& requesterAeTitle,
                                  const peers::CallAddress& address, const CommitmentReport& report,
                                  std::chrono::seconds timeout)
{
    DcmSCU scu;
    scu.setAETitle(aeTitle.c_str());
    scu.setPeerAETitle(requesterAeTitle.c_str());
    scu.setPeerHostName(address.host.c_str());
    scu.setPeerPort(address.port);
    // One timeout bounds the connection, the association negotiation and each DIMSE wait.
    const Sint32 seconds = static_cast<Sint32>(timeout.count());
    scu.setConnectionTimeout(seconds);
    scu.setACSETimeout(static_cast<Uint32>(seconds));
    scu.setDIMSETimeout(static_cast<Uint32>(seconds));
    // DCMTK applies the DIMSE timeout only in nonblocking mode, so without this a silent peer
    // could hold the call forever.
    scu.setDIMSEBlockingMode(DIMSE_NONBLOCKING);
    OFList<OFString> transferSyntaxes;
    // Explicit little endian is proposed first, then implicit as a fallback.
    transferSyntaxes.push_back(UID_LittleEndianExplicitTransferSyntax);
    transferSyntaxes.push_back(UID_LittleEndianImplicitTransferSyntax);
    scu.addPresentationContext(kCommitmentSopClassUid, transferSyntaxes, ASC_SC_ROLE_SCP);

    OFCondition cond = scu.initNetwork();
    if (cond.good())
        cond = scu.negotiateAssociation();
    if (cond.bad())
        return Status::failure("cannot open an association to " + address.text() + ": " + cond.text());
    // An empty transfer syntax matches any accepted one. The accepted role may appear as SCP or as
    // SCU/SCP, so both are looked up.
    T_ASC_PresentationContextID context = scu.findPresentationContextID(kCommitmentSopClassUid, "", ASC_SC_ROLE_SCP);
    if (context == 0)
        context = scu.findPresentationContextID(kCommitmentSopClassUid, "", ASC_SC_ROLE_SCUSCP);
    if (context == 0) {
        scu.releaseAssociation();
        return Status::failure(address.text() + " did not accept storage commitment with this server as SCP");
    }
    std::unique_ptr<DcmDataset> dataSet = eventReportDataSet(report, aeTitle);
    Uint16 status = 0;
    cond = scu.sendEVENTREPORTRequest(context, kCommitmentSopInstanceUid, report.eventType(), dataSet.get(), status);
    if (cond.bad()) {
        // After a failed exchange the association is aborted rather than released, since its state
        // is unknown.
        scu.abortAssociation();
        return Status::failure("report not acknowledged by " + address.text() + ": " + cond.text());
    }
    // Released before the status is checked: the exchange is over either way, and only a Success
    // status counts as delivered.
    scu.releaseAssociation();
    if (status != STATUS_Success)
        return Status::failure(address.text() + " answered the report with status " + statusText(status));
    return Status::ok();
}

} // namespace host::commitment
