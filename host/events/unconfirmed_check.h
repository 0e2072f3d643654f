// What the events journal asks at open about the records a crash may have
// left on disk without their objects (journal.h): which of them name an
// object that is not under the storage root as they describe it.
#ifndef HOST_EVENTS_UNCONFIRMED_CHECK_H
#define HOST_EVENTS_UNCONFIRMED_CHECK_H

#include "events/journal.h"

#include <filesystem>

namespace host::events {

// The check against `storageRoot`: an `object.stored` record is withdrawn
// when no regular file of the size it names is at its path, unless a later
// record among them names the same path (that object may have replaced the
// file since). Records of other types, and those without a path (filings
// the host did not see), are kept.
UnconfirmedCheck objectsNotOnDisk(std::filesystem::path storageRoot);

} // namespace host::events

#endif // HOST_EVENTS_UNCONFIRMED_CHECK_H
