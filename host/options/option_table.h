// The one table of dicom-host's options: for each its name (the long option
// without its dashes, and its key in the host settings file dicom-host.conf),
// the commands it applies to, its default, what it does, and how its value is
// taken. The command line (command_line.h), the settings file
// (settings_file.h), the usage text, the man page's and docs/host.md's lists
// of options (option_docs.h) all come from it, so an option or a default is
// written once. Immutable; thread-safe.
#ifndef HOST_OPTIONS_OPTION_TABLE_H
#define HOST_OPTIONS_OPTION_TABLE_H

#include "base/status.h"
#include "options/host_options.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// The commands an option applies to.
enum CommandSet : unsigned {
    kServe = 1,
    kFile = 2,
    kCheck = 4,
    kPreview = 8,
    kEvents = 16,
    kEveryCommand = kServe | kFile | kCheck | kPreview, // those that load the module
};

struct Option {
    std::string name;      // "max-associations"
    char shortName = 0;    // 'v' for -v; 0: none
    std::string valueName; // "N", "DIR"; empty for a switch, which is on when given
    unsigned commands = 0; // a CommandSet; 0 for --help and --version, which run no command
    bool inSettingsFile = false;
    bool takesPath = false;   // in the settings file, relative to the file's folder
    bool repeatable = false;  // each value adds to the earlier ones
    std::string initial;      // applied before anything else; empty: none
    std::string defaultText;  // the default as the docs say it; empty: `initial`, or none
    std::string help;         // what it does, starting in lower case, without a final period
    // Takes `value` (a switch: "yes" or "no") into `options`; a failure is
    // the rest of a sentence that starts with the option's name ("wants a
    // number from 1 to 1000, not '0'"). Null for --help and --version.
    Status (*apply)(HostOptions& options, const std::string& value) = nullptr;

    bool isSwitch() const { return valueName.empty(); }
    // "--max-associations", or "-v, --verbose".
    std::string spelling() const;
    // The default to show, or empty text for none.
    const std::string& shownDefault() const { return defaultText.empty() ? initial : defaultText; }
};

// One option given a value, on the command line or in a settings file.
struct OptionSetting {
    const Option* option = nullptr;
    std::string value;           // as taken: a switch's "yes" or "no", a path in a file resolved against its folder
    std::filesystem::path file;  // empty: the command line
    unsigned line = 0;           // in `file`

    // "--max-associations" on the command line, "/etc/x.conf:3: max-associations" in a file.
    std::string where() const;
};

// Every option, in the order the usage text lists them.
const std::vector<Option>& optionTable();

// The option of that long name (without dashes), or of that short letter;
// null for none.
const Option* findOption(std::string_view name);
const Option* findShortOption(char letter);

// Every option at its default.
HostOptions defaultHostOptions();

// The folders that --cert-dir and --incoming default to: beside dicom-host,
// and under the storage root.
inline constexpr const char* kCertFolderName = "certs";
inline constexpr const char* kIncomingFolderName = ".incoming";

// Where the options put the module, the certificate folder and the incoming
// folder, their defaults resolved: beside the executable in `exeDir`, under
// the storage root the module serves.
std::filesystem::path modulePathOf(const HostOptions& options, const std::filesystem::path& exeDir);
std::filesystem::path certFolderOf(const HostOptions& options, const std::filesystem::path& exeDir);
std::filesystem::path incomingFolderOf(const HostOptions& options, const std::filesystem::path& storageRoot);

// A switch's value as the settings file may write it ("yes", "no", "true",
// "false", "on", "off", "1", "0", in any letter case), normalised to "yes" or
// "no"; empty text for any other word.
std::string switchValue(std::string_view text);

} // namespace host

#endif // HOST_OPTIONS_OPTION_TABLE_H
