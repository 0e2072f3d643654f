// The options of one run of dicom-host: every option's default, then what the
// host settings file sets, then the command line, which wins: an option the
// command line sets keeps none of the file's values. Thread-safe: no shared
// state.
#ifndef HOST_OPTIONS_RUN_OPTIONS_H
#define HOST_OPTIONS_RUN_OPTIONS_H

#include "base/status.h"
#include "options/command_line.h"
#include "options/settings_file.h"

namespace host {

struct RunOptions {
    HostOptions options;
    // Failed when options contradict each other (a PROXY header believed
    // from no balancer); the message names where each was set.
    Status conflict;
    bool conflictOnCommandLine = false; // the command line alone contradicts itself: a usage error
};

// The file's settings that failed to be taken (its errors) are left out.
RunOptions combineOptions(const CommandLine& commandLine, const HostSettingsFile& file);

} // namespace host

#endif // HOST_OPTIONS_RUN_OPTIONS_H
