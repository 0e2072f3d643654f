// dicom-host file end to end: existing files and folders handed to the real
// module as if received, with and without --copy, the originals' safety when
// filing fails, symbolic links, and the exit status.
#include "dicom_objects.h"
#include "host_harness.h"

#include <dcmtk/dcmdata/dcdeftag.h>

#include <gtest/gtest.h>

namespace {

class FileCommandTest : public ::testing::Test {
protected:
    void SetUp() override { installation.writeSettings(settings); }

    ProcessResult runFile(std::vector<std::string> args)
    {
        args.insert(args.begin(), installation.executable().string());
        return runToEnd(args);
    }

    ObjectSpec writeSource(const std::filesystem::path& file)
    {
        ObjectSpec spec = freshObject();
        std::filesystem::create_directories(file.parent_path());
        writeObject(file, spec);
        return spec;
    }

    HostInstallation installation;
    HostSettings settings;
    TempDir sources;
};

TEST_F(FileCommandTest, CopyFilesEveryObjectUnderAFolderAndKeepsTheOriginals)
{
    if (!toolkitBuilt())
        GTEST_SKIP() << "the toolkit component is not built";
    const std::filesystem::path folder = sources.path() / "batch";
    ObjectSpec top = writeSource(folder / "top.dcm");
    ObjectSpec nested = writeSource(folder / "series" / "deeper" / "nested.dcm");
    writeTextFile(folder / "series" / "notes.txt", "not a DICOM file\n");
    const auto originals = HostInstallation::filesUnder(folder);

    ProcessResult run = runFile({"file", "--copy", folder.string()});

    EXPECT_EQ(run.exitStatus, 1) << run.output;
    EXPECT_NE(run.output.find("filed 2, failed 1"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("notes.txt: failed"), std::string::npos) << run.output;
    EXPECT_EQ(HostInstallation::filesUnder(folder), originals);
    for (const ObjectSpec& spec : {top, nested})
        EXPECT_TRUE(std::filesystem::is_regular_file(
            installation.filedPath(spec.studyUid, spec.seriesUid, spec.sopUid)))
            << spec.sopUid << "\n" << run.output;
}

TEST_F(FileCommandTest, FilesTheGivenFilesThemselvesWithoutCopy)
{
    if (!toolkitBuilt())
        GTEST_SKIP() << "the toolkit component is not built";
    const std::filesystem::path first = sources.path() / "first.dcm";
    const std::filesystem::path second = sources.path() / "second.dcm";
    ObjectSpec firstSpec = writeSource(first);
    ObjectSpec secondSpec = writeSource(second);

    ProcessResult run = runFile({"file", "--calling", "ARCHIVE", first.string(), second.string()});

    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_NE(run.output.find("filed 2, failed 0"), std::string::npos) << run.output;
    EXPECT_FALSE(std::filesystem::exists(first));
    EXPECT_FALSE(std::filesystem::exists(second));
    EXPECT_TRUE(HostInstallation::filesUnder(installation.incoming()).empty()) << run.output;
    for (const ObjectSpec& spec : {firstSpec, secondSpec})
        EXPECT_TRUE(std::filesystem::is_regular_file(
            installation.filedPath(spec.studyUid, spec.seriesUid, spec.sopUid)))
            << spec.sopUid << "\n" << run.output;
}

TEST_F(FileCommandTest, LeavesEveryOriginalAsItWasWhenTheModuleCannotFileIt)
{
    if (!toolkitBuilt())
        GTEST_SKIP() << "the toolkit component is not built";
    struct Row {
        const char* name;
        std::string patientId;
        std::string filenameTemplate;
        bool blockedRoot; // a regular file on the storage root's path
    };
    const std::string longId(64, 'L');
    const Row rows[] = {
        {"a '/' in a templated value", "CT HEAD/NECK", "PatientID\\SOPInstanceUID.dcm", false},
        {"a name too long for the file system", longId,
         "PatientID.PatientID.PatientID.PatientID.PatientID.SOPInstanceUID", false},
        {"a storage root that cannot be made", "P1", "", true},
    };
    for (const Row& row : rows)
        for (const bool copy : {false, true}) {
            const std::string name = std::string(row.name) + (copy ? " with --copy" : " without --copy");
            HostInstallation place;
            HostSettings rowSettings;
            rowSettings.filenameTemplate = row.filenameTemplate;
            if (row.blockedRoot) {
                writeTextFile(place.root() / "blocker", "not a folder\n");
                rowSettings.storageRoot = (place.root() / "blocker" / "storage").string();
            }
            place.writeSettings(rowSettings);
            TempDir originals;
            std::vector<std::filesystem::path> files;
            std::vector<std::string> bytes;
            for (const char* file : {"one.dcm", "two.dcm"}) {
                ObjectSpec spec = freshObject();
                spec.patientId = row.patientId;
                files.push_back(originals.path() / file);
                writeObject(files.back(), spec);
                bytes.push_back(readTextFile(files.back()));
            }

            std::vector<std::string> args = {place.executable().string(), "file",
                                             "--incoming", (place.root() / "incoming").string()};
            if (copy)
                args.push_back("--copy");
            args.push_back(originals.path().string());
            ProcessResult run = runToEnd(args);

            EXPECT_EQ(run.exitStatus, 1) << name << "\n" << run.output;
            EXPECT_NE(run.output.find("filed 0, failed 2"), std::string::npos) << name << "\n" << run.output;
            for (size_t i = 0; i < files.size(); ++i)
                EXPECT_EQ(readTextFile(files[i]), bytes[i]) << name << ": " << files[i];
            EXPECT_EQ(HostInstallation::filesUnder(originals.path()).size(), files.size()) << name;
            EXPECT_TRUE(HostInstallation::filesUnder(place.root() / "incoming").empty()) << name;
        }
}

TEST_F(FileCommandTest, FilesTheTargetOfASymbolicLinkAsARegularFile)
{
    if (!toolkitBuilt())
        GTEST_SKIP() << "the toolkit component is not built";
    const std::filesystem::path target = sources.path() / "outside" / "target.dcm";
    ObjectSpec spec = writeSource(target);
    const std::string bytes = readTextFile(target);
    const std::filesystem::path link = sources.path() / "links" / "link.dcm";
    std::filesystem::create_directories(link.parent_path());
    std::filesystem::create_symlink(target, link);

    ProcessResult run = runFile({"file", (sources.path() / "links").string()});

    EXPECT_EQ(run.exitStatus, 0) << run.output;
    const std::filesystem::path filed = installation.filedPath(spec.studyUid, spec.seriesUid, spec.sopUid);
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(filed))) << run.output;
    EXPECT_EQ(readTextFile(filed), bytes);
    EXPECT_EQ(readTextFile(target), bytes) << "the link's target stays";
    EXPECT_EQ(std::filesystem::hard_link_count(target), 1u) << "the filed object shares nothing with it";
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link))) << "the link itself was filed";
}

TEST_F(FileCommandTest, CountsAMissingPathAsFailed)
{
    ProcessResult run = runFile({"file", (sources.path() / "missing.dcm").string()});

    EXPECT_EQ(run.exitStatus, 1) << run.output;
    EXPECT_NE(run.output.find("not a file or folder"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("filed 0, failed 1"), std::string::npos) << run.output;
}

TEST_F(FileCommandTest, AnswersTwoForUsageErrors)
{
    struct Row {
        const char* name;
        std::vector<std::string> args;
    };
    const Row rows[] = {
        {"no command", {}},
        {"unknown command", {"archive"}},
        {"file without paths", {"file", "--copy"}},
        {"unknown option", {"file", "--bogus", "x.dcm"}},
        {"option without value", {"serve", "--module"}},
        {"zero associations", {"serve", "--max-associations", "0"}},
        {"zero idle timeout", {"serve", "--idle-timeout", "0"}},
        {"handshake timeout not a number", {"serve", "--handshake-timeout", "10s"}},
        {"calling AE title too long", {"file", "--calling", "SEVENTEEN-LETTERS", "x.dcm"}},
        {"bind to a host name", {"serve", "--bind", "localhost"}},
        {"PROXY headers from anyone", {"serve", "--proxy-protocol"}},
        {"balancers without PROXY headers", {"serve", "--proxy-from", "10.0.0.1"}},
        {"a balancer by host name", {"serve", "--proxy-protocol", "--proxy-from", "10.0.0.1,lb.example"}},
        {"a prefix too long", {"serve", "--proxy-protocol", "--proxy-from", "10.0.0.0/33"}},
        {"zero per peer", {"serve", "--max-per-peer", "0"}},
        {"zero grace", {"serve", "--idle-grace", "0"}},
    };
    for (const Row& row : rows) {
        ProcessResult run = runFile(row.args);
        EXPECT_EQ(run.exitStatus, 2) << row.name << "\n" << run.output;
        EXPECT_NE(run.output.find("usage: dicom-host"), std::string::npos) << row.name;
    }
}

} // namespace
