// Runs the command of a parsed command line: takes the options from the host
// settings file and the command line, sets the process up (signals, log,
// DCMTK), loads the module and the toolkit component, and runs serve, file,
// check or preview. Call once, on the main thread.
#ifndef HOST_COMMANDS_RUN_COMMAND_H
#define HOST_COMMANDS_RUN_COMMAND_H

#include "options/command_line.h"

namespace host {

// Answers the process exit status: the command's, 1 when it could not run
// (a bad value in the host settings file among other reasons), 2 for options
// on the command line that contradict each other.
int runCommand(const CommandLine& commandLine);

} // namespace host

#endif // HOST_COMMANDS_RUN_COMMAND_H
