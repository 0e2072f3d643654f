// The data set of a storage commitment report (N-EVENT-REPORT-RQ): the
// Transaction UID, the Retrieve AE Title (this server's) when anything is
// committed, the Referenced SOP Sequence of what is and the Failed SOP
// Sequence of what is not, each failed item with its Failure Reason; and
// the parts of the request message. Free functions; thread-safe.
#ifndef HOST_COMMITMENT_EVENT_REPORT_H
#define HOST_COMMITMENT_EVENT_REPORT_H

#include "commitment/commitment_check.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmnet/dimse.h>

#include <memory>
#include <string>

namespace host::commitment {

std::unique_ptr<DcmDataset> eventReportDataSet(const CommitmentReport& report, const std::string& retrieveAeTitle);

// The command that carries the report as message `messageId`.
T_DIMSE_Message eventReportCommand(const CommitmentReport& report, DIC_US messageId);

} // namespace host::commitment

#endif // HOST_COMMITMENT_EVENT_REPORT_H
