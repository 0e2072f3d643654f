// dicom-host file end to end: existing files and folders handed to the real
// module as if received, with and without --copy, the originals' safety when
// filing fails or they cannot be removed, the archive's owner and mode,
// symbolic links, a server's incoming folder, and the exit status.
#include "dicom_objects.h"
#include "host_harness.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <optional>

namespace {

// An inode flag (FS_IMMUTABLE_FL, FS_APPEND_FL) set as chattr sets it, and
// cleared again when the object goes, so that the test's folders can be
// removed. set() is false where the file system or the user's rights (root's
// CAP_LINUX_IMMUTABLE) do not allow it.
class InodeFlag {
public:
    // Only stores the path and the flag; the inode is untouched until set() is called.
    InodeFlag(std::filesystem::path path, int flag) : path_(std::move(path)), flag_(flag) {}
    // Clears the flag only when set() succeeded, so a flag this object failed to set is not
    // touched on the way out.
    ~InodeFlag()
    {
        if (set_)
            change(false);
    }
    // Copying is deleted so that only one object can clear the flag it set; a copy would clear it
    // a second time when it goes.
    InodeFlag(const InodeFlag&) = delete;
    InodeFlag& operator=(const InodeFlag&) = delete;

    // Keeps the result in set_ so that the destructor knows whether there is anything to undo.
    bool set() { return set_ = change(true); }

private:
    // Reads the inode's whole flag word with FS_IOC_GETFLAGS and writes it back with only flag_
    // added or removed, so any other flags on the inode stay as they were. Returns false if the
    // path cannot be opened or if either ioctl fails. O_RDONLY also lets a folder be opened, which
    // the append-only and immutable folder cases need.
    bool change(bool on) const
    {
        const int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool changed = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (changed) {
            // For example, if the inode already has FS_APPEND_FL and flag_ is FS_IMMUTABLE_FL,
            // turning it on leaves both set, and turning it off clears only the immutable bit.
            flags = on ? flags | flag_ : flags & ~flag_;
            changed = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        // The descriptor is closed whether or not the ioctls worked, once open has succeeded.
        close(fd);
        return changed;
    }

    std::filesystem::path path_;
    int flag_;
    bool set_ = false;
};

// A folder whose files cannot be removed: immutable for root, whose rights
// pass over permission bits, without write permission for anyone else; as
// it was again when the object goes.
class ReadOnlyFolder {
public:
    // Builds the immutable-flag helper for the folder up front, but nothing changes until set().
    // For root, the member's own destructor clears the flag after this object's destructor body
    // has run.
    explicit ReadOnlyFolder(const std::filesystem::path& folder) : folder_(folder), flag_(folder, FS_IMMUTABLE_FL) {}
    // Only a non-root run took write bits away, so only then is owner write given back. That is
    // enough for the temporary folder to be removed, though the group and other write bits stay
    // off.
    ~ReadOnlyFolder()
    {
        if (geteuid() != 0)
            std::filesystem::permissions(folder_, std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::add);
    }

    // Root's rights pass over permission bits, so for root only the immutable flag can hold the
    // files, and that flag may fail to set. For anyone else, write permission is removed for
    // owner, group and others, so entries in the folder cannot be unlinked.
    // std::filesystem::permissions throws rather than returning on failure, so this path returns
    // true.
    bool set()
    {
        if (geteuid() == 0)
            return flag_.set();
        std::filesystem::permissions(folder_, std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                                  std::filesystem::perms::others_write,
                                     std::filesystem::perm_options::remove);
        return true;
    }

private:
    std::filesystem::path folder_;
    InodeFlag flag_;
};

// The permission bits a file made by this process (and the dicom-host it
// starts) gets: what the server gives every object it files.
mode_t archiveMode()
{
    // The umask can only be read by setting it, so it is set to 0 and the old value is put
    // straight back. With a mask of 022 the result is 0666 & ~022 = 0644.
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// stat's result is ignored. On failure the zero-initialised struct is returned, so checks against
// the mode, owner or link count fail instead of reading garbage.
struct stat statOf(const std::filesystem::path& file)
{
    struct stat info {};
    stat(file.c_str(), &info);
    return info;
}

// Each test gets a fresh installation, default settings and an empty sources folder that the
// objects to be filed are written into.
class FileCommandTest : public ::testing::Test {
protected:
    // The settings are written before each test body, so every dicom-host run in the test reads
    // them.
    void SetUp() override { installation.writeSettings(settings); }

    // Puts the installation's executable in front of the arguments, so tests name only the command
    // and its options. runToEnd gives back the exit status and the output.
    ProcessResult runFile(std::vector<std::string> args)
    {
        args.insert(args.begin(), installation.executable().string());
        return runToEnd(args);
    }

    // Creates the parent folders before writing the object. The returned spec gives the study,
    // series and SOP UIDs that filedPath needs to find the filed copy.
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

// The folder is walked recursively, down to series/deeper. The text file is not DICOM and counts
// as one failure, which alone turns the exit status to 1 even though both objects are filed.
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
    // Comparing the whole listing shows that --copy neither removed, added nor renamed anything
    // under the source folder.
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

    // The calling AE title must fit the 16-character limit that the usage test checks; ARCHIVE
    // does.
    ProcessResult run = runFile({"file", "--calling", "ARCHIVE", first.string(), second.string()});

    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_NE(run.output.find("filed 2, failed 0"), std::string::npos) << run.output;
    // Without --copy the originals are handed over, so they are gone from their paths.
    EXPECT_FALSE(std::filesystem::exists(first));
    EXPECT_FALSE(std::filesystem::exists(second));
    // The incoming folder being empty shows that nothing handed over lingers there once it is
    // filed.
    EXPECT_TRUE(HostInstallation::filesUnder(installation.incoming()).empty()) << run.output;
    for (const ObjectSpec& spec : {firstSpec, secondSpec})
        EXPECT_TRUE(std::filesystem::is_regular_file(
            installation.filedPath(spec.studyUid, spec.seriesUid, spec.sopUid)))
            << spec.sopUid << "\n" << run.output;
}

// Each row runs with and without --copy, each in its own installation, so a failure from one case
// cannot leave files that the next case sees.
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
    // Five 64-character patient IDs joined by dots come to 324 characters before the UID, longer
    // than the usual 255-byte limit on one file name.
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
            // A regular file in the storage root's path means no folder can be created under it,
            // so every object's filing fails.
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

            // The incoming folder is named explicitly so the test can check afterwards that
            // nothing from the failed filings was left in it.
            std::vector<std::string> args = {place.executable().string(), "file",
                                             "--incoming", (place.root() / "incoming").string()};
            if (copy)
                args.push_back("--copy");
            args.push_back(originals.path().string());
            ProcessResult run = runToEnd(args);

            EXPECT_EQ(run.exitStatus, 1) << name << "\n" << run.output;
            EXPECT_NE(run.output.find("filed 0, failed 2"), std::string::npos) << name << "\n" << run.output;
            // Byte-for-byte comparison shows that a failed filing neither moved nor altered the
            // original, with or without --copy.
            for (size_t i = 0; i < files.size(); ++i)
                EXPECT_EQ(readTextFile(files[i]), bytes[i]) << name << ": " << files[i];
            // The count shows that no extra file, such as a partial copy, was left beside the
            // originals.
            EXPECT_EQ(HostInstallation::filesUnder(originals.path()).size(), files.size()) << name;
            EXPECT_TRUE(HostInstallation::filesUnder(place.root() / "incoming").empty()) << name;
        }
}

// Whatever the original's mode and whether it is copied or handed over, the filed object must get
// the process's default mode and owner and a link count of 1.
TEST_F(FileCommandTest, FiledObjectsGetTheArchivesOwnerAndModeNeverTheOriginals)
{
    if (!toolkitBuilt())
        GTEST_SKIP() << "the toolkit component is not built";
    struct Row {
        const char* name;
        mode_t mode;
        bool copy;
    };
    // A read-only object could never be replaced by a resend, a
    // world-writable one changed by anyone.
    const Row rows[] = {
        {"a read-only original", 0444, false},
        {"a world-writable original", 0666, false},
        {"a read-only original with --copy", 0444, true},
        {"a world-writable original with --copy", 0666, true},
    };
    for (const Row& row : rows) {
        const std::filesystem::path original = sources.path() / row.name / "object.dcm";
        const ObjectSpec spec = writeSource(original);
        const std::string bytes = readTextFile(original);
        // The mode is set after writeSource, so that writing the object is not blocked by the
        // read-only case.
        std::filesystem::permissions(original, static_cast<std::filesystem::perms>(row.mode));

        std::vector<std::string> args = {"file"};
        if (row.copy)
            args.push_back("--copy");
        args.push_back(original.string());
        ProcessResult run = runFile(args);

        EXPECT_EQ(run.exitStatus, 0) << row.name << "\n" << run.output;
        const std::filesystem::path filed = installation.filedPath(spec.studyUid, spec.seriesUid, spec.sopUid);
        EXPECT_EQ(readTextFile(filed), bytes) << row.name;
        const struct stat archived = statOf(filed);
        // Masking with 07777 drops the file-type bits and keeps the permission, setuid, setgid and
        // sticky bits.
        EXPECT_EQ(archived.st_mode & 07777, archiveMode()) << row.name;
        EXPECT_EQ(archived.st_uid, geteuid()) << row.name;
        // A hard link to the original would raise this count to 2 while the original still exists,
        // as it does with --copy.
        EXPECT_EQ(archived.st_nlink, 1u) << row.name << ": shares its inode with nothing";
        // The original should survive only with --copy; without it, it is handed over and must be
        // gone.
        EXPECT_EQ(std::filesystem::exists(original), row.copy) << row.name;
        if (row.copy) {
            EXPECT_EQ(statOf(original).st_mode & 07777, row.mode) << row.name << ": the original keeps its own mode";
        }
    }
}

TEST_F(FileCommandTest, AnOriginalThatCannotBeRemovedStaysNamedAndTheArchiveSharesNothingWithIt)
{
    if (!toolkitBuilt())
        GTEST_SKIP() << "the toolkit component is not built";
    enum class Hold { ReadOnlyFolder, AppendOnlyFolder, ImmutableOriginal };
    struct Row {
        const char* name;
        Hold hold;
        bool rewritable; // the test can change the original afterwards
    };
    // A read-only folder and an immutable original are seen before the
    // hand-over (a copy goes); an append-only folder only when the removal
    // fails (a hard link went, and the filed object then gets a copy).
    const Row rows[] = {
        {"a read-only folder", Hold::ReadOnlyFolder, true},
        {"an append-only folder", Hold::AppendOnlyFolder, true},
        {"an immutable original", Hold::ImmutableOriginal, false},
    };
    std::vector<std::string> skipped;
    for (const Row& row : rows) {
        const std::filesystem::path folder = sources.path() / row.name;
        const std::filesystem::path original = folder / "held.dcm";
        const ObjectSpec spec = writeSource(original);
        const std::string bytes = readTextFile(original);
        // Optionals build only the hold this row needs. They are destroyed at the end of each
        // iteration, including on continue, which undoes the hold so the folders can be removed.
        std::optional<ReadOnlyFolder> readOnly;
        std::optional<InodeFlag> flag;
        bool held = false;
        if (row.hold == Hold::ReadOnlyFolder)
            held = readOnly.emplace(folder).set();
        else
            held = flag.emplace(row.hold == Hold::AppendOnlyFolder ? folder : original,
                                row.hold == Hold::AppendOnlyFolder ? FS_APPEND_FL : FS_IMMUTABLE_FL)
                       .set();
        // A hold that cannot be set here skips just that row instead of failing the test.
        if (!held) {
            skipped.push_back(row.name);
            continue;
        }

        // Run without --copy, so the host has to try to remove the original and finds that it
        // cannot.
        ProcessResult run = runFile({"file", original.string()});

        // The object is filed, but the kept original alone makes the exit status 1.
        EXPECT_EQ(run.exitStatus, 1) << row.name << "\n" << run.output;
        EXPECT_NE(run.output.find(original.string() + ": filed, but the original cannot be removed ("),
                  std::string::npos)
            << row.name << "\n" << run.output;
        EXPECT_NE(run.output.find("filed 1, failed 0; 1 original(s) could not be removed and stay"), std::string::npos)
            << row.name << "\n" << run.output;
        const std::filesystem::path filed = installation.filedPath(spec.studyUid, spec.seriesUid, spec.sopUid);
        EXPECT_EQ(readTextFile(filed), bytes) << row.name;
        // Even in the append-only case, where a hard link was made first, the archive must end
        // with an inode of its own.
        EXPECT_EQ(statOf(filed).st_nlink, 1u) << row.name << ": the archive shares its inode with nothing";
        EXPECT_EQ(statOf(filed).st_mode & 07777, archiveMode()) << row.name;
        EXPECT_EQ(readTextFile(original), bytes) << row.name << ": the original stays as it was";
        if (row.rewritable) {
            // Appending to the file itself still works in a read-only or append-only folder,
            // because those holds restrict the folder, not the file. That is why only the
            // immutable original is marked not rewritable.
            std::ofstream(original, std::ios::binary | std::ios::app) << "changed";
            EXPECT_EQ(readTextFile(filed), bytes) << row.name << ": changing the original changes nothing filed";
        }
    }
    // The whole test is reported as skipped only when no row could run; rows skipped individually
    // are only printed.
    if (skipped.size() == std::size(rows))
        GTEST_SKIP() << "inode flags cannot be set here (root's CAP_LINUX_IMMUTABLE on ext4, xfs or btrfs)";
    for (const std::string& name : skipped)
        std::cout << "not run: " << name << " (inode flags cannot be set here)\n";
}

// The server is running, so its lock file sits in the incoming folder. Filing that folder must
// take only the whole .dcm object and leave both the lock and the partial .part file in place.
TEST_F(FileCommandTest, FilesTheWholeFilesOfARunningServersIncomingFolderAndNothingElse)
{
    if (!toolkitBuilt())
        GTEST_SKIP() << "the toolkit component is not built";
    // The server holds its lock file in the incoming folder and names its
    // start-up hint: `dicom-host file <incoming folder>`.
    HostServer server(installation, settings);
    const std::filesystem::path incoming = installation.incoming();
    ASSERT_TRUE(std::filesystem::is_regular_file(incoming / "dicom-host.lock"));
    // Left by an earlier run: a whole object and a partial one.
    const ObjectSpec whole = writeSource(incoming / "1-1-0123456789abcdef.dcm");
    writeTextFile(incoming / "1-2-0123456789abcdef.part", "partly received");

    ProcessResult run = runFile({"file", incoming.string()});

    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_NE(run.output.find("filed 1, failed 0"), std::string::npos) << run.output;
    EXPECT_TRUE(std::filesystem::is_regular_file(installation.filedPath(whole.studyUid, whole.seriesUid, whole.sopUid)));
    EXPECT_TRUE(std::filesystem::is_regular_file(incoming / "dicom-host.lock"));
    EXPECT_TRUE(std::filesystem::is_regular_file(incoming / "1-2-0123456789abcdef.part"));
    // An exit status of 0 shows the server was not disturbed by its incoming folder being filed
    // under it.
    EXPECT_EQ(server.stop(), 0) << server.log();
}

// Only the meta header's UID is changed. EWM_dontUpdateMeta stops DCMTK from rewriting the meta
// header from the data set when saving, which would undo the mismatch.
TEST_F(FileCommandTest, SaysWhenTheMetaHeaderNamesAnotherInstanceThanTheDataSet)
{
    if (!toolkitBuilt())
        GTEST_SKIP() << "the toolkit component is not built";
    const std::filesystem::path file = sources.path() / "mismatch.dcm";
    const ObjectSpec spec = writeSource(file);
    const std::string metaUid = freshUid();
    DcmFileFormat format;
    ASSERT_TRUE(format.loadFile(file.c_str()).good());
    ASSERT_TRUE(format.getMetaInfo()->putAndInsertString(DCM_MediaStorageSOPInstanceUID, metaUid.c_str()).good());
    ASSERT_TRUE(format.saveFile(file.c_str(), EXS_LittleEndianExplicit, EET_ExplicitLength, EGL_recalcGL,
                                EPD_noChange, 0, 0, EWM_dontUpdateMeta)
                    .good());
    // Reads the file back to confirm the mismatch survived the save before dicom-host sees it.
    ASSERT_EQ(readAttribute(file, DCM_MediaStorageSOPInstanceUID), metaUid);

    ProcessResult run = runFile({"file", file.string()});

    // The mismatch is only reported, with exit status 0; the object is filed under the data set's
    // SOP Instance UID, which is the one filedPath is given.
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_NE(run.output.find(file.string() + ": its meta header's Media Storage SOP Instance UID " + metaUid +
                              " is not its data set's SOP Instance UID " + spec.sopUid +
                              "; it is filed by the data set's"),
              std::string::npos)
        << run.output;
    EXPECT_TRUE(std::filesystem::is_regular_file(installation.filedPath(spec.studyUid, spec.seriesUid, spec.sopUid)));
}

// Only the folder holding the link is given, so the link is found by walking that folder.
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
    // symlink_status does not follow links, so this checks that the filed object is a regular file
    // and not a link to the target.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(filed))) << run.output;
    EXPECT_EQ(readTextFile(filed), bytes);
    EXPECT_EQ(readTextFile(target), bytes) << "the link's target stays";
    // A link count of 1 shows the filed object is a copy and not a hard link to the target.
    EXPECT_EQ(std::filesystem::hard_link_count(target), 1u) << "the filed object shares nothing with it";
    // symlink_status reporting nothing means the link itself was removed, not merely left
    // dangling.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link))) << "the link itself was filed";
}

// No toolkit check is needed, because nothing is filed. A missing path counts as a failed item
// with exit status 1, not as a usage error with 2.
TEST_F(FileCommandTest, CountsAMissingPathAsFailed)
{
    ProcessResult run = runFile({"file", (sources.path() / "missing.dcm").string()});

    EXPECT_EQ(run.exitStatus, 1) << run.output;
    EXPECT_NE(run.output.find("not a file or folder"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("filed 0, failed 1"), std::string::npos) << run.output;
}

// Every bad command line, for either the file or the serve command, must exit with 2 and print the
// usage line.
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
        // runFile prepends the executable, so the first row runs dicom-host with no arguments at
        // all.
        ProcessResult run = runFile(row.args);
        EXPECT_EQ(run.exitStatus, 2) << row.name << "\n" << run.output;
        EXPECT_NE(run.output.find("usage: dicom-host"), std::string::npos) << row.name;
    }
}

} // namespace
