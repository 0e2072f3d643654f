// The next presentation data value (fragment) an association's peer sent, on
// DCMTK's upper layer: from the P-DATA PDU already read, or from the next one.
// Shared by the readers of commands (command_channel.h) and data sets
// (data_set_receiver.h).
//
// Not thread-safe per association; used on the association's thread.
#ifndef HOST_ASSOCIATION_NEXT_FRAGMENT_H
#define HOST_ASSOCIATION_NEXT_FRAGMENT_H

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/assoc.h>

namespace host {

// Waits at most `timeoutSeconds` for a PDU when none is left to read from
// (DUL_ReadPDVs without blocking): DUL_READTIMEOUT when none came, the upper
// layer's condition for a release or abort by the peer or a failure.
OFCondition nextFragment(T_ASC_Association* association, int timeoutSeconds, DUL_PDV& fragment);

} // namespace host

#endif // HOST_ASSOCIATION_NEXT_FRAGMENT_H
