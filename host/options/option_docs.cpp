/*
 * Builds the help, man-page, Markdown and settings-file texts by walking the options table in its
 * row order, so each text lists the options in the same order and changes with the table alone.
 * Shared helpers turn an option's command bits into words, append its default to its help, and cut
 * text into lines at blanks; usageRow, roff and markdown shape one option or one string for each
 * output.
 */
#include "options/option_docs.h"

#include "options/option_table.h"
#include "options/settings_file.h"

#include <cctype>
#include <string_view>
#include <vector>

namespace host {
namespace {

constexpr size_t kLineWidth = 79;
constexpr size_t kHelpColumn = 25;

// Options of file and preview only are listed apart from the rest.
bool isFilingOnly(const Option& option)
{
    // Options with no commands (help, version) are not filing-only, so they go with the general
    // options.
    return option.commands != 0 && (option.commands & ~(kFile | kPreview)) == 0;
}

// The commands `option` applies to, in words: "serve, file"; "every
// command"; with `lastJoin` " and " "file and preview".
std::string commandsOf(const Option& option, std::string_view lastJoin = ", ")
{
    // kEveryCommand is compared whole first; otherwise each bit is named in a fixed order, e.g.
    // kServe | kFile gives "serve, file", and kFile | kPreview with " and " gives "file and
    // preview".
    if (option.commands == kEveryCommand)
        return "every command";
    std::vector<std::string> names;
    for (const auto& [bit, name] : {std::pair{kServe, "serve"}, std::pair{kFile, "file"}, std::pair{kCheck, "check"},
                                    std::pair{kPreview, "preview"}, std::pair{kEvents, "events"}})
        if (option.commands & bit)
            names.emplace_back(name);
    std::string text;
    for (size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? std::string(lastJoin) : ", ") + names[i];
    return text;
}

// `option`'s help with its default, as one sentence without a final period.
std::string helpWithDefault(const Option& option)
{
    std::string text = option.help;
    // Switches get no default here, and an option whose shown default is empty gets no
    // parenthesis.
    if (!option.isSwitch() && !option.shownDefault().empty())
        text += " (default: " + option.shownDefault() + ")";
    return text;
}

std::string capitalised(std::string text)
{
    // The cast keeps toupper defined for bytes above 0x7f.
    if (!text.empty())
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

// `text` cut into lines of at most `width` characters at blanks.
std::vector<std::string> wrapped(std::string_view text, size_t width)
{
    std::vector<std::string> lines;
    std::string line;
    // Greedy: a word moves to a new line only when the current one is not empty, so a word longer
    // than width stands alone, uncut; two blanks in a row leave an empty word, which keeps both
    // blanks. Empty text gives no lines.
    while (!text.empty()) {
        const size_t blank = text.find(' ');
        const std::string_view word = text.substr(0, blank);
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + std::string(word);
        text.remove_prefix(blank == std::string_view::npos ? text.size() : blank + 1);
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

std::string usageRow(const Option& option)
{
    std::string label = "  " + option.spelling() + (option.isSwitch() ? "" : " " + option.valueName);
    std::string help = helpWithDefault(option);
    // Options under the file-and-preview heading that apply to only one of the two, such as
    // --copy, get "(file) " in front; events-only options such as --from get "(events) ".
    if ((isFilingOnly(option) && option.commands != (kFile | kPreview)) || option.commands == kEvents)
        help = "(" + commandsOf(option) + ") " + help;
    std::string text;
    // Help is wrapped to 54 columns (79 - 25). A label of 25 characters or more leaves no room for
    // a blank before column 25, so it takes a line of its own and the help starts under it;
    // continuation lines start with an empty label padded to 25.
    for (const std::string& line : wrapped(help, kLineWidth - kHelpColumn)) {
        if (label.size() + 1 > kHelpColumn) {
            text += label + "\n";
            label.clear();
        }
        label.resize(kHelpColumn, ' ');
        text += label + line + "\n";
        label.clear();
    }
    return text;
}

// roff text: '-' as a minus sign (so options can be copied), '\' escaped.
std::string roff(std::string_view text)
{
    std::string out;
    for (char c : text) {
        // "\-" is roff's minus sign and "\e" its printable backslash.
        if (c == '-')
            out += "\\-";
        else if (c == '\\')
            out += "\\e";
        else
            out += c;
    }
    return out;
}

std::string markdown(std::string_view text)
{
    std::string out;
    for (char c : text) {
        // Escapes what would break a table cell ("|") or read as HTML ("<", ">").
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '|')
            out += "\\|";
        else
            out += c;
    }
    return out;
}

} // namespace

std::string usageText()
{
    std::string text = "usage: dicom-host [options] serve\n"
                       "       dicom-host [options] file [--calling AE] [--called AE] [--copy] PATH...\n"
                       "       dicom-host [options] check\n"
                       "       dicom-host [options] preview [--calling AE] [--called AE] PATH...\n"
                       "       dicom-host [options] events [--from ID] [--to SEQUENCE] [--follow]\n"
                       "       dicom-host --version\n"
                       "\n"
                       "serve    receive DICOM objects (C-STORE, C-ECHO) and hand each to the module\n"
                       "file     hand existing files, or every file under a folder, to the module\n"
                       "check    show the configuration and the template word by word, warn about\n"
                       "         probable mistakes (exit status 1 when there is a warning)\n"
                       "preview  show where copies of the files would be filed, using a temporary\n"
                       "         storage root; nothing is filed and the files stay as they are\n"
                       "events   print the events journal of --events DIR as JSON lines\n"
                       "\n"
                       "options:\n";
    // Two passes keep the table's order within each group.
    for (const Option& option : optionTable())
        if (!isFilingOnly(option))
            text += usageRow(option);
    text += "file and preview options:\n";
    for (const Option& option : optionTable())
        if (isFilingOnly(option))
            text += usageRow(option);
    // Options left out of the settings file are listed by long name, joined with commas and a
    // final " and ".
    std::vector<std::string> commandLineOnly;
    for (const Option& option : optionTable())
        if (!option.inSettingsFile)
            commandLineOnly.push_back("--" + option.name);
    std::string others;
    for (size_t i = 0; i < commandLineOnly.size(); ++i)
        others += (i == 0 ? "" : i + 1 == commandLineOnly.size() ? " and " : ", ") + commandLineOnly[i];
    text += "\n";
    for (const std::string& line :
         wrapped("Every option but " + others + " can also be set in " + kHostSettingsFileName +
                     " beside dicom-host, one `key = value` a line, the key being the option without its dashes; "
                     "the command line wins.",
                 kLineWidth))
        text += line + "\n";
    return text;
}

std::string manPageOptions()
{
    std::string text = ".SH OPTIONS\n";
    for (const Option& option : optionTable()) {
        text += ".TP\n";
        // ".BR" alternates bold and roman, so "-v" and "--verbose" are bold around a roman ", ";
        // ".BI" sets the name bold and the value name italic.
        if (option.shortName != 0)
            text += ".BR " + roff(std::string("-") + option.shortName) + " \", \" " + roff("--" + option.name) + "\n";
        else if (option.isSwitch())
            text += ".B " + roff("--" + option.name) + "\n";
        else
            text += ".BI " + roff("--" + option.name) + " \" " + option.valueName + "\"\n";
        text += roff(capitalised(helpWithDefault(option))) + ".";
        // Options for no command, or for serve among others, carry no "For ..." sentence.
        if (option.commands != 0 && (option.commands & kServe) == 0)
            text += " For " + roff(commandsOf(option, " and ")) + ".";
        text += "\n";
    }
    text += ".PP\n"
            "In\n"
            ".I " + std::string(kHostSettingsFileName) + "\n"
            "(see\n"
            ".BR \"HOST SETTINGS FILE\" )\n"
            "these options can be set by their long names:\n";
    std::string keys;
    // The same inSettingsFile test as the usage text's closing sentence, here as a bold list of
    // keys.
    for (const Option& option : optionTable())
        if (option.inSettingsFile)
            keys += (keys.empty() ? "" : ", ") + std::string("\\fB") + roff(option.name) + "\\fR";
    text += keys + ".\n";
    return text;
}

std::string markdownOptions()
{
    std::string text = "| Option | Commands | Default | In dicom-host.conf | What it does |\n"
                       "|---|---|---|---|---|\n";
    for (const Option& option : optionTable()) {
        std::string spelled = "`" + option.spelling() + (option.isSwitch() ? "" : " " + option.valueName) + "`";
        std::string shown = option.isSwitch() ? std::string() : option.shownDefault();
        // With no default in words, the shown default is set as code; a default in words is
        // escaped as text instead.
        if (!shown.empty())
            shown = option.defaultText.empty() ? "`" + shown + "`" : markdown(shown);
        // An em dash fills any empty cell: no commands, no default, not a settings key.
        text += "| " + spelled + " | " + (option.commands == 0 ? std::string("—") : commandsOf(option)) + " | " +
                (shown.empty() ? std::string("—") : shown) + " | " +
                (option.inSettingsFile ? "`" + option.name + "`" : std::string("—")) + " | " +
                markdown(option.help) + " |\n";
    }
    return text;
}

std::string settingsFileOptions()
{
    std::string text;
    for (const Option& option : optionTable()) {
        if (!option.inSettingsFile)
            continue;
        if (!text.empty())
            text += "\n";
        // Wrapped to 77 so that the "# " prefix keeps lines within 79.
        for (const std::string& line : wrapped(capitalised(helpWithDefault(option)) + ".", kLineWidth - 2))
            text += "# " + line + "\n";
        // The key line is commented out too; switches show "no", valued options their initial
        // value or, lacking one, their value name, e.g. "#events = DIR". A blank line separates
        // entries.
        const std::string value = option.isSwitch() ? "no" : option.initial.empty() ? option.valueName : option.initial;
        text += "#" + option.name + " = " + value + "\n";
    }
    return text;
}

} // namespace host
