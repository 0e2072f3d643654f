// The host settings file end to end: dicom-host.conf beside the executable
// sets serve's options, the command line wins over it, serve does not start
// on a value it cannot take, and check names every mistake with its line.
#include "host_harness.h"

#include <gtest/gtest.h>

namespace {

// Each test uses a fresh HostInstallation and HostSettings from the fixture and writes the
// settings file at conf(), in the installation's bin folder. It then either starts a HostServer
// and reads its log, or runs the executable to the end and reads its exit status and output. The
// expected report lines are built from the same conf() path, so they name the file exactly as
// serve and check print it.
class SettingsFileTest : public ::testing::Test {
protected:
    std::filesystem::path conf() const { return installation.bin() / "dicom-host.conf"; }

    HostInstallation installation;
    HostSettings settings;
};

TEST_F(SettingsFileTest, ServeTakesItsOptionsFromTheFileAndTheCommandLineWins)
{
    writeTextFile(conf(), "# this instance\n"
                          "instance = from-file\n"
                          "max-associations = 3\n"
                          "idle-timeout = 30\n");
    HostServer server(installation, settings, {"--idle-timeout", "20"});
    // The count of 3 covers the three key lines; the line starting with # is not counted, and the
    // instance name set in the file already shows in the log prefix.
    EXPECT_NE(server.log().find("dicom-host[from-file]: host settings file " + conf().string() + " (3 setting(s))"),
              std::string::npos)
        << server.log();
    EXPECT_NE(server.log().find("(up to 3 associations at once"), std::string::npos) << server.log();
    // 20 and not the file's 30, because the --idle-timeout given to the server overrides the file.
    EXPECT_NE(server.log().find(", 20 s idle)"), std::string::npos) << server.log();
    EXPECT_EQ(server.stop(), 0) << server.log();
}

TEST_F(SettingsFileTest, ServeRefusesAValueItCannotTakeAndCheckNamesEveryMistakeWithItsLine)
{
    // Here serve is run directly rather than through HostServer, so the settings are written with
    // a free loopback port.
    installation.writeSettings(settings, freeLoopbackPort());
    writeTextFile(conf(), "max-associations = 0\n"
                          "max-asociations = 4\n");
    const std::string badValue =
        conf().string() + ":1: max-associations wants a number from 1 to 1000, not '0'";
    const std::string unknownKey = conf().string() + ":2: unknown key 'max-asociations'";

    ProcessResult serve = runToEnd({installation.executable().string(), "serve", "--bind", "127.0.0.1"});
    EXPECT_EQ(serve.exitStatus, 1) << serve.output;
    EXPECT_NE(serve.output.find("dicom-host: " + badValue + "\n"), std::string::npos) << serve.output;
    EXPECT_NE(serve.output.find("dicom-host: warning: " + unknownKey + "\n"), std::string::npos) << serve.output;
    EXPECT_EQ(serve.output.find("listening on"), std::string::npos) << serve.output;

    // check reports both mistakes as warnings and still exits with 1.
    ProcessResult check = runToEnd({installation.executable().string(), "check"});
    EXPECT_EQ(check.exitStatus, 1) << check.output;
    EXPECT_NE(check.output.find("host settings file        " + conf().string() + "\n"), std::string::npos)
        << check.output;
    EXPECT_NE(check.output.find("warning: " + badValue + "\n"), std::string::npos) << check.output;
    EXPECT_NE(check.output.find("warning: " + unknownKey + "\n"), std::string::npos) << check.output;

    // A key it does not know alone: serve starts and says so.
    writeTextFile(conf(), "max-asociations = 4\n");
    HostServer server(installation, settings);
    EXPECT_NE(server.log().find("warning: " + unknownKey.substr(0, unknownKey.find(":2:")) + ":1: unknown key"),
              std::string::npos)
        << server.log();
    EXPECT_EQ(server.stop(), 0) << server.log();
}

} // namespace
