// dicom-host init end to end: it writes the module's settings before the
// first start, the server then serves and files there, check finds nothing
// to warn about and lists what the server accepts; it never overwrites
// settings, and refuses, writing nothing, a value the module would not read
// as given.
#include "dicom_objects.h"
#include "host_harness.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

// Each test gets a fresh installation, plus a separate folder for the objects it sends.
class InitCommandTest : public ::testing::Test {
protected:
    ProcessResult runHost(std::vector<std::string> args)
    {
        // The executable path becomes argv[0].
        args.insert(args.begin(), installation.executable().string());
        return runToEnd(args);
    }

    std::filesystem::path settingsFile() const { return installation.bin() / "DicomServer.ini"; }

    HostInstallation installation;
    TempDir sources;
};

TEST_F(InitCommandTest, WritesSettingsThatTheServerServesAndNeverOverwritesThem)
{
    if (!toolkitBuilt())
        GTEST_SKIP() << "the toolkit component is not built";
    // A root whose folders do not exist yet: the module makes them.
    const std::filesystem::path root = installation.root() / "archive" / "dicom";
    // The template uses backslash separators; --port is appended for each attempt below.
    const std::vector<std::string> init = {"init", "--ae-title", "FIRSTHOUR", "--storage-root", root.string(),
                                           "--template", "PatientID\\SOPInstanceUID.dcm"};
    // The sender is a known peer (dicom-host.conf names the peers file), so
    // that serve and check have nothing to warn about.
    const std::filesystem::path peersFile = installation.root() / "peers.conf";
    writeTextFile(peersFile, "[STORESCU]\naddresses = 127.0.0.1\nallow = echo, store\n");
    writeTextFile(installation.executable().parent_path() / "dicom-host.conf", "peers = " + peersFile.string() + "\n");
    // A port found free may be taken before the server binds it: then the
    // settings are written again for another.
    std::unique_ptr<ChildProcess> server;
    std::uint16_t port = 0;
    // Stops as soon as a server is listening, or after five attempts.
    for (int attempt = 0; attempt < 5 && !server; ++attempt) {
        // init refuses to overwrite settings, so each attempt removes the previous file first;
        // remove() on a missing file returns false without throwing.
        std::filesystem::remove(settingsFile());
        port = freeLoopbackPort();
        std::vector<std::string> args = init;
        args.insert(args.end(), {"--port", std::to_string(port)});
        const ProcessResult written = runHost(args);
        ASSERT_EQ(written.exitStatus, 0) << written.output;
        EXPECT_NE(written.output.find("wrote " + settingsFile().string() + ": AE title FIRSTHOUR, port " +
                                      std::to_string(port) + ", storage root " + root.string()),
                  std::string::npos)
            << written.output;
        EXPECT_NE(written.output.find("To change a setting, edit the file"), std::string::npos) << written.output;
        server = std::make_unique<ChildProcess>(std::vector<std::string>{
            installation.executable().string(), "serve", "--bind", "127.0.0.1"});
        // Only a port collision resets the server to retry; any other start failure ends the test.
        if (!server->waitForText("listening on")) {
            if (server->output().find("Address already in use") == std::string::npos)
                FAIL() << server->output();
            server.reset();
        }
    }
    // Null only if all five attempts collided.
    ASSERT_TRUE(server);

    const ObjectSpec spec = freshObject();
    const std::filesystem::path file = sources.path() / "sample.dcm";
    writeObject(file, spec);
    EXPECT_EQ(storeFiles(port, "FIRSTHOUR", {file}).statuses, std::vector<std::string>{"Success"});
    // PatientID\SOPInstanceUID.dcm files under root as patientId/sopUid.dcm; the log prints the
    // path with '/'.
    const std::string filedAs = spec.patientId + "/" + spec.sopUid + ".dcm";
    EXPECT_TRUE(server->waitForText(": filed as " + filedAs + "\n")) << server->output();
    // Compares the data sets, not the whole files.
    EXPECT_EQ(dataSetBytes(root / filedAs), dataSetBytes(file));
    // Any "warning" in the log would mean the peer setup did not take.
    EXPECT_EQ(server->output().find("warning"), std::string::npos) << server->output();
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait(), 0);

    const ProcessResult check = runHost({"check"});
    EXPECT_EQ(check.exitStatus, 0) << check.output;
    // check pads its labels to one column. The "accepts" entry is only a prefix, since the
    // accepted classes follow it on the same line.
    const std::vector<std::string> lines = {
        "AE title                  FIRSTHOUR\n", "storage root              " + root.string() + "\n",
        "template                  PatientID\\SOPInstanceUID.dcm\n", "accepts                   C-ECHO and C-STORE of ",
        "  LittleEndianExplicit (1.2.840.10008.1.2.1)\n", "no warnings\n"};
    for (const std::string& line : lines)
        EXPECT_NE(check.output.find(line), std::string::npos) << line << "\n" << check.output;

    const std::string before = readTextFile(settingsFile());
    // A different port changes nothing: the file exists, so init must exit 1 and leave its bytes
    // as they were.
    std::vector<std::string> again = init;
    again.insert(again.end(), {"--port", "11112"});
    const ProcessResult refused = runHost(again);
    EXPECT_EQ(refused.exitStatus, 1) << refused.output;
    EXPECT_NE(refused.output.find(settingsFile().string() + " exists; init never overwrites it"), std::string::npos)
        << refused.output;
    EXPECT_EQ(readTextFile(settingsFile()), before);
}

TEST_F(InitCommandTest, RefusesAValueTheModuleWouldNotReadAsGivenAndWritesNothing)
{
    const std::string root = (installation.root() / "storage").string();
    // "folder\\" is 7 characters; 43 copies make 301, and with "SOPInstanceUID.dcm" the template
    // has 319 characters.
    std::string longTemplate;
    while (longTemplate.size() < 300)
        longTemplate += "folder\\";
    longTemplate += "SOPInstanceUID.dcm";
    struct Row {
        const char* name;
        std::vector<std::string> args;
        int exitStatus;
        std::string message;
    };
    // Each row expects the exit status it lists (1 or 2) and a message fragment; every row shares
    // one installation, because a refused init must write nothing.
    const Row rows[] = {
        {"no storage root", {}, 1, "init wants --storage-root DIR: without it the module files under its built-in "
                                   "default \\KORVEL, a folder at the file system's root"},
        {"a storage root holding a backslash", {"--storage-root", root + "\\x"}, 1, "holds a '\\'"},
        {"a template whose names the module refuses", {"--storage-root", root, "--template", "..\\x.dcm"}, 1,
         "the template's own text makes the module refuse every object"},
        {"a template with a blank the reader trims",
         {"--storage-root", root, "--template", "SOPInstanceUID.dcm "},
         1,
         "FILENAME_TEMPLATE 'SOPInstanceUID.dcm ' would be read by the module as 'SOPInstanceUID.dcm'"},
        {"a template longer than the reader keeps", {"--storage-root", root, "--template", longTemplate}, 1,
         "would be read by the module as"},
        {"an AE title in quotes", {"--storage-root", root, "--ae-title", "\"QUOTED\""}, 1,
         "AE_TITLE '\"QUOTED\"' would be read by the module as 'QUOTED'"},
        {"an AE title too long", {"--storage-root", root, "--ae-title", "SEVENTEEN-LETTERS"}, 2,
         "--ae-title wants an AE title of 1 to 16 characters"},
        {"port 0", {"--storage-root", root, "--port", "0"}, 2, "--port wants a port from 1 to 65535, not '0'"},
    };
    // A snapshot of bin; every row must leave it unchanged and must not create the storage root,
    // which the fixture never makes.
    const auto binBefore = HostInstallation::filesUnder(installation.bin());
    for (const Row& row : rows) {
        std::vector<std::string> args = {"init"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const ProcessResult run = runHost(args);
        EXPECT_EQ(run.exitStatus, row.exitStatus) << row.name << "\n" << run.output;
        EXPECT_NE(run.output.find(row.message), std::string::npos) << row.name << "\n" << run.output;
        EXPECT_EQ(HostInstallation::filesUnder(installation.bin()), binBefore) << row.name;
        EXPECT_FALSE(std::filesystem::exists(root)) << row.name;
    }
}

} // namespace
