// dicom-host: a DICOM storage server and batch filer around the module
// DicomServerIniFilePlugin. See docs/host.md.
#include "base/identity.h"
#include "commands/run_command.h"
#include "options/command_line.h"
#include "options/option_docs.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    // DCMTK disables Nagle's algorithm on accepted connections only when this
    // is set; without it every small object waits for a delayed acknowledgement.
    setenv("TCP_NODELAY", "1", 0);
    const host::CommandLine commandLine = host::parseCommandLine(argc, argv);
    if (commandLine.helpRequested) {
        std::fputs(host::usageText().c_str(), stdout);
        return 0;
    }
    if (commandLine.versionRequested) {
        std::printf("dicom-host %s (DCMTK %s)\n", host::kHostVersion, OFFIS_DCMTK_VERSION_STRING);
        return 0;
    }
    if (!commandLine.usage) {
        std::fprintf(stderr, "dicom-host: %s\n\n%s", commandLine.usage.message().c_str(), host::usageText().c_str());
        return 2;
    }
    return host::runCommand(commandLine);
}
