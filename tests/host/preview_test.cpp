// dicom-host preview end to end: copies of real files handed to the real
// module under a temporary storage root; the configured root, the originals
// and the temporary folder's surroundings stay as they were.
#include "dicom_objects.h"
#include "host_harness.h"

#include <gtest/gtest.h>

namespace {

std::string contentsOf(const std::vector<std::filesystem::path>& files)
{
    std::string all;
    for (const auto& file : files)
        all += file.string() + "\n" + readTextFile(file) + "\n";
    return all;
}

class PreviewTest : public ::testing::Test {
protected:
    ProcessResult runPreview(std::vector<std::string> args)
    {
        args.insert(args.begin(), {installation.executable().string(), "preview"});
        ChildOptions options;
        options.environment = {"TMPDIR=" + scratch.path().string()};
        return runToEnd(args, options);
    }

    HostInstallation installation;
    TempDir sources;
    TempDir scratch; // the preview's TMPDIR
};

TEST_F(PreviewTest, ShowsWhereEachFileWouldGoAndWhyOneIsRefusedWithoutFilingAnything)
{
    if (!toolkitBuilt())
        GTEST_SKIP() << "the toolkit component is not built";
    HostSettings settings;
    settings.filenameTemplate = "PatientID\\%SOURCE_AE_TITLE%\\%DESTINATION_AE_TITLE%\\SOPInstanceUID.dcm";
    installation.writeSettings(settings);
    // The configured root holds an earlier object, which must stay alone.
    std::filesystem::create_directories(installation.storage() / "earlier");
    writeTextFile(installation.storage() / "earlier" / "kept.dcm", "filed before\n");
    const auto storedBefore = HostInstallation::filesUnder(installation.storage());
    const std::string storedContents = contentsOf(storedBefore);

    const std::filesystem::path folder = sources.path() / "study";
    ObjectSpec first = freshObject();
    ObjectSpec second = freshObject();
    std::filesystem::create_directories(folder / "series");
    writeObject(folder / "a.dcm", first);
    writeObject(folder / "series" / "b.dcm", second);
    writeTextFile(folder / "notes.txt", "not a DICOM file\n");
    // The same object once more: its name is taken by a.dcm's.
    std::filesystem::copy_file(folder / "a.dcm", folder / "series" / "c.dcm");
    const auto originals = HostInstallation::filesUnder(folder);
    const std::string originalContents = contentsOf(originals);

    ProcessResult run = runPreview({"--calling", "MODALITY", folder.string()});

    EXPECT_EQ(run.exitStatus, 1) << run.output;
    const std::string prefix = "HOST-TEST/MODALITY/" + settings.aeTitle + "/";
    EXPECT_NE(run.output.find((folder / "a.dcm").string() + ": " + prefix + first.sopUid + ".dcm\n"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find((folder / "series" / "b.dcm").string() + ": " + prefix + second.sopUid + ".dcm\n"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find((folder / "series" / "c.dcm").string() + ": " + prefix + first.sopUid +
                              ".dcm (replaces " + (folder / "a.dcm").string() + ")"),
              std::string::npos)
        << run.output;
    // Checked as `file` and `serve` check it, before the module sees it.
    EXPECT_NE(run.output.find((folder / "notes.txt").string() +
                              ": refused: its data set cannot be read: not a DICOM file"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("would file 3, refuse 1"), std::string::npos) << run.output;

    EXPECT_EQ(HostInstallation::filesUnder(folder), originals);
    EXPECT_EQ(contentsOf(originals), originalContents);
    EXPECT_EQ(HostInstallation::filesUnder(installation.storage()), storedBefore);
    EXPECT_EQ(contentsOf(storedBefore), storedContents);
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path())) << "the temporary installation was left behind";
}

TEST_F(PreviewTest, LeavesAMissingStorageRootUncreatedAndAnswersZeroWhenEveryFileWouldBeFiled)
{
    if (!toolkitBuilt())
        GTEST_SKIP() << "the toolkit component is not built";
    installation.writeSettings(HostSettings{});
    ObjectSpec spec = freshObject();
    const std::filesystem::path file = sources.path() / "one.dcm";
    writeObject(file, spec);

    ProcessResult run = runPreview({"--called", "ARCHIVE", file.string()});

    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_NE(run.output.find(file.string() + ": " + spec.studyUid + "/" + spec.seriesUid + "/" + spec.sopUid +
                              ".dcm\n"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("would file 1, refuse 0"), std::string::npos) << run.output;
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
    EXPECT_FALSE(std::filesystem::exists(installation.storage()));
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
}

TEST_F(PreviewTest, NeverHandsOverIntoAStorageRootThatHoldsFiles)
{
    // An installation laid out like a temporary one (bin/ beside storage/)
    // whose root holds an object: named as the preview's own, it must still
    // not be used, since the preview deletes what it filed.
    installation.writeSettings(HostSettings{});
    std::filesystem::create_directories(installation.storage());
    writeTextFile(installation.storage() / "kept.dcm", "filed before\n");
    const std::filesystem::path file = sources.path() / "one.dcm";
    writeObject(file, freshObject());

    ChildOptions options;
    options.environment = {"DICOM_HOST_PREVIEW_INSTALLATION=" + installation.root().string()};
    ProcessResult run = runToEnd({installation.executable().string(), "preview", file.string()}, options);

    EXPECT_EQ(run.exitStatus, 1) << run.output;
    EXPECT_NE(run.output.find("nothing handed over"), std::string::npos) << run.output;
    EXPECT_EQ(HostInstallation::filesUnder(installation.storage()),
              std::vector<std::filesystem::path>{installation.storage() / "kept.dcm"});
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
}

TEST_F(PreviewTest, TakesTheFilesOfAServersIncomingFolderAsFileDoes)
{
    if (!toolkitBuilt())
        GTEST_SKIP() << "the toolkit component is not built";
    installation.writeSettings(HostSettings{});
    // A running server's incoming folder: its lock file and a partial file
    // are no objects, and file leaves them out too.
    const std::filesystem::path incoming = sources.path() / "incoming";
    std::filesystem::create_directories(incoming);
    writeTextFile(incoming / "dicom-host.lock", "dicom-host, pid 1 on here\n");
    writeTextFile(incoming / "7-1-0123456789abcdef.part", "half an object");
    writeObject(incoming / "7-2-0123456789abcdef.dcm", freshObject());

    ProcessResult run = runPreview({incoming.string()});

    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_NE(run.output.find("would file 1, refuse 0"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find(".part"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("dicom-host.lock"), std::string::npos) << run.output;
}

} // namespace
