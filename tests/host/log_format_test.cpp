// dicom-host's log lines: a local time stamp at the start of each, left out
// when standard error is the systemd journal; and --version.
#include "host_harness.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace {

class LogFormatTest : public ::testing::Test {
protected:
    // The executable is run without HostServer here, so the default settings are written first.
    void SetUp() override { installation.writeSettings(HostSettings{}); }

    // `dicom-host file <missing>` under sh, with JOURNAL_STREAM set by
    // `journalStream` (shell text; empty: unset).
    ProcessResult runWithJournalStream(const std::string& journalStream)
    {
        // `journalStream` is shell text, so sh expands "$(stat ...)" when it runs, inside the same
        // process whose standard error is being compared.
        const std::string assignment =
            journalStream.empty() ? "unset JOURNAL_STREAM; " : "export JOURNAL_STREAM=" + journalStream + "; ";
        // The executable and the missing file are passed as "$0" and "$1" of sh -c. exec makes
        // dicom-host inherit sh's standard error.
        return runToEnd({"sh", "-c", assignment + "exec \"$0\" file \"$1\"", installation.executable().string(),
                         (installation.root() / "missing.dcm").string()});
    }

    // Keeps any line containing "dicom-host: " anywhere, so a time stamp in front of it does not
    // drop the line.
    static std::vector<std::string> logLines(const std::string& output)
    {
        std::vector<std::string> lines;
        std::istringstream in(output);
        for (std::string line; std::getline(in, line);)
            if (line.find("dicom-host: ") != std::string::npos)
                lines.push_back(line);
        return lines;
    }

    HostInstallation installation;
};

TEST_F(LogFormatTest, StartsEveryLineWithTheLocalTimeUnlessTheJournalStampsIt)
{
    // A date, "T", the time with milliseconds, and the UTC offset with a colon, followed by the
    // program's prefix.
    static const std::regex stamped(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d dicom-host: .*)");
    struct Row {
        const char* name;
        std::string journalStream;
        bool expectStamp;
    };
    // JOURNAL_STREAM holds a device and inode pair. "1:1" matches no real standard error, while
    // the third row gives standard error's own pair, as stat reports it, after following
    // /dev/stderr.
    const Row rows[] = {
        {"not under systemd", "", true},
        {"the journal is another stream", "1:1", true},
        {"standard error is the journal", "$(stat -L -c %d:%i /dev/stderr)", false},
    };
    for (const Row& row : rows) {
        ProcessResult run = runWithJournalStream(row.journalStream);
        const std::vector<std::string> lines = logLines(run.output);
        // At least three log lines, so every line must carry the stamp, not just one.
        ASSERT_GE(lines.size(), 3u) << row.name << "\n" << run.output;
        for (const std::string& line : lines) {
            if (row.expectStamp)
                EXPECT_TRUE(std::regex_match(line, stamped)) << row.name << ": " << line;
            else
                EXPECT_EQ(line.rfind("dicom-host: ", 0), 0u) << row.name << ": " << line;
        }
    }
}

TEST_F(LogFormatTest, VersionNamesDicomHostAndDcmtk)
{
    ProcessResult run = runToEnd({installation.executable().string(), "--version"});

    EXPECT_EQ(run.exitStatus, 0);
    // The whole output must be this single line, with its newline.
    EXPECT_TRUE(std::regex_match(run.output, std::regex(R"(dicom-host \d+\.\d+\.\d+ \(DCMTK \d+\.\d+\.\d+\)\n)")))
        << run.output;
}

} // namespace
