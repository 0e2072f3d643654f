// dicom-host's log under hostile peers: values from a peer escaped so one
// event stays one line, and local file names escaped the same way; a peer
// speaking something else than DICOM named as such, and DCMTK's own messages
// in the same form as every other line.
#include "host_harness.h"
#include "log/host_log.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <sstream>

namespace {

// Newline, tab and carriage return become backslash letters, and a backslash is doubled. NUL and
// bytes from 0x7F up become \x with two upper-case hex digits, so the two bytes of a UTF-8 "é"
// give two escapes. Printable ASCII passes unchanged, wherever it stands.
TEST(LogTest, EscapesWhereverTheCharacterStands)
{
    const struct {
        std::string_view text;
        std::string_view logged;
    } cases[] = {
        {"", ""},
        {"1.2.840.10008.5.1.4.1.1.2", "1.2.840.10008.5.1.4.1.1.2"},
        {"\nX", "\\nX"},
        {"A\nB", "A\\nB"},
        {"END\n", "END\\n"},
        {"a\\b", "a\\\\b"},
        {"tab\there\r", "tab\\there\\r"},
        {std::string_view("nul\0x", 5), "nul\\x00x"},
        {"\x7f\xc3\xa9", "\\x7F\\xC3\\xA9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host::escapeForLog(c.text), c.logged) << c.logged;
}

TEST(LogTest, ValuesFromAPeerAreEscapedSoEachEventIsOneLine)
{
    HostInstallation installation;
    HostSettings settings;
    HostServer server(installation, settings);
    const std::string port = std::to_string(server.port());

    // With no peers file, the newline in the calling AE title is accepted, and it must be logged
    // as the two characters "\n".
    runToEnd({"echoscu", "-aet", "EVIL\nFORGED", "-aec", settings.aeTitle, "127.0.0.1", port}, clientOptions());
    // An escape sequence, a tab and a carriage return, the last in the called AE title. The wrong
    // called AE title gets this association rejected, which is the line waited for below.
    runToEnd({"echoscu", "-aet", "TAB\tESC\x1b[2J", "-aec", "NOT\rHOSTTEST", "127.0.0.1", port}, clientOptions());

    ASSERT_TRUE(server.waitForLog("rejected: called AE title not recognised")) << server.log();
    const std::string log = server.log();
    EXPECT_NE(log.find(": EVIL\\nFORGED -> HOSTTEST accepted"), std::string::npos) << log;
    EXPECT_NE(log.find(": TAB\\tESC\\x1B[2J -> NOT\\rHOSTTEST rejected"), std::string::npos) << log;
    // Every message must begin with the prefix. Otherwise a peer's value would have started a line
    // of its own.
    for (const std::string& line : logMessages(log))
        EXPECT_EQ(line.rfind("dicom-host: ", 0), 0u) << "a line of its own: " << line;
    EXPECT_EQ(server.stop(), 0) << log;
}

TEST(LogTest, LocalFileNamesAreEscapedByFileAndPreview)
{
    HostInstallation installation;
    installation.writeSettings(HostSettings{});
    TempDir sources;
    // A name that would otherwise forge a time-stamped line of its own.
    const std::string forged = "2026-12-12T14:05:09.042+01:00 dicom-host: forged.dcm";
    // A newline in the file name, followed by text laid out like a stamped log line.
    const std::filesystem::path crafted = sources.path() / ("x\n" + forged);
    writeTextFile(crafted, "not a DICOM file\n");
    ChildOptions options;
    options.environment = {"TMPDIR=" + sources.path().string()};

    // Both commands log the name, and both must escape it.
    for (const char* command : {"file", "preview"}) {
        ProcessResult run = runToEnd({installation.executable().string(), command, crafted.string()}, options);

        EXPECT_NE(run.output.find("x\\n" + forged), std::string::npos) << command << "\n" << run.output;
        std::istringstream lines(run.output);
        // No output line may begin with the forged text.
        for (std::string line; std::getline(lines, line);)
            EXPECT_NE(line.rfind(forged, 0), 0u) << command << ": a forged line\n" << run.output;
    }
}

TEST(LogTest, APeerSpeakingAnotherProtocolIsNamedAsSuch)
{
    HostInstallation installation;
    HostSettings settings;
    HostServer server(installation, settings);

    // An HTTP request, and a lone newline.
    for (const std::string& request : {std::string("GET / HTTP/1.1\r\nHost: x\r\n\r\n"), std::string("\n")}) {
        const int fd = connectLoopback(server.port());
        ASSERT_EQ(send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
        // Closing the write side and reading until the server closes its end makes sure the server
        // has dealt with the request before the socket goes away.
        shutdown(fd, SHUT_WR);
        char byte;
        while (recv(fd, &byte, 1, 0) > 0) {
        }
        close(fd);
    }

    EXPECT_TRUE(server.waitForLog("not a DICOM association request from 127.0.0.1", 2)) << server.log();
    // DCMTK's own wording for a bad association request must not appear; the server names a
    // non-DICOM peer itself.
    EXPECT_EQ(countOccurrences(server.log(), "application context not supported"), 0u) << server.log();
    EXPECT_EQ(server.stop(), 0) << server.log();
}

} // namespace
