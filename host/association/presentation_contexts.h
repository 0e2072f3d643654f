// Which presentation contexts `dicom-host serve` accepts: verification and
// every storage SOP class that DCMTK knows, each in any of the uncompressed,
// deflated and compressed transfer syntaxes listed in the .cpp, when the
// calling peer has the right its service needs (peers/rights.h); with
// --accept-unknown-sop-classes also any abstract syntax DCMTK does not know
// (private and newer SOP classes), for storage. Of the transfer syntaxes a
// context proposes, the first one accepted is chosen, so the sender's
// preference wins and objects are stored as sent. When storage commitment is
// on, also its Push Model SOP class, in the uncompressed transfer syntaxes,
// with this server as its SCP (a requester that proposes to be its SCP only
// is refused). Every refusal comes with its reason in words, for the log.
// Thread-safe: the tables are built once.
#ifndef HOST_PRESENTATION_CONTEXTS_H
#define HOST_PRESENTATION_CONTEXTS_H

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/assoc.h>

#include "peers/rights.h"

#include <string>
#include <vector>

namespace host {

struct ContextNegotiation {
    int accepted = 0;
    int notAllowed = 0; // refused because the peer may not use their service
    // One line per refused context: "presentation context 3,
    // CTImageStorage (1.2.840.10008.5.1.4.1.1.2), refused: ...", peer values
    // escaped.
    std::vector<std::string> refusals;
};

// What the server's options add to the contexts it always accepts.
struct ContextPolicy {
    bool acceptUnknownSopClasses = false; // storage of SOP classes DCMTK does not know
    bool storageCommitment = false;       // the storage commitment Push Model SOP class
};

// Accepts or refuses every proposed context of `params`; a context whose
// service `rights` do not cover is refused as "abstract syntax not
// supported".
ContextNegotiation negotiatePresentationContexts(T_ASC_Parameters* params, const peers::Rights& rights,
                                                 const ContextPolicy& policy);

// The first presentation context ID that `params` proposes more than once,
// or -1. Each context is answered by its ID, so a request that repeats one
// cannot be answered unambiguously.
int repeatedPresentationContextId(T_ASC_Parameters* params);

// The abstract syntaxes accepted whatever the options (verification and the
// storage SOP classes DCMTK knows), and the transfer syntaxes accepted, each
// sorted by UID.
std::vector<std::string> acceptedAbstractSyntaxUids();
std::vector<std::string> acceptedTransferSyntaxUids();

// "CTImageStorage (1.2.840.10008.5.1.4.1.1.2)" by DCMTK's name for the UID,
// or "1.2.3.4 (unknown to DCMTK)"; escaped for the log.
std::string describeUid(const std::string& uid);

} // namespace host

#endif // HOST_PRESENTATION_CONTEXTS_H
