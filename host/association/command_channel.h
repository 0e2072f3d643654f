// DIMSE commands in and out of an association on DCMTK's upper layer, without
// DCMTK's DIMSE layer and its data set for every command set.
//
// CommandReceiver::receive reads a command's fragments as
// DIMSE_receiveCommand does without blocking: DIMSE_NODATAAVAILABLE when
// nothing arrives within the poll timeout (a command begun is kept and goes on
// at the next call), DUL_PEERREQUESTEDRELEASE and DUL_PEERABORTEDASSOCIATION
// as the upper layer reports them, and an error condition for a data set
// fragment where a command belongs, fragments of two presentation contexts or
// of odd length, a command set larger than any real one (64 KiB), a
// presentation context that was not accepted, or a command set
// parseCommandSet refuses (command_set.h).
//
// sendStoreResponse and sendEchoResponse write the response DCMTK's
// DIMSE_sendStoreResponse and DIMSE_sendEchoResponse write, as one command
// fragment with one DUL_WritePDVs; when the peer's maximum PDU is too small
// for it in one, DCMTK's own sender splits it.
//
// Not thread-safe per association; used on the association's thread.
#ifndef HOST_ASSOCIATION_COMMAND_CHANNEL_H
#define HOST_ASSOCIATION_COMMAND_CHANNEL_H

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>

#include <cstdint>
#include <vector>

namespace host {

class CommandReceiver {
public:
    OFCondition receive(T_ASC_Association* association, int timeoutSeconds,
                        T_ASC_PresentationContextID& /*out*/ contextId, T_DIMSE_Message& /*out*/ message);

private:
    // The command being received: its bytes so far (kept from command to
    // command, so that it is allocated once per association) and its context.
    std::vector<std::uint8_t> bytes_;
    T_ASC_PresentationContextID contextId_ = 0;
    bool begun_ = false;
};

OFCondition sendStoreResponse(T_ASC_Association* association, T_ASC_PresentationContextID contextId,
                              const T_DIMSE_C_StoreRQ& request, std::uint16_t status);

OFCondition sendEchoResponse(T_ASC_Association* association, T_ASC_PresentationContextID contextId,
                             const T_DIMSE_C_EchoRQ& request, std::uint16_t status);

} // namespace host

#endif // HOST_ASSOCIATION_COMMAND_CHANNEL_H
