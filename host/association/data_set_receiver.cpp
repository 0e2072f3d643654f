/*
 * Pulls the fragments of one data set through nextFragment until the peer marks one as the last,
 * and appends each fragment's bytes to the caller's stream. Each fragment must be a data set
 * fragment. The first fragment's presentation context must be accepted, and it binds every later
 * fragment. A failing condition ends the reading at once. An odd length is only recorded in
 * wellFormed, and the reading goes on.
 */
#include "association/data_set_receiver.h"

#include "association/next_fragment.h"

#include <dcmtk/dcmnet/cond.h>
#include <dcmtk/dcmnet/dimse.h>

namespace host {

ReceivedDataSet receiveDataSet(T_ASC_Association* association, int timeoutSeconds, DcmOutputStream& stream)
{
    ReceivedDataSet received;
    // Zero means no fragment has been read yet. The first fragment replaces it, so the
    // accepted-context lookup runs once per data set.
    T_ASC_PresentationContextID contextId = 0;
    for (bool last = false; !last;) {
        DUL_PDV fragment{};
        received.condition = nextFragment(association, timeoutSeconds, fragment);
        if (received.condition.bad())
            return received;
        if (fragment.pdvType != DUL_DATASETPDV) {
            received.condition = DIMSE_UNEXPECTEDPDVTYPE;
            return received;
        }
        if (contextId == 0) {
            contextId = fragment.presentationContextID;
            T_ASC_PresentationContext context;
            received.condition = ASC_findAcceptedPresentationContext(association->params, contextId, &context);
            if (received.condition.bad())
                return received;
        } else if (fragment.presentationContextID != contextId) {
            received.condition = DIMSE_NOVALIDPRESENTATIONCONTEXTID;
            return received;
        }
        // Only the first odd fragment is reported. Once wellFormed has failed, later odd fragments
        // leave its message as it is, and their bytes are still counted and written.
        if (fragment.fragmentLength % 2 != 0 && received.wellFormed)
            received.wellFormed = Status::failure("its data set has an odd length (a fragment of " +
                                                  std::to_string(fragment.fragmentLength) + " bytes)");
        received.bytes += fragment.fragmentLength;
        if (fragment.fragmentLength > 0)
            stream.write(fragment.data, fragment.fragmentLength);
        last = fragment.lastPDV;
    }
    return received;
}

} // namespace host
