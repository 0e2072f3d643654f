// dicom-host check end to end: the real module and component read a settings
// file, and check prints the configuration, one line per template word and a
// warning for each probable mistake, with exit status 1 when it warns.
#include "host_harness.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// Each test writes DicomServer.ini into this installation's bin folder and then runs the
// executable's check subcommand, or serve in the last test, against it.
class CheckCommandTest : public ::testing::Test {
protected:
    // A settings file whose FILENAME_TEMPLATE line is `templateLine` (absent
    // when none), plus `extraLines`.
    void writeSettings(const std::optional<std::string>& templateLine, const std::string& extraLines = "",
                       const std::optional<std::filesystem::path>& storageRoot = std::nullopt) const
    {
        // The lines end in CRLF, as an INI file read on Windows would;
        // ShowsTheConfigurationAsTheModuleServesIt looks for this AE title CHECKTEST and port
        // 11112 in the printed configuration.
        std::string text = "[DICOM_SERVER]\r\nAE_TITLE=CHECKTEST\r\nPORT=11112\r\n";
        // The storage root falls back to the installation's storage folder;
        // WarnsAboutAStorageRootThatCannotBeCreated passes a path below a regular file instead.
        text += "STORAGE_ROOT=" + toWindowsPath(storageRoot.value_or(installation.storage()).string()) + "\r\n";
        // An empty string still writes "FILENAME_TEMPLATE=" with no value, which differs from
        // nullopt, where the key is left out; the "an empty template" row depends on that
        // difference.
        if (templateLine)
            text += "FILENAME_TEMPLATE=" + *templateLine + "\r\n";
        text += extraLines;
        // The whole file is rewritten on each call, so a row in a loop never inherits an earlier
        // row's template.
        writeTextFile(installation.bin() / "DicomServer.ini", text);
    }

    // With a peers file that names one sender, so that the checks of the
    // module's settings are all that can warn.
    ProcessResult runCheck()
    {
        // Naming a sender keeps the "no peers file" warning out of the output, so the warning
        // count a row expects comes only from the settings file.
        writeTextFile(installation.root() / "peers.conf", "[SENDER]\naddresses = 127.0.0.1\nallow = echo, store\n");
        return runToEnd({installation.executable().string(), "check", "--peers",
                         (installation.root() / "peers.conf").string()});
    }

    HostInstallation installation;
};

TEST_F(CheckCommandTest, ShowsEachWordAndWarnsAboutProbableMistakes)
{
    // 300 characters, whose instance UID the settings reader cuts off.
    std::string longTemplate = "PatientID\\";
    // Worked numbers: the start "PatientID\" is 10 characters, each "archive\" adds 8, and the
    // tail is 18; the loop stops at 10 + 34 × 8 = 282, and 282 + 18 gives exactly 300.
    while (longTemplate.size() < 300 - std::string("SOPInstanceUID.dcm").size())
        longTemplate += "archive\\";
    longTemplate += "SOPInstanceUID.dcm";
    // The cut-template row relies on this exact length, because its warning quotes 300.
    ASSERT_EQ(longTemplate.size(), 300u);
    struct Row {
        const char* name;
        // nullopt leaves FILENAME_TEMPLATE out, so the module's default template applies.
        std::optional<std::string> filenameTemplate; // none: the key is absent
        // Each line is matched as a substring anywhere in the output, not as a whole line and not
        // in order.
        std::vector<std::string> expectedLines;       // each stands in the output
        // This must equal the number of "warning: " occurrences exactly, so a warning that is not
        // expected also fails the row.
        size_t warnings;
    };
    const Row rows[] = {
        {"the default template is clean",
         std::nullopt,
         {"template                  StudyInstanceUID\\SeriesInstanceUID\\SOPInstanceUID.dcm",
          "word 1  StudyInstanceUID: keyword (0020,000D) StudyInstanceUID, VR UI, VM 1",
          "word 2  SeriesInstanceUID: keyword (0020,000E) SeriesInstanceUID, VR UI, VM 1",
          "word 3  SOPInstanceUID: keyword (0008,0018) SOPInstanceUID, VR UI, VM 1", "word 4  dcm: literal text",
          "no warnings"},
         0},
        {"placeholders and literal folders are clean",
         "archive\\%SOURCE_AE_TITLE%\\%DESTINATION_AE_TITLE%\\PatientID\\SOPInstanceUID.dcm",
         {"word 1  archive: literal text", "word 2  %SOURCE_AE_TITLE%: placeholder, the calling AE title",
          "word 3  %DESTINATION_AE_TITLE%: placeholder, the called AE title",
          "word 4  PatientID: keyword (0010,0020) PatientID, VR LO, VM 1", "no warnings"},
         0},
        {"a keyword in the wrong letter case",
         "PatientId\\StudyDate\\SOPInstanceUID.dcm",
         {"word 1  PatientId: literal text",
          "warning: 'PatientId' is literal text and stays as written, but looks like the keyword PatientID"},
         1},
        {"a keyword with UID in small letters",
         "StudyInstanceUid\\SOPInstanceUID.dcm",
         {"warning: 'StudyInstanceUid' is literal text and stays as written, but looks like the keyword "
          "StudyInstanceUID"},
         1},
        {"a misspelt keyword",
         "SeriesDescripton\\SOPInstanceUID.dcm",
         {"word 1  SeriesDescripton: literal text", "looks like the keyword SeriesDescription"},
         1},
        {"a placeholder in small letters",
         "%source_ae_title%\\SOPInstanceUID.dcm",
         {"word 1  %source_ae_title%: literal text", "warning: '%source_ae_title%' is not a placeholder"},
         1},
        {"a misspelt placeholder",
         "%SOURCE_AETITLE%\\SOPInstanceUID.dcm",
         {"warning: '%SOURCE_AETITLE%' is not a placeholder"},
         1},
        {"a keyword of several values",
         "ImageType\\SOPInstanceUID.dcm",
         {"word 1  ImageType: keyword (0008,0008) ImageType, VR CS, VM 2-n",
          "warning: 'ImageType' can hold several values (VM 2-n): each value becomes a folder level"},
         1},
        // The module cannot make text of these values: every object that has
        // the attribute is refused.
        {"a sequence keyword",
         "ReferencedImageSequence\\SOPInstanceUID.dcm",
         {"VR SQ", "warning: 'ReferencedImageSequence' is a sequence (SQ): the module cannot make text of its value, "
                   "so it refuses every object that has it (0xC000)"},
         1},
        {"a bulk data keyword",
         "PixelData\\SOPInstanceUID.dcm",
         {"warning: 'PixelData' holds bulk data (", "so it refuses every object that has it (0xC000)"},
         1},
        {"a meta header keyword",
         "FileMetaInformationVersion\\SOPInstanceUID.dcm",
         {"warning: 'FileMetaInformationVersion' holds bulk data (OB)"},
         1},
        // Literal text that makes every name one the module refuses.
        {"a parent folder",
         "..\\SOPInstanceUID.dcm",
         {"warning: the template's own text makes the module refuse every object (0xC000): with ordinary values it "
          "builds names such as '..\\_.dcm', which it refuses with \"Unsafe file name in storeReceivedFile\""},
         1},
        {"a drive", "C:\\SOPInstanceUID.dcm", {"'C:\\_.dcm', which it refuses with \"Unsafe file name"}, 1},
        {"a device", "NUL\\SOPInstanceUID.dcm", {"'NUL\\_.dcm', which it refuses with \"Unsafe file name"}, 1},
        {"a stream", "Study:x\\SOPInstanceUID.dcm", {"'Study:x\\_.dcm', which it refuses with \"Unsafe file name"}, 1},
        {"a template cut by the settings reader",
         longTemplate,
         {"warning: FILENAME_TEMPLATE is 300 characters long, but the module reads only the first 259",
          "warning: the template names no attribute that tells objects apart"},
         2},
        {"an empty template", "", {"warning: the template is empty"}, 1},
        {"delimiters only", "\\..\\", {"warning: the template is empty"}, 1},
    };
    // The rows share one installation; each one rewrites both the settings file and the peers file
    // before running check.
    for (const Row& row : rows) {
        writeSettings(row.filenameTemplate);
        ProcessResult run = runCheck();
        // check exits 0 only when it prints no warning, and 1 when it prints any.
        EXPECT_EQ(run.exitStatus, row.warnings == 0 ? 0 : 1) << row.name << "\n" << run.output;
        for (const std::string& line : row.expectedLines)
            EXPECT_NE(run.output.find(line), std::string::npos) << row.name << ": " << line << "\n" << run.output;
        EXPECT_EQ(countOccurrences(run.output, "warning: "), row.warnings) << row.name << "\n" << run.output;
    }
}

TEST_F(CheckCommandTest, ValidatesThePeersFileAndShowsTheTableAsUnderstood)
{
    // The default template adds no warning of its own, so only the peers file and the options can
    // warn here.
    writeSettings(std::nullopt);
    const std::filesystem::path file = installation.root() / "peers.conf";
    const std::string at = file.string() + ":";
    const std::string fingerprint = "sha256:5F:0A:3C:91:D2:44:7B:E8:10:6A:CF:22:95:B1:0E:7D:48:C3:66:2F:A9:01:DE:5B:73:"
                                    "8E:14:F0:C7:39:A2:6D";
    struct Row {
        const char* name;
        // With nullopt no --peers option is passed, which exercises the warning for an open
        // server.
        std::optional<std::string> peers; // the file's text; none: no --peers
        std::vector<std::string> args;
        std::vector<std::string> expectedLines; // each stands in the output
        size_t warnings;
    };
    const Row rows[] = {
        {"no peers file", std::nullopt, {},
         {"no peers file: any peer may connect, with every right",
          "warning: no peers file (--peers): any peer may store, under any AE title"},
         1},
        {"a table with every kind of address",
         "; the CT\n[CT_ROOM3]\naddresses = 127.0.0.1, 10.0.1.0/24, localhost\nallow = echo, STORE\n"
         "call = 10.0.0.7:104\n\n[MONITOR]\naddresses = any\nallow = echo\n",
         {},
         {"peers file " + file.string() + ": 2 peers; unknown calling AE titles refused", "[CT_ROOM3]  (line 2)",
          "  addresses    127.0.0.1, 10.0.1.0/24, localhost (127.0.0.1", "  allow        echo, store",
          "  call         10.0.0.7:104", "[MONITOR]  (line 7)", "  addresses    any", "no warnings"},
         0},
        {"open by the option", "[CT]\naddresses = 127.0.0.1\nallow = store\n", {"--peers-open"},
         {"unknown calling AE titles accepted with every right (open)",
          "warning: the peers file " + file.string() + " is open: any peer may store under an AE title it does not name"},
         1},
        {"a certificate the server never asks for",
         "[CT]\naddresses = 127.0.0.1\nallow = store\ncertificate = " + fingerprint + "\n",
         {},
         {"  certificate  " + fingerprint,
          "warning: " + at + "1: [CT] must present a TLS client certificate, but TLS is off: its associations are "
                              "refused"},
         1},
        {"duplicate AE title", "[CT]\naddresses = any\nallow = echo\n[CT]\naddresses = any\nallow = echo\n", {},
         {"(cannot be taken; the server would not start)", "warning: " + at + "4: AE title 'CT' has a section already"},
         1},
        {"bad range", "[CT]\naddresses = 10.0.1.5/24\nallow = echo\n", {},
         {"warning: " + at + "2: bad address range '10.0.1.5/24': bits are set after the first 24"}, 1},
        {"unknown right", "[CT]\naddresses = any\nallow = echo, fly\n", {},
         {"warning: " + at + "3: unknown right 'fly'"}, 1},
        {"unreadable certificate file", "[CT]\naddresses = any\nallow = echo\ncertificate = missing.pem\n", {},
         {"warning: " + at + "4: cannot read certificate file " + (installation.root() / "missing.pem").string()}, 1},
    };
    // check is run directly here rather than through runCheck, which would overwrite peers.conf
    // with its own one-sender table.
    for (const Row& row : rows) {
        std::vector<std::string> command = {installation.executable().string(), "check"};
        if (row.peers) {
            writeTextFile(file, *row.peers);
            command.insert(command.end(), {"--peers", file.string()});
        }
        // Extra options such as --peers-open come after --peers.
        command.insert(command.end(), row.args.begin(), row.args.end());
        ProcessResult run = runToEnd(command);
        EXPECT_EQ(run.exitStatus, row.warnings == 0 ? 0 : 1) << row.name << "\n" << run.output;
        for (const std::string& line : row.expectedLines)
            EXPECT_NE(run.output.find(line), std::string::npos) << row.name << ": " << line << "\n" << run.output;
        EXPECT_EQ(countOccurrences(run.output, "warning: "), row.warnings) << row.name << "\n" << run.output;
    }
}

TEST_F(CheckCommandTest, ShowsTheConfigurationAsTheModuleServesIt)
{
    // TLS is switched on with a subject name, but no certificate is written into the certs folder,
    // so check is expected to warn.
    writeSettings(std::nullopt, "SECURE_CONNECTION=1\r\nCERT_SUBJECT_NAME=Archive Server\r\n");
    std::filesystem::create_directories(installation.certs());

    ProcessResult run = runCheck();

    for (const std::string& line : std::vector<std::string>{
             "AE title                  CHECKTEST", "port                      11112",
          "storage root              " + installation.storage().string(), "TLS                       on",
          "mutual authentication     off", "certificate subject name  Archive Server"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    // The single warning about the missing certificate is what makes the exit status 1.
    EXPECT_EQ(run.exitStatus, 1) << run.output;
    EXPECT_NE(run.output.find("warning: TLS is on, but no certificate with subject common name 'Archive Server'"),
              std::string::npos)
        << run.output;
}

TEST_F(CheckCommandTest, WarnsAboutAStorageRootThatCannotBeCreated)
{
    // A regular file stands where a folder would have to be, so no storage root can be created
    // below it.
    writeTextFile(installation.root() / "a-file", "not a folder\n");
    const std::filesystem::path root = installation.root() / "a-file" / "storage";
    writeSettings(std::nullopt, "", root);

    ProcessResult run = runCheck();

    EXPECT_EQ(run.exitStatus, 1) << run.output;
    EXPECT_NE(run.output.find("warning: the storage root " + root.string() + " does not exist"), std::string::npos)
        << run.output;
}

TEST_F(CheckCommandTest, ServeLogsTheSameWarningsAtStartUp)
{
    HostSettings settings;
    // The template combines a keyword in the wrong letter case with a parent-folder literal, so
    // serve has two warnings to log.
    settings.filenameTemplate = "PatientId\\..\\SOPInstanceUID.dcm";
    HostServer server(installation, settings);

    EXPECT_NE(server.log().find("dicom-host: warning: 'PatientId' is literal text"), std::string::npos)
        << server.log();
    EXPECT_NE(server.log().find("dicom-host: warning: the template's own text makes the module refuse every object"),
              std::string::npos)
        << server.log();
    // The warnings do not stop the server: it starts and then shuts down with status 0.
    EXPECT_EQ(server.stop(), 0) << server.log();
}

} // namespace
