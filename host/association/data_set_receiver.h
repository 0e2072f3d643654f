// Receives the data set of one C-STORE request into an output stream,
// fragment by fragment, on DCMTK's upper layer.
//
// DCMTK's DIMSE_receiveDataSetInFile stops at a fragment of odd length
// (which DICOM never encodes: every value has an even length) and leaves the
// rest of the message unread, so the association cannot go on and a sender
// that retries an abort sends the same object again for ever. This reads
// every fragment up to the last one whatever its length, writes them all,
// and reports the odd length instead, so the request can be answered "cannot
// understand" and the association goes on. Any other failure (the network,
// an abort or release by the peer, a timeout, a fragment of another kind or
// presentation context) ends the reading as in DCMTK.
//
// Not thread-safe per association; used on the association's thread.
#ifndef HOST_DATA_SET_RECEIVER_H
#define HOST_DATA_SET_RECEIVER_H

#include "base/status.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcostrma.h>
#include <dcmtk/dcmnet/assoc.h>

#include <cstdint>

namespace host {

struct ReceivedDataSet {
    OFCondition condition; // bad: the association cannot go on
    Status wellFormed;     // with a good condition: failed when the data set cannot be right, saying why
    std::uint64_t bytes = 0; // of the data set, as far as it was read
};

// Reads until the last data set fragment, waiting at most `timeoutSeconds`
// for each.
ReceivedDataSet receiveDataSet(T_ASC_Association* association, int timeoutSeconds, DcmOutputStream& stream);

} // namespace host

#endif // HOST_DATA_SET_RECEIVER_H
