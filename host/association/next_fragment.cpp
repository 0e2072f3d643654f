#include "association/next_fragment.h"

namespace host {

OFCondition nextFragment(T_ASC_Association* association, int timeoutSeconds, DUL_PDV& fragment)
{
    if (DUL_NextPDV(&association->DULassociation, &fragment).good())
        return EC_Normal;
    // DUL_PDATAPDUARRIVED: a P-DATA PDU was read, its fragments are next.
    OFCondition cond = DUL_ReadPDVs(&association->DULassociation, nullptr, DUL_NOBLOCK, timeoutSeconds);
    if (cond.bad() && cond != DUL_PDATAPDUARRIVED)
        return cond;
    return DUL_NextPDV(&association->DULassociation, &fragment);
}

} // namespace host
