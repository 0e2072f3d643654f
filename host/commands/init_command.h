// `dicom-host init`: writes the module's settings file (DicomServer.ini
// beside dicom-host, where the module reads it) from --ae-title, --port,
// --storage-root and --template, with TLS off, before the server first
// starts, so that it never starts on the module's built-in defaults.
//
// Each value is taken as the module will read it: the template by the
// module's own word and name rules (template_check.h; a template whose names
// the module refuses whatever the values is refused, its other warnings are
// shown), every value read back from the written file by the module's own
// settings reader and compared with what was asked (a value that the reader
// would cut, trim or unquote is refused). The file is written under a
// temporary name beside it and given its name only when whole and read back;
// an existing settings file is never replaced. The storage root is not
// created: the module creates it when it is loaded. Not thread-safe: run on
// the main thread, without the module loaded.
#ifndef HOST_INIT_COMMAND_H
#define HOST_INIT_COMMAND_H

#include "base/status.h"
#include "options/host_options.h"

#include <filesystem>

namespace host {

// Writes `settingsFile` from `options`; answers the storage root written
// (absolute, POSIX form). Fails, with nothing written, when the file exists
// or a value cannot be written as given.
Result<std::filesystem::path> writeModuleSettings(const InitOptions& options,
                                                  const std::filesystem::path& settingsFile);

// Writes the settings file beside dicom-host in `exeDir`, prints what it
// holds and how to change it; answers the exit status (0 written, 1 not).
int runInit(const InitOptions& options, const std::filesystem::path& exeDir);

} // namespace host

#endif // HOST_INIT_COMMAND_H
