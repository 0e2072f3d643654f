// `dicom-host file`: hands existing files to the module as if received.
//
// Every operand is a file or a folder (every regular file under it, in name
// order). The module deletes a file it fails to move, so it is never handed a
// user's original: it gets a second name for it in the incoming folder (a
// hard link; a copy with --copy, across file systems, or for a symbolic link,
// whose target is read). Without --copy the original is removed once the
// module has moved that second name into the store and the store has been
// synced; a refusal or a failure leaves it exactly as it was. A progress bar
// is drawn when standard error is a terminal; a summary line ends the run,
// after one sync of exactly the files and folders the filing changed
// (durable_sync.h), which makes every filed object durable.
#ifndef HOST_BATCH_FILER_H
#define HOST_BATCH_FILER_H

#include "durable_sync.h"
#include "host/server_configuration.h"
#include "incoming_folder.h"

#include <filesystem>
#include <string>
#include <vector>

namespace host {

struct BatchOptions {
    std::vector<std::filesystem::path> paths;
    std::string callingAeTitle;
    std::string calledAeTitle;
    bool copy = false;                   // --copy: originals stay
    IncomingFolder* incoming = nullptr;  // where second names are made
    DurableSync* durability = nullptr;   // null: no sync (--no-sync)
};

// Answers the process exit status: 0 when every file was filed, else 1.
int runBatchFiling(IDicomServerConfiguration& configuration, const BatchOptions& options);

} // namespace host

#endif // HOST_BATCH_FILER_H
