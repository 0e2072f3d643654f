/*
 * Walks the arguments once: words not starting with '-' become the command word and then operands,
 * options are looked up in the options table and their values checked by applying them to a
 * scratch HostOptions, and the command word is judged only after the loop, so options may stand on
 * either side of it. Any usage error stops the walk and returns the result with its usage status
 * failed.
 */
#include "options/command_line.h"

#include <optional>
#include <string>

namespace host {
namespace {

CommandLine usageError(CommandLine& result, std::string message)
{
    result.usage = Status::failure(std::move(message));
    return result;
}

} // namespace

CommandLine parseCommandLine(int argc, const char* const* argv)
{
    CommandLine result;
    // Values are applied here only to check them; the caller receives the settings list, not this
    // struct.
    HostOptions checked = defaultHostOptions(); // where each value is tried
    std::optional<std::string> commandWord;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // "-" alone and empty arguments are operands, as is everything after "--".
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            if (!commandWord)
                commandWord = arg;
            else
                result.operands.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // A value after '=' belongs to valued options only: "--copy=x" is
        // no option.
        std::string name = arg;
        std::optional<std::string> value;
        // Only long options split at '='; a short one such as "-v=x" is looked up whole and
        // refused as unknown.
        if (const auto eq = arg.find('='); eq != std::string::npos && arg.starts_with("--")) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        const Option* option = nullptr;
        if (name.starts_with("--"))
            option = findOption(std::string_view(name).substr(2));
        else if (name.size() == 2)
            option = findShortOption(name[1]);
        if (option == nullptr || (option->isSwitch() && value))
            return usageError(result, "unknown option " + name);
        // --help or --version ends parsing at once, so later arguments, good or bad, are never
        // read.
        if (option->name == "help" || option->name == "version") {
            (option->name == "help" ? result.helpRequested : result.versionRequested) = true;
            return result;
        }
        if (option->isSwitch()) {
            value = "yes";
        } else if (!value) {
            if (i + 1 >= argc)
                return usageError(result, name + " wants a value");
            // The next argument is taken whatever it looks like: "--instance --verbose" sets the
            // instance name to "--verbose", which passes its check.
            value = argv[++i];
        }
        OptionSetting setting{option, *value, {}, 0};
        if (const Status taken = option->apply(checked, setting.value); !taken)
            return usageError(result, setting.where() + " " + taken.message());
        result.settings.push_back(std::move(setting));
    }

    if (!commandWord)
        return usageError(result, "no command given");
    // serve, check and events take no operands; file and preview need at least one.
    if (*commandWord == "serve" || *commandWord == "check" || *commandWord == "events") {
        result.command = *commandWord == "serve"   ? HostCommand::Serve
                         : *commandWord == "check" ? HostCommand::Check
                                                   : HostCommand::Events;
        if (!result.operands.empty())
            return usageError(result, *commandWord + " takes no operands");
    } else if (*commandWord == "file" || *commandWord == "preview") {
        result.command = *commandWord == "file" ? HostCommand::File : HostCommand::Preview;
        if (result.operands.empty())
            return usageError(result, *commandWord + " wants at least one PATH");
    } else {
        return usageError(result, "unknown command " + *commandWord);
    }
    return result;
}

} // namespace host
