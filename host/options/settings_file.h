// The host settings file, dicom-host.conf beside the executable: options of
// dicom-host for every command it runs, so that a service needs none on its
// command line.
//
// Format: one `key = value` a line, the key the long option without its
// dashes ("max-associations = 16"), the value as the option takes it, blanks
// around both trimmed; a switch takes yes or no (true/false, on/off, 1/0).
// Empty lines and lines whose first character other than a blank is '#' or
// ';' are comments. A relative path is taken relative to the file's folder.
// A repeatable option (proxy-from) adds each line's value; any other key set
// twice takes its last line's value. The command line wins over the file.
//
// A key that is no option, or an option of the command line only, is a
// warning, and its line is left out; so is a key set twice, whose last line
// wins. A value the option does not take, a line that is no `key = value`,
// and a file that exists but cannot be read, are errors: `serve` (and file
// and preview) do not start, `check` reports them as warnings. Each names the
// file and the line. Thread-safe: no shared state.
#ifndef HOST_OPTIONS_SETTINGS_FILE_H
#define HOST_OPTIONS_SETTINGS_FILE_H

#include "options/option_table.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace host {

inline constexpr const char* kHostSettingsFileName = "dicom-host.conf";

struct HostSettingsFile {
    std::filesystem::path path;
    bool present = false;
    std::vector<OptionSetting> settings; // the lines that set an option, in file order, each value checked
    std::vector<std::string> warnings;   // "<file>:<line>: unknown key 'x'"
    std::vector<std::string> errors;     // "<file>:<line>: max-associations wants a number from 1 to 1000, not '0'"

    // Reads `path`; a missing file is an empty one.
    static HostSettingsFile read(const std::filesystem::path& path);
    // The settings `text` holds, as the file `path`.
    static HostSettingsFile parse(const std::filesystem::path& path, std::string_view text);
};

} // namespace host

#endif // HOST_OPTIONS_SETTINGS_FILE_H
