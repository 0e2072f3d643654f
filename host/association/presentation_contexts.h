// Which presentation contexts `dicom-host serve` accepts: verification and
// every storage SOP class that DCMTK knows, each in any of the uncompressed,
// deflated and compressed transfer syntaxes listed in the .cpp, when the
// calling peer has the right its service needs (peers/rights.h). Of the
// transfer syntaxes a context proposes, the first one accepted is chosen, so
// the sender's preference wins and objects are stored as sent. When storage
// commitment is on, also its Push Model SOP class, in the uncompressed
// transfer syntaxes, with this server as its SCP (a requester that proposes
// to be its SCP only is refused).
#ifndef HOST_PRESENTATION_CONTEXTS_H
#define HOST_PRESENTATION_CONTEXTS_H

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/assoc.h>

#include "peers/rights.h"

#include <string>
#include <vector>

namespace host {

struct NegotiatedContexts {
    int accepted = 0;
    int notAllowed = 0; // refused because the peer may not use their service
};

// Accepts or refuses every proposed context of `params`; a context whose
// service `rights` do not cover is refused as "abstract syntax not
// supported". The storage commitment SOP class is refused unless
// `storageCommitment`.
NegotiatedContexts negotiatePresentationContexts(T_ASC_Parameters* params, const peers::Rights& rights,
                                                 bool storageCommitment);

// The first presentation context ID that `params` proposes more than once,
// or -1. Each context is answered by its ID, so a request that repeats one
// cannot be answered unambiguously.
int repeatedPresentationContextId(T_ASC_Parameters* params);

// The transfer syntaxes accepted, in no particular order.
std::vector<std::string> acceptedTransferSyntaxUids();

} // namespace host

#endif // HOST_PRESENTATION_CONTEXTS_H
