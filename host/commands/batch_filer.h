// `dicom-host file`: hands existing files to the module as if received.
//
// Every operand is a file or a folder (every regular file under it, in name
// order; in a server's incoming folder its lock file and partial files are
// left out). The module deletes a file it fails to move, so it is never
// handed a user's original: it gets a second name for it in the incoming
// folder. That is a hard link only when the original already has the owner,
// group and mode the server gives a received object and looks removable;
// otherwise (--copy, another file system, a symbolic link, whose target is
// read, a read-only or world-writable original, a read-only folder) a whole
// copy, made with the archive's owner and mode. Without --copy the original
// is removed once the module has moved that second name into the store and
// the store has been synced; a refusal or a failure leaves it exactly as it
// was. An original that cannot be removed stays and is named, and a filed
// hard link to it gets a copy of its own, so the archive never shares an
// inode with a file the user keeps; the run then ends with status 1. A meta
// header whose SOP Instance UID is not the data set's is logged. A progress
// bar is drawn when standard error is a terminal; a summary line ends the
// run, after one sync of exactly the files and folders the filing changed
// (durable_sync.h), which makes every filed object durable.
#ifndef HOST_BATCH_FILER_H
#define HOST_BATCH_FILER_H

#include "durable/durable_sync.h"
#include "incoming/incoming_folder.h"
#include "module/module_session.h"
#include "module/served_configuration.h"
#include "options/host_options.h"

#include <filesystem>
#include <string>
#include <vector>

namespace host {

// Files the operands of `options` under the storage root of `settings`,
// making their second names in `incoming`; `durability` null: no sync
// (--no-sync). Answers the process exit status: 0 when every file was filed
// and every original it should remove is gone, else 1.
int runBatchFiling(ModuleSession& session, const ServedConfiguration& settings,
                   const FilingOptions& options, IncomingFolder& incoming, DurableSync* durability);

} // namespace host

#endif // HOST_BATCH_FILER_H
