// dicom-host's command line: `dicom-host [options] serve`,
// `dicom-host [options] file [--calling AE] [--called AE] [--copy] PATH...`,
// `dicom-host [options] check`,
// `dicom-host [options] init --storage-root DIR [--ae-title AE] [--port N] [--template TEMPLATE]` and
// `dicom-host [options] preview [--calling AE] [--called AE] PATH...`.
// Options (options/option_table.h) may stand before or after the command
// word; "--" ends them. A valued option takes the next argument or the text
// after '='; a switch takes no value. Thread-safe: no shared state.
#ifndef HOST_OPTIONS_COMMAND_LINE_H
#define HOST_OPTIONS_COMMAND_LINE_H

#include "base/status.h"
#include "options/option_table.h"

#include <filesystem>
#include <vector>

namespace host {

struct CommandLine {
    bool helpRequested = false;    // --help: nothing else was read
    bool versionRequested = false; // --version: nothing else was read
    Status usage;                  // failed: a usage error, which says what is wrong
    HostCommand command = HostCommand::Serve;
    std::vector<std::filesystem::path> operands;
    std::vector<OptionSetting> settings; // in the order given, each value already checked
};

CommandLine parseCommandLine(int argc, const char* const* argv);

} // namespace host

#endif // HOST_OPTIONS_COMMAND_LINE_H
