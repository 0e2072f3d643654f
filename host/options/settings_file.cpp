/*
 * Reads and parses the host settings file into checked option settings, plus warnings and errors
 * that name the file and line. read loads the whole file into memory and hands the text to parse;
 * a missing file gives an empty result that is not marked present. parse tries each value on a
 * scratch set of options, so a bad value becomes an error and nothing is applied for real. It also
 * resolves relative paths against the file's folder.
 */
#include "options/settings_file.h"

#include "log/host_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>

namespace host {
namespace {

std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    // find_last_not_of cannot fail here, because `first` already found a character that is not a
    // blank.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

} // namespace

HostSettingsFile HostSettingsFile::read(const std::filesystem::path& path)
{
    HostSettingsFile file;
    file.path = path;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Only a missing file counts as no file; any other open failure falls through to the error
    // below.
    if (fd < 0 && errno == ENOENT)
        return file;
    std::string text;
    int error = fd < 0 ? errno : 0;
    char buffer[4096];
    // A read that returns 0 ends the loop at end of file. A read interrupted by a signal (EINTR)
    // is retried, and any other failure stops the loop with its errno.
    for (ssize_t got; error == 0 && (got = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (got > 0)
            text.append(buffer, static_cast<size_t>(got));
        else if (errno != EINTR)
            error = errno;
    }
    if (fd >= 0)
        close(fd);
    if (error != 0) {
        // The file exists but cannot be read, so it is present, with one error and no settings.
        file.present = true;
        file.errors.push_back(Status::systemFailure("cannot read " + path.string(), error).message());
        return file;
    }
    return parse(path, text);
}

HostSettingsFile HostSettingsFile::parse(const std::filesystem::path& path, std::string_view text)
{
    HostSettingsFile file;
    file.path = path;
    file.present = true;
    if (text.starts_with("\xEF\xBB\xBF")) // a UTF-8 byte-order mark
        text.remove_prefix(3);
    HostOptions checked = defaultHostOptions(); // where each value is tried
    std::map<std::string, unsigned> setOn;      // key -> the line that last set it
    unsigned number = 0;
    while (!text.empty()) {
        // Every line is counted, comments and blanks included, so the numbers match what an editor
        // shows.
        ++number;
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline takes the rest of the text. A trailing newline does not
        // add an extra empty line.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Drops the carriage return of a CRLF line ending before trimming.
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        line = trimmed(line);
        if (line.empty() || line.front() == '#' || line.front() == ';')
            continue;
        const std::string at = path.string() + ":" + std::to_string(number) + ": ";
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) {
            file.errors.push_back(at + "not a 'key = value' line: '" + escapeForLog(line) + "'");
            continue;
        }
        const std::string key(trimmed(line.substr(0, eq)));
        const Option* option = findOption(key);
        if (option == nullptr || option->apply == nullptr) {
            file.warnings.push_back(at + "unknown key '" + escapeForLog(key) + "'");
            continue;
        }
        if (!option->inSettingsFile) {
            file.warnings.push_back(at + "'" + key + "' is an option of the command line only");
            continue;
        }
        OptionSetting setting{option, std::string(trimmed(line.substr(eq + 1))), path, number};
        // A switch word that switchValue does not know stays as written, so the option's apply
        // reports it as a bad value.
        if (option->isSwitch())
            if (const std::string word = switchValue(setting.value); !word.empty())
                setting.value = word;
        // The value is checked before any relative path is resolved, so apply sees the text
        // exactly as written in the file.
        if (const Status taken = option->apply(checked, setting.value); !taken) {
            file.errors.push_back(at + key + " " + taken.message());
            continue;
        }
        if (option->takesPath && std::filesystem::path(setting.value).is_relative())
            setting.value = (path.parent_path() / setting.value).string();
        if (const auto earlier = setOn.find(key); earlier != setOn.end() && !option->repeatable)
            file.warnings.push_back(at + key + " is set again (before on line " + std::to_string(earlier->second) +
                                    "); this line wins");
        setOn[key] = number;
        file.settings.push_back(std::move(setting));
    }
    return file;
}

} // namespace host
