// dicom-host's options: the host settings file read line by line, the
// command line winning over it, and the man page, docs/host.md and the
// packaged dicom-host.conf holding exactly what the options table makes.
#include "options/command_line.h"
#include "options/option_docs.h"
#include "options/option_table.h"
#include "options/run_options.h"
#include "options/settings_file.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Only a name here: the tests hand `parse` the text directly, and the file's folder resolves
// relative values, so "incoming = spool" becomes "/etc/dicom-host/spool".
const std::filesystem::path kFile = "/etc/dicom-host/dicom-host.conf";

// `args` is taken by value, so putting the program name in front as argv[0] leaves the caller's
// list alone; `args.data()` stays valid for the whole parse call.
host::CommandLine commandLine(std::vector<const char*> args)
{
    args.insert(args.begin(), "dicom-host");
    return host::parseCommandLine(static_cast<int>(args.size()), args.data());
}

TEST(HostSettingsFile, TakesEveryOptionLineAndNamesEachMistakeWithItsLine)
{
    const host::HostSettingsFile file = host::HostSettingsFile::parse(kFile,
                                                                      "\xEF\xBB\xBF# dicom-host.conf\r\n"
                                                                      "\n"
                                                                      "  ; a comment too\n"
                                                                      "max-associations = 16\r\n"
                                                                      "max-asociations = 4\n"
                                                                      "calling = CT01\n"
                                                                      "idle-timeout=0\n"
                                                                      "no-sync = On\n"
                                                                      "handshake-timeout 5\n"
                                                                      "incoming = spool\n"
                                                                      "proxy-from = 10.0.0.5\n"
                                                                      "proxy-from = 10.0.1.0/24\n"
                                                                      "max-associations = 12\n"
                                                                      "bind =\n");
    // `parse` is given text rather than a path, so the file counts as present.
    EXPECT_TRUE(file.present);
    // Every message starts "PATH:LINE: ", for example "/etc/dicom-host/dicom-host.conf:5: unknown
    // key …".
    const std::string at = kFile.string() + ":";
    EXPECT_EQ(file.warnings, (std::vector<std::string>{at + "5: unknown key 'max-asociations'",
                                                       at + "6: 'calling' is an option of the command line only",
                                                       at + "13: max-associations is set again (before on line 4); "
                                                            "this line wins"}));
    EXPECT_EQ(file.errors,
              (std::vector<std::string>{at + "7: idle-timeout wants seconds from 1 to 86400, not '0'",
                                        at + "9: not a 'key = value' line: 'handshake-timeout 5'",
                                        at + "14: bind wants an IPv4 or IPv6 address, not ''"}));
    std::vector<std::string> taken;
    for (const host::OptionSetting& setting : file.settings)
        taken.push_back(setting.option->name + "=" + setting.value + "@" + std::to_string(setting.line));
    EXPECT_EQ(taken, (std::vector<std::string>{"max-associations=16@4", "no-sync=yes@8",
                                               "incoming=/etc/dicom-host/spool@10", "proxy-from=10.0.0.5@11",
                                               "proxy-from=10.0.1.0/24@12", "max-associations=12@13"}));
}

// A file that does not exist gives an empty result with `present` false. A path that cannot be
// read, here a folder, gives exactly one error carrying the system's reason.
TEST(HostSettingsFile, AMissingFileIsAnEmptyOneAndAnUnreadableOneAnError)
{
    TempDir scratch;
    const host::HostSettingsFile missing = host::HostSettingsFile::read(scratch.path() / "dicom-host.conf");
    EXPECT_FALSE(missing.present);
    EXPECT_TRUE(missing.settings.empty() && missing.warnings.empty() && missing.errors.empty());

    const host::HostSettingsFile folder = host::HostSettingsFile::read(scratch.path());
    ASSERT_EQ(folder.errors.size(), 1u);
    EXPECT_EQ(folder.errors[0], "cannot read " + scratch.path().string() + ": Is a directory");
}

// There are three layers: defaults, then the file, then the command line.
TEST(HostOptions, EveryOptionHasItsDefaultTheFileChangesItAndTheCommandLineWins)
{
    const host::HostOptions defaults = host::defaultHostOptions();
    EXPECT_EQ(defaults.serve.maxAssociations, 8u);
    EXPECT_EQ(defaults.serve.idleTimeout, std::chrono::seconds(60));
    EXPECT_EQ(defaults.serve.handshakeTimeout, std::chrono::seconds(10));
    EXPECT_EQ(defaults.filing.callingAeTitle, "DICOM-HOST-FILE");
    EXPECT_TRUE(defaults.sync);
    EXPECT_EQ(defaults.syncRounds, 1u);
    EXPECT_FALSE(defaults.events.folder);
    EXPECT_EQ(defaults.events.completeAfter, std::chrono::seconds(60));

    // The file changes idle-timeout to 30, but "--idle-timeout 20" before "serve" wins. The file's
    // max-associations 16 stands because the command line says nothing about it.
    const host::HostSettingsFile file = host::HostSettingsFile::parse(kFile, "max-associations = 16\n"
                                                                             "idle-timeout = 30\n"
                                                                             "proxy-protocol = yes\n"
                                                                             "proxy-from = 10.0.0.5\n"
                                                                             "instance = from-file\n"
                                                                             "sync-rounds = 3\n");
    const host::RunOptions run =
        host::combineOptions(commandLine({"--idle-timeout", "20", "serve", "--proxy-from=10.0.9.9"}), file);
    // The check passes when combining found no contradiction. The message is streamed only so that
    // a failure shows it.
    EXPECT_TRUE(run.conflict) << run.conflict.message();
    EXPECT_EQ(run.options.command, host::HostCommand::Serve);
    EXPECT_EQ(run.options.serve.maxAssociations, 16u);
    EXPECT_EQ(run.options.serve.idleTimeout, std::chrono::seconds(20));
    EXPECT_TRUE(run.options.serve.proxyProtocol);
    // A list the command line gives replaces the file's.
    ASSERT_EQ(run.options.serve.proxyFrom.size(), 1u);
    EXPECT_EQ(run.options.serve.proxyFrom[0].text(), "10.0.9.9");
    EXPECT_EQ(run.options.instanceName, "from-file");
    // max-per-peer is set by neither the file nor the command line, so 4 here is its default.
    EXPECT_EQ(run.options.serve.maxPerPeer, 4u);
    EXPECT_EQ(run.options.syncRounds, 3u);

    EXPECT_EQ(host::HostSettingsFile::parse(kFile, "sync-rounds = 9\n").errors,
              std::vector<std::string>{kFile.string() + ":1: sync-rounds wants a number from 1 to 8, not '9'"});
}

// Host names such as "localhost" are refused for http. A size with a space and a unit, such as "5
// GB", is refused for min-free. A path with '/' is refused for require-file.
TEST(HostOptions, TheHttpEndpointAndTheStoreGuardsTakeTheirValuesAndNameTheirMistakes)
{
    const host::HostSettingsFile wrong = host::HostSettingsFile::parse(kFile, "http = localhost:9464\n"
                                                                              "min-free = 5 GB\n"
                                                                              "require-file = mnt/.mounted\n");
    const std::string at = kFile.string() + ":";
    EXPECT_EQ(wrong.errors,
              (std::vector<std::string>{
                  at + "1: http wants an address and port: 'localhost:9464' is not ADDRESS:PORT (not an IPv4 "
                       "address, nor an IPv6 address in brackets)",
                  at + "2: min-free wants a size or a percentage: '5 GB' is not a size (bytes, or a number with K, "
                       "M, G or T: powers of 1024) nor a percentage of the file system (such as 5%)",
                  at + "3: require-file wants a file name: 'mnt/.mounted' is not the name of a file in the storage "
                       "root itself (no '/', not '.' or '..')"}));

    // With neither file nor command line, the HTTP endpoint is off, min-free is none and
    // require-file is empty.
    const host::HostOptions defaults = host::defaultHostOptions();
    EXPECT_FALSE(defaults.serve.http);
    EXPECT_TRUE(defaults.serve.minFree.isNone());
    EXPECT_EQ(defaults.serve.requiredFile, "");
    const host::HostSettingsFile file = host::HostSettingsFile::parse(kFile, "http = 127.0.0.1:9464\n"
                                                                             "min-free = 5%\n"
                                                                             "require-file = .mounted\n");
    const host::RunOptions run = host::combineOptions(commandLine({"serve", "--http", "[::1]:0"}), file);
    ASSERT_TRUE(run.options.serve.http);
    EXPECT_EQ(run.options.serve.http->text(), "[::1]:0");
    EXPECT_EQ(run.options.serve.minFree.text(), "5%");
    EXPECT_EQ(run.options.serve.requiredFile, ".mounted");
}

TEST(HostOptions, AContradictionNamesWhereItsOptionsWereSet)
{
    struct Row {
        const char* name;
        std::vector<const char*> args;
        std::string fileText;
        std::string conflict;
        bool onCommandLine;
    };
    const Row rows[] = {
        {"PROXY headers on the command line, from no balancer",
         {"serve", "--proxy-protocol"},
         "",
         "--proxy-protocol wants --proxy-from with the balancers' addresses",
         true},
        {"PROXY headers in the file, from no balancer",
         {"serve"},
         "proxy-protocol = yes\n",
         kFile.string() + ":1: proxy-protocol wants proxy-from with the balancers' addresses",
         false},
        {"balancers without PROXY headers",
         {"serve", "--proxy-from", "10.0.0.1"},
         "",
         "--proxy-from applies only with --proxy-protocol",
         true},
        {"balancers in the file, PROXY headers turned off there",
         {"serve"},
         "proxy-from = 10.0.0.1\nproxy-protocol = no\n",
         kFile.string() + ":1: proxy-from applies only with proxy-protocol",
         false},
        {"a webhook without an events journal",
         {"serve", "--webhook", "http://127.0.0.1:8080/"},
         "",
         "--webhook applies only with --events",
         true},
        {"a program in the file without an events journal",
         {"serve"},
         "on-event = /usr/local/bin/hook\n",
         kFile.string() + ":1: on-event applies only with events",
         false},
        {"an open peers table without a peers file",
         {"serve", "--peers-open"},
         "",
         "--peers-open applies only with --peers",
         true},
        {"a webhook secret without a webhook",
         {"serve", "--events", "/srv/events", "--webhook-secret-file", "/etc/secret"},
         "",
         "--webhook-secret-file applies only with --webhook",
         true},
    };
    for (const Row& row : rows) {
        const host::CommandLine parsed = commandLine(row.args);
        // Each row's arguments must parse, so the only thing that fails is the combination of
        // options, not the command line itself.
        ASSERT_TRUE(parsed.usage) << row.name << ": " << parsed.usage.message();
        const host::RunOptions run = host::combineOptions(parsed, host::HostSettingsFile::parse(kFile, row.fileText));
        EXPECT_EQ(run.conflict.message(), row.conflict) << row.name;
        EXPECT_EQ(run.conflictOnCommandLine, row.onCommandLine) << row.name;
    }
}

// The text between the lines holding `begin` and `end`.
std::string between(const std::string& text, const std::string& begin, const std::string& end)
{
    // The search for `end` starts at `begin`, so an end marker that sits above the begin marker is
    // not counted. If `begin` is missing, `from` is npos and that search also gives npos.
    const size_t from = text.find(begin);
    const size_t to = text.find(end, from);
    if (from == std::string::npos || to == std::string::npos)
        return "(no '" + begin + "' ... '" + end + "')";
    // The result runs from just after the begin marker's line to just before the end marker's
    // line. For "x BEGIN\na\nb\nEND" it is "a\nb\n". This is the span that `replaceBetween` in
    // option_docs_writer rewrites.
    const size_t start = text.find('\n', from) + 1;
    return text.substr(start, text.rfind('\n', to) + 1 - start);
}

TEST(OptionDocs, TheManPageTheGuideAndThePackagedSettingsListEveryOptionAsTheTableHasIt)
{
    // DSP_SOURCE_DIR names the tree whose man page, guide and packaged settings file are compared.
    const std::filesystem::path source = DSP_SOURCE_DIR;
    EXPECT_EQ(between(readTextFile(source / "packaging/dicom-host.1"), ".\\\" BEGIN options table",
                      ".\\\" END options table"),
              host::manPageOptions())
        << "packaging/dicom-host.1 should hold, between its markers:\n"
        << host::manPageOptions();
    EXPECT_EQ(between(readTextFile(source / "docs/host.md"), "<!-- BEGIN options table", "<!-- END options table"),
              host::markdownOptions())
        << "docs/host.md should hold, between its markers:\n"
        << host::markdownOptions();
    const std::string packaged = readTextFile(source / "packaging/debian/dicom-host.conf");
    const std::string options = host::settingsFileOptions();
    // The packaged file only has to end with the generated options. What the package sets above
    // them is left alone, as the writer leaves it.
    EXPECT_TRUE(packaged.size() >= options.size() && packaged.ends_with(options))
        << "packaging/debian/dicom-host.conf should end with:\n"
        << options;

    // The usage text names every option with its default (its lines joined
    // again where they were wrapped).
    std::string usage;
    // A line break becomes a space, and a space that follows a space is dropped. "(default:\n
    // 60)" therefore reads "(default: 60)" again and can be found.
    for (const char c : host::usageText())
        if (!(c == ' ' && !usage.empty() && (usage.back() == ' ' || usage.back() == '\n')))
            usage += c == '\n' ? ' ' : c;
    // Each option's spelling must appear in the usage text. Switches, and options with an empty
    // shown default, are exempt from the "(default: …)" check.
    for (const host::Option& option : host::optionTable()) {
        EXPECT_NE(usage.find(option.spelling()), std::string::npos) << option.name;
        if (!option.isSwitch() && !option.shownDefault().empty()) {
            EXPECT_NE(usage.find("(default: " + option.shownDefault() + ")"), std::string::npos) << option.name;
        }
    }
}

} // namespace
