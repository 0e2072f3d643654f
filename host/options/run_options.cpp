/*
 * Merges the defaults, the settings file and the command line into one run's options, then looks
 * for options that contradict each other. Any option the command line sets loses all of its file
 * lines. The file's remaining settings are applied in file order, then the command line's in its
 * order, so the last value applied wins. Each conflict is reported against the setting that last
 * gave the offending option its value, found by scanning the same merged list.
 */
#include "options/run_options.h"

#include <set>

namespace host {
namespace {

// The setting that last gave `name` its value, or null when none did.
const OptionSetting* lastSetting(const std::vector<const OptionSetting*>& taken, std::string_view name)
{
    // Scans the whole list rather than stopping at the first match. Command-line settings sit
    // after the file's, so a command-line setting is returned whenever there is one.
    const OptionSetting* last = nullptr;
    for (const OptionSetting* setting : taken)
        if (setting->option->name == name)
            last = setting;
    return last;
}

} // namespace

RunOptions combineOptions(const CommandLine& commandLine, const HostSettingsFile& file)
{
    RunOptions run;
    run.options = defaultHostOptions();
    run.options.command = commandLine.command;
    run.options.filing.paths = commandLine.operands;

    std::set<const Option*> onCommandLine;
    for (const OptionSetting& setting : commandLine.settings)
        onCommandLine.insert(setting.option);
    std::vector<const OptionSetting*> taken;
    for (const OptionSetting& setting : file.settings)
        if (onCommandLine.count(setting.option) == 0)
            taken.push_back(&setting);
    // Command-line settings go last so that they are applied after the file's and override them.
    for (const OptionSetting& setting : commandLine.settings)
        taken.push_back(&setting);
    // The result is discarded because each value was already tried when the command line or the
    // file was read.
    for (const OptionSetting* setting : taken)
        (void)setting->option->apply(run.options, setting->value); // checked when read

    // A PROXY header is believed only from a balancer the administrator named.
    const ServeOptions& serve = run.options.serve;
    const OptionSetting* protocol = lastSetting(taken, "proxy-protocol");
    const OptionSetting* from = lastSetting(taken, "proxy-from");
    if (serve.proxyProtocol && serve.proxyFrom.empty()) {
        run.conflict = Status::failure(protocol->where() + " wants " + (protocol->file.empty() ? "--" : "") +
                                       "proxy-from with the balancers' addresses");
        run.conflictOnCommandLine = protocol->file.empty();
    } else if (!serve.proxyProtocol && !serve.proxyFrom.empty()) {
        run.conflict = Status::failure(from->where() + " applies only with " + (from->file.empty() ? "--" : "") +
                                       "proxy-protocol");
        // This counts as a usage error only when proxy-from came from the command line and
        // proxy-protocol was either never set or also set there. If the file had a part in it, it
        // is reported as a conflict, not a usage error.
        run.conflictOnCommandLine = from->file.empty() && (protocol == nullptr || protocol->file.empty());
    }

    // A sink or its secret without what it needs.
    const EventOptions& events = run.options.events;
    // Rewrites the conflict so that it names where `option` was last set and the option it depends
    // on. The message gets the "--" spelling when that setting came from the command line.
    const auto needs = [&](const char* option, const char* needed) {
        const OptionSetting* setting = lastSetting(taken, option);
        if (run.conflict && setting != nullptr) {
            run.conflict = Status::failure(setting->where() + " applies only with " +
                                           (setting->file.empty() ? "--" : "") + needed);
            run.conflictOnCommandLine = setting->file.empty();
        }
    };
    // on-event and webhook depend on the events option only for the serve command.
    if (!events.folder && run.options.command == HostCommand::Serve) {
        needs("on-event", "events");
        needs("webhook", "events");
    }
    if (events.webhookUrl.empty())
        needs("webhook-secret-file", "webhook");
    return run;
}

} // namespace host
