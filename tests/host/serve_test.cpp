// dicom-host serve end to end: the real executable, module and toolkit
// component in a private installation, DCMTK's storescu and echoscu (and a
// DcmSCU that holds an association open) as clients on loopback.
#include "dicom_objects.h"
#include "host_harness.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/scu.h>
#include <dcmtk/oflog/oflog.h>

#include <gtest/gtest.h>

#include <iterator>
#include <memory>

#include <unistd.h>

namespace {

// Each test gets its own installation, source folder and settings. Tests that change settings do
// so before building HostServer from them.
class ServeTest : public ::testing::Test {
protected:
    std::filesystem::path writeSource(const std::string& name, const ObjectSpec& spec)
    {
        std::filesystem::path file = sources.path() / name;
        writeObject(file, spec);
        return file;
    }

    // The stored file holding `sopUid`, wherever the module put it.
    std::filesystem::path findStored(const std::string& sopUid) const
    {
        // Matches on the meta header's Media Storage SOP Instance UID, so it finds the object
        // whatever folder layout the module chose. It returns the first match in filesUnder's
        // order, or an empty path, which callers test with empty().
        for (const auto& file : HostInstallation::filesUnder(installation.storage()))
            if (readAttribute(file, DCM_MediaStorageSOPInstanceUID) == sopUid)
                return file;
        return {};
    }

    // Files still carrying ".part" in the incoming folder, that is, objects whose writing began
    // but was never finished or removed.
    std::vector<std::filesystem::path> partialFiles() const
    {
        std::vector<std::filesystem::path> partial;
        for (const auto& file : HostInstallation::filesUnder(installation.incoming()))
            if (file.extension() == ".part")
                partial.push_back(file);
        return partial;
    }

    HostInstallation installation;
    TempDir sources;
    HostSettings settings;
};

TEST_F(ServeTest, AnswersEchoAndRejectsAnotherCalledAeTitle)
{
    HostServer server(installation, settings);
    const std::string port = std::to_string(server.port());

    ProcessResult echo = runToEnd({"echoscu", "-aec", settings.aeTitle, "127.0.0.1", port}, clientOptions());
    EXPECT_EQ(echo.exitStatus, 0) << echo.output;

    // echoscu gives a non-zero exit status when the association is rejected.
    ProcessResult wrong = runToEnd({"echoscu", "-aec", "NOT-HOSTTEST", "127.0.0.1", port}, clientOptions());
    EXPECT_NE(wrong.exitStatus, 0);
    EXPECT_NE(wrong.output.find("Called AE Title Not Recognized"), std::string::npos) << wrong.output;

    // The server logs the rejection with its own wording, separate from what the client prints.
    EXPECT_TRUE(server.waitForLog("rejected: called AE title not recognised")) << server.log();
    EXPECT_EQ(server.stop(), 0) << server.log();
}

TEST_F(ServeTest, FilesEveryObjectOfOneAssociationUnderItsStudyAndSeries)
{
    if (!toolkitBuilt())
        GTEST_SKIP() << "the toolkit component is not built";
    ObjectSpec first = freshObject();
    // Same study and series as `first` with its own SOP Instance UID, so two objects share a
    // series folder while `other` gets a study of its own.
    ObjectSpec second = first;
    second.sopUid = freshUid();
    ObjectSpec other = freshObject();
    std::vector<std::filesystem::path> files = {writeSource("first.dcm", first), writeSource("second.dcm", second),
                                                writeSource("other.dcm", other)};
    HostServer server(installation, settings);

    // One storescu run sends all three over a single association, which the single " accepted "
    // line below confirms.
    StoreResult sent = storeFiles(server.port(), settings.aeTitle, files);

    EXPECT_EQ(sent.statuses, std::vector<std::string>(3, "Success")) << sent.output;
    for (const ObjectSpec& spec : {first, second, other}) {
        std::filesystem::path filed = installation.filedPath(spec.studyUid, spec.seriesUid, spec.sopUid);
        EXPECT_TRUE(std::filesystem::is_regular_file(filed)) << spec.sopUid << "\n" << server.log();
        EXPECT_EQ(readAttribute(filed, DCM_SOPInstanceUID), spec.sopUid);
        // The filed object records the caller's AE title, here storescu's default.
        EXPECT_EQ(readAttribute(filed, DCM_SourceApplicationEntityTitle), "STORESCU");
    }
    // Once filed, nothing is left in the incoming folder.
    EXPECT_TRUE(HostInstallation::objectsUnder(installation.incoming()).empty());
    EXPECT_EQ(countOccurrences(server.log(), " accepted "), 1u) << server.log();
    EXPECT_EQ(countOccurrences(server.log(), ": filed"), 3u) << server.log();
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(ServeTest, StoresEachTransferSyntaxAsReceived)
{
    struct Row {
        const char* name;
        E_TransferSyntax syntax;
        const char* uid;
        const char* proposal; // storescu's option proposing it first
    };
    const Row rows[] = {
        {"implicit little endian", EXS_LittleEndianImplicit, UID_LittleEndianImplicitTransferSyntax, "-xi"},
        {"explicit little endian", EXS_LittleEndianExplicit, UID_LittleEndianExplicitTransferSyntax, "-xe"},
        {"explicit big endian", EXS_BigEndianExplicit, UID_BigEndianExplicitTransferSyntax, "-xb"},
        {"deflated", EXS_DeflatedLittleEndianExplicit, UID_DeflatedExplicitVRLittleEndianTransferSyntax, "-xd"},
        {"RLE lossless", EXS_RLELossless, UID_RLELosslessTransferSyntax, "-xr"},
    };
    HostServer server(installation, settings);
    for (const Row& row : rows) {
        ObjectSpec spec = freshObject();
        spec.transferSyntax = row.syntax;
        std::filesystem::path source = writeSource(std::string(row.name) + ".dcm", spec);

        // The proposal option makes storescu offer the row's syntax first, so the object travels,
        // and should be stored, in the syntax it was written in.
        StoreResult sent = storeFiles(server.port(), settings.aeTitle, {source}, {row.proposal});

        EXPECT_EQ(sent.statuses, std::vector<std::string>{"Success"}) << row.name << "\n" << sent.output;
        std::filesystem::path stored = findStored(spec.sopUid);
        ASSERT_FALSE(stored.empty()) << row.name << "\n" << server.log();
        // The stored file keeps the syntax it arrived in; nothing converts it.
        EXPECT_EQ(readAttribute(stored, DCM_TransferSyntaxUID), row.uid) << row.name;
        EXPECT_EQ(readAttribute(stored, DCM_PatientID), spec.patientId) << row.name;
    }
    EXPECT_EQ(server.stop(), 0);
}

// The README's way of sending a folder: dcmsend proposes each file's own
// transfer syntax, so a study that mixes compressed and uncompressed objects
// (other writers' files: pydicom's test data) is filed object by object in
// the syntax it was sent in, where `storescu +sd +r` stops at the first
// object in a syntax it did not propose.
TEST_F(ServeTest, FilesAFolderMixingCompressedAndUncompressedObjectsSentWithDcmsend)
{
    if (!toolkitBuilt())
        GTEST_SKIP() << "the toolkit component is not built";
    struct Row {
        const char* file;
        const char* syntax;
    };
    const Row rows[] = {
        {"CT_small.dcm", UID_LittleEndianExplicitTransferSyntax},
        {"image_dfl.dcm", UID_DeflatedExplicitVRLittleEndianTransferSyntax},
        {"SC_rgb_jpeg_dcmtk.dcm", UID_JPEGProcess1TransferSyntax},
        {"JPEG-lossy.dcm", UID_JPEGProcess2_4TransferSyntax},
        {"SC_rgb_jpeg_gdcm.dcm", UID_JPEGProcess14SV1TransferSyntax},
        {"JPEG2000.dcm", UID_JPEG2000TransferSyntax},
        {"GDCMJ2K_TextGBR.dcm", UID_JPEG2000LosslessOnlyTransferSyntax},
        {"MR_small_RLE.dcm", UID_RLELosslessTransferSyntax},
    };
    // Every other file one folder down, so that only a recursive scan finds all.
    const std::filesystem::path study = sources.path() / "study";
    std::filesystem::create_directories(study / "series");
    std::vector<std::filesystem::path> files;
    for (size_t i = 0; i < std::size(rows); ++i) {
        // Odd indices (the deflated, JPEG lossy, JPEG 2000 and RLE files) go into the subfolder.
        files.push_back((i % 2 ? study / "series" : study) / rows[i].file);
        std::filesystem::copy_file(std::filesystem::path(PYDICOM_TEST_FILES) / "test_files" / rows[i].file,
                                   files.back());
    }
    HostServer server(installation, settings);

    // +sd scans the folder and +r recurses into it; dcmsend proposes each file's own syntax.
    const ProcessResult sent = runToEnd({"dcmsend", "-aec", settings.aeTitle, "+sd", "+r", "127.0.0.1",
                                         std::to_string(server.port()), study.string()},
                                        clientOptions());

    EXPECT_EQ(sent.exitStatus, 0) << sent.output;
    for (size_t i = 0; i < std::size(rows); ++i) {
        // The UID is read from the copied source, since these files come with their own UIDs.
        const std::filesystem::path stored = findStored(readAttribute(files[i], DCM_SOPInstanceUID));
        ASSERT_FALSE(stored.empty()) << rows[i].file << "\n" << sent.output << "\n" << server.log();
        EXPECT_EQ(readAttribute(stored, DCM_TransferSyntaxUID), rows[i].syntax) << rows[i].file;
    }
    EXPECT_EQ(server.stop(), 0) << server.log();
}

// The data set of a DICOM file as it lies in the file: what follows the
// preamble and the meta header, whose group length says where it ends.
std::string dataSetBytes(const std::filesystem::path& file)
{
    // Assumes the standard layout: a 128-byte preamble, "DICM", then the meta header's group
    // length element, whose 4-byte little-endian value sits at bytes 140 to 143. That value counts
    // the meta bytes after it, so with a group length of 196 the data set starts at byte 340.
    const std::string bytes = readTextFile(file);
    if (bytes.size() < 144)
        return {};
    // The "+ 0u" makes each byte unsigned int, so shifting a byte of 128 or more left by 24 stays
    // defined.
    const auto byte = [&](size_t at) { return static_cast<unsigned char>(bytes[at]) + 0u; };
    const size_t groupLength = byte(140) | byte(141) << 8 | byte(142) << 16 | byte(143) << 24;
    // A group length pointing past the end gives an empty string rather than a throw from substr.
    return 144 + groupLength <= bytes.size() ? bytes.substr(144 + groupLength) : std::string();
}

TEST_F(ServeTest, FilesTheDataSetByteForByteWhetherKeptInMemoryOrWrittenAsItArrives)
{
    if (!toolkitBuilt())
        GTEST_SKIP() << "the toolkit component is not built";
    struct Row {
        const char* name;
        unsigned short rows;
    };
    // 512 bytes of pixel data, and 1 MB: past the 256 KB an object may take
    // in memory while it arrives.
    const Row rows[] = {{"small", 16}, {"large", 32768}};
    HostServer server(installation, settings);
    for (const Row& row : rows) {
        ObjectSpec spec = freshObject();
        spec.rows = row.rows;
        const std::filesystem::path source = writeSource(std::string(row.name) + ".dcm", spec);

        // Explicit little endian is proposed first to match the source, without which the stored
        // bytes could not equal the source's.
        StoreResult sent = storeFiles(server.port(), settings.aeTitle, {source}, {"-xe"});

        EXPECT_EQ(sent.statuses, std::vector<std::string>{"Success"}) << row.name << "\n" << sent.output;
        const std::filesystem::path stored = findStored(spec.sopUid);
        ASSERT_FALSE(stored.empty()) << row.name << "\n" << server.log();
        const std::string sourceDataSet = dataSetBytes(source);
        // The data set must be longer than its pixel data (rows × 32 bytes), which shows the whole
        // data set was extracted.
        EXPECT_GT(sourceDataSet.size(), row.rows * 32u) << row.name;
        // Compared with == inside EXPECT_TRUE, so a failure does not print a megabyte of bytes.
        EXPECT_TRUE(dataSetBytes(stored) == sourceDataSet) << row.name;
    }
    // Neither path may leave a ".part" file behind.
    EXPECT_TRUE(partialFiles().empty());
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(ServeTest, ServesSeveralAssociationsAtOnce)
{
    constexpr int kClients = 4;
    constexpr int kObjectsEach = 5;
    std::vector<std::vector<std::filesystem::path>> batches(kClients);
    // Twenty UIDs in all (4 clients × 5 objects), each checked in storage below.
    std::vector<std::string> sopUids;
    for (int c = 0; c < kClients; ++c)
        for (int i = 0; i < kObjectsEach; ++i) {
            ObjectSpec spec = freshObject();
            sopUids.push_back(spec.sopUid);
            batches[c].push_back(writeSource(std::to_string(c) + "-" + std::to_string(i) + ".dcm", spec));
        }
    HostServer server(installation, settings);

    std::vector<std::unique_ptr<ChildProcess>> clients;
    // All four clients are started before any is waited for, so their associations overlap.
    for (const auto& batch : batches)
        clients.push_back(
            std::make_unique<ChildProcess>(storescuCommand(server.port(), settings.aeTitle, batch), clientOptions()));
    for (auto& client : clients) {
        EXPECT_EQ(client->wait(), 0) << client->output();
        EXPECT_EQ(storeStatuses(client->output()), std::vector<std::string>(kObjectsEach, "Success"))
            << client->output();
    }

    for (const auto& sopUid : sopUids)
        EXPECT_FALSE(findStored(sopUid).empty()) << sopUid;
    // One " accepted " line per client shows four separate associations.
    EXPECT_EQ(countOccurrences(server.log(), " accepted "), static_cast<size_t>(kClients)) << server.log();
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(ServeTest, RejectsAnAssociationBeyondTheLimitUntilOneEnds)
{
    HostServer server(installation, settings, {"--max-associations", "1", "-v"});
    const std::vector<std::string> echo = {"echoscu", "-aec", settings.aeTitle, "127.0.0.1",
                                           std::to_string(server.port())};

    // Keeps DcmSCU's own logging to warnings so it does not flood the test's output.
    OFLog::configure(OFLogger::WARN_LOG_LEVEL);
    DcmSCU holder;
    holder.setPeerHostName("127.0.0.1");
    holder.setPeerPort(server.port());
    holder.setPeerAETitle(settings.aeTitle.c_str());
    holder.setAETitle("HOLDER");
    OFList<OFString> syntaxes;
    syntaxes.push_back(UID_LittleEndianExplicitTransferSyntax);
    // A Verification context is enough to hold an association open and answer ECHO.
    holder.addPresentationContext(UID_VerificationSOPClass, syntaxes);
    ASSERT_TRUE(holder.initNetwork().good());
    ASSERT_TRUE(holder.negotiateAssociation().good()) << server.log();
    // The ECHO shows the held association is established and served.
    EXPECT_TRUE(holder.sendECHORequest(0).good());

    ProcessResult refused = runToEnd(echo, clientOptions());
    EXPECT_NE(refused.exitStatus, 0);
    // The server refuses with the "local limit exceeded" reason because the only slot is taken.
    EXPECT_NE(refused.output.find("Local Limit Exceeded"), std::string::npos) << refused.output;

    ASSERT_TRUE(holder.releaseAssociation().good());
    // Waiting for the server's " released" line ensures the slot is free before the next echo;
    // without it the echo could race the release and be refused.
    ASSERT_TRUE(server.waitForLog(" released")) << server.log();
    ProcessResult accepted = runToEnd(echo, clientOptions());
    EXPECT_EQ(accepted.exitStatus, 0) << accepted.output << "\n" << server.log();
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(ServeTest, ServesOthersWhileAPeerConnectsAndSendsNothing)
{
    HostServer server(installation, settings);
    // A bare TCP connection that never sends an association request.
    const int silent = connectLoopback(server.port());

    // The client's timeout is a bound, not a pace: the server answers at
    // once, but one held up by the silent peer would answer only after the
    // handshake timeout (10 s) cut it off.
    ProcessResult echo = runToEnd(
        {"echoscu", "-ta", "5", "-aec", settings.aeTitle, "127.0.0.1", std::to_string(server.port())},
        clientOptions());
    EXPECT_EQ(echo.exitStatus, 0) << echo.output << "\n" << server.log();

    // Stopped while the silent peer is still connected: the server must still exit with status 0.
    EXPECT_EQ(server.stop(), 0) << server.log();
    close(silent);
}

TEST_F(ServeTest, AnswersCannotUnderstandForAnObjectTheModuleRefusesAndKeepsNoTraceOfIt)
{
    if (!toolkitBuilt())
        GTEST_SKIP() << "the toolkit component is not built";
    // A backslash in the template makes the patient ID a folder, so a patient ID holding ".."
    // steps tries to climb out of the store.
    settings.filenameTemplate = "PatientID\\SOPInstanceUID.dcm";
    ObjectSpec good = freshObject();
    good.patientId = "P1";
    ObjectSpec hostile = freshObject();
    hostile.patientId = "..\\..\\x";
    ObjectSpec later = freshObject();
    later.patientId = "P2";
    std::vector<std::filesystem::path> files = {writeSource("good.dcm", good), writeSource("hostile.dcm", hostile),
                                                writeSource("later.dcm", later)};
    HostServer server(installation, settings);

    // Sent twice: a sender that retries leaves no copy behind either.
    for (int send = 0; send < 2; ++send) {
        StoreResult sent = storeFiles(server.port(), settings.aeTitle, files);
        // The object the module refuses gets Cannot Understand; the objects on either side are
        // still filed in the same association.
        const std::vector<std::string> expected = {"Success", "Error: CannotUnderstand", "Success"};
        EXPECT_EQ(sent.statuses, expected) << sent.output << "\n" << server.log();
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(installation.storage() / "P1" / (good.sopUid + ".dcm")));
    EXPECT_TRUE(std::filesystem::is_regular_file(installation.storage() / "P2" / (later.sopUid + ".dcm")));
    // Where the hostile ID's two ".." steps would lead: nothing may appear there.
    EXPECT_FALSE(std::filesystem::exists(installation.root().parent_path() / "x" / (hostile.sopUid + ".dcm")));
    EXPECT_TRUE(HostInstallation::objectsUnder(installation.incoming()).empty()) << server.log();
    // One removal line per send, two in all, each showing the refused copy was deleted.
    EXPECT_EQ(countOccurrences(server.log(), "failed (status 0xC000): the module refused it (its name or content); "
                                             "removed"),
              2u)
        << server.log();
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(ServeTest, KeepsRefusedObjectsInTheFolderGivenAndFilesTheRest)
{
    if (!toolkitBuilt())
        GTEST_SKIP() << "the toolkit component is not built";
    settings.filenameTemplate = "PatientID\\SOPInstanceUID.dcm";
    ObjectSpec hostile = freshObject();
    hostile.patientId = "..\\escape";
    ObjectSpec good = freshObject();
    const std::filesystem::path kept = installation.root() / "refused";
    // --keep-refused sends refused objects to this folder instead of deleting them.
    HostServer server(installation, settings, {"--keep-refused", kept.string()});

    StoreResult sent =
        storeFiles(server.port(), settings.aeTitle, {writeSource("hostile.dcm", hostile), writeSource("good.dcm", good)});

    const std::vector<std::string> expected = {"Error: CannotUnderstand", "Success"};
    EXPECT_EQ(sent.statuses, expected) << sent.output << "\n" << server.log();
    const auto keptFiles = HostInstallation::filesUnder(kept);
    // Only the refused object is kept; the good one is filed as usual.
    ASSERT_EQ(keptFiles.size(), 1u) << server.log();
    EXPECT_EQ(readAttribute(keptFiles[0], DCM_SOPInstanceUID), hostile.sopUid);
    EXPECT_NE(server.log().find("kept as " + keptFiles[0].string()), std::string::npos) << server.log();
    EXPECT_TRUE(HostInstallation::objectsUnder(installation.incoming()).empty()) << server.log();
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(ServeTest, AnswersOutOfResourcesWhenTheStorageRootCannotBeWritten)
{
    if (!toolkitBuilt())
        GTEST_SKIP() << "the toolkit component is not built";
    // A regular file on the storage root's path: no folder can be made under
    // it, whoever runs the test (root included).
    const std::filesystem::path blocker = installation.root() / "blocker";
    writeTextFile(blocker, "not a folder\n");
    settings.storageRoot = (blocker / "storage").string();
    ObjectSpec spec = freshObject();
    // The incoming folder is given outside the blocked path, so receiving works and only the move
    // into the store fails.
    HostServer server(installation, settings, {"--incoming", (installation.root() / "incoming").string()});

    StoreResult sent = storeFiles(server.port(), settings.aeTitle, {writeSource("object.dcm", spec)});

    // Out of Resources (status 0xA700) tells the sender the failure lies with this end, not the
    // object.
    EXPECT_EQ(sent.statuses, std::vector<std::string>{"Refused: OutOfResources"}) << sent.output << "\n"
                                                                                    << server.log();
    // The object's line is written once its answer is sent.
    EXPECT_TRUE(server.waitForLog("failed (status 0xA700): the module could not move it into the store (Windows "
                                  "error 3, a folder on the way is missing and could not be made)"))
        << server.log();
    // The received copy is removed after the failed move.
    EXPECT_TRUE(HostInstallation::objectsUnder(installation.root() / "incoming").empty()) << server.log();
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(ServeTest, RefusesObjectsWhoseNameNoFileSystemWouldTake)
{
    if (!toolkitBuilt())
        GTEST_SKIP() << "the toolkit component is not built";
    settings.filenameTemplate = "PatientID\\SOPInstanceUID.dcm";
    const std::string unsafe = "Unsafe file name in storeReceivedFile";
    const struct {
        const char* name;
        std::string patientId;
        std::string moduleLine; // the module's reason
    } rows[] = {
        {"device NUL", "NUL", unsafe},
        {"device CON with an extension", "con.dcm", unsafe},
        {"device COM1 with a trailing space", "COM1 ", unsafe},
        {"stream name", "a:b", unsafe},
        {"tab", "PAT\tID", unsafe},
        // Once moved and failed, so answered "out of resources" for ever.
        {"a '/' in a value", "2023/12345", "Unusable file name in storeReceivedFile: a '/' in a folder or file name"},
        {"a 300-byte value", std::string(300, 'P'),
         "Unusable file name in storeReceivedFile: a folder or file name longer than 255 bytes"},
    };
    std::vector<std::filesystem::path> files;
    for (const auto& row : rows) {
        ObjectSpec hostile = freshObject();
        hostile.patientId = row.patientId;
        // Each hostile object gets its own source file, named by its index.
        files.push_back(writeSource("hostile-" + std::to_string(files.size()) + ".dcm", hostile));
    }
    ObjectSpec good = freshObject();
    good.patientId = "P1";
    files.push_back(writeSource("good.dcm", good));
    HostServer server(installation, settings);

    StoreResult sent = storeFiles(server.port(), settings.aeTitle, files);

    // Asserted first, so the indexing below stays within the statuses returned.
    ASSERT_EQ(sent.statuses.size(), files.size()) << sent.output << "\n" << server.log();
    // A refused object is answered "cannot understand", which senders do not
    // retry, and leaves nothing behind, in the incoming folder either.
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(sent.statuses[i], "Error: CannotUnderstand") << rows[i].name << "\n" << server.log();
        EXPECT_TRUE(server.waitForLog(rows[i].moduleLine)) << rows[i].name << "\n" << server.log();
    }
    EXPECT_EQ(sent.statuses.back(), "Success") << "the association goes on\n" << server.log();
    // Waits until the refusal line has appeared at least once per row, seven times in all.
    EXPECT_TRUE(server.waitForLog("failed (status 0xC000): the module refused it", std::size(rows))) << server.log();
    // Only the good object, under its patient folder, lands in the store.
    EXPECT_EQ(HostInstallation::objectsUnder(installation.storage()),
              std::vector<std::filesystem::path>{installation.storage() / "P1" / (good.sopUid + ".dcm")})
        << "nothing filed or left but the good object";
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(ServeTest, AnswersOutOfResourcesAndDeletesThePartialFileWhenWritingFails)
{
    ObjectSpec big = freshObject();
    // At 32 bytes per row, 1024 rows give 32 KB of pixel data, twice the 16 KB file size limit set
    // for the server below.
    big.rows = 1024; // 32 KB of pixel data, over the limit below
    ObjectSpec small = freshObject();
    std::vector<std::filesystem::path> files = {writeSource("big.dcm", big), writeSource("small.dcm", small)};
    ChildOptions limited;
    // Caps the size of any file the server process writes, so writing the big object's incoming
    // file fails part way.
    limited.fileSizeLimit = 16 * 1024;
    HostServer server(installation, settings, {}, limited);

    StoreResult sent = storeFiles(server.port(), settings.aeTitle, files);

    const std::vector<std::string> expected = {"Refused: OutOfResources", "Success"};
    EXPECT_EQ(sent.statuses, expected) << sent.output << "\n" << server.log();
    // The big object is not stored, while the small one after it in the same association is.
    EXPECT_TRUE(findStored(big.sopUid).empty());
    EXPECT_FALSE(findStored(small.sopUid).empty()) << server.log();
    // The half-written incoming file of the big object has been deleted.
    EXPECT_TRUE(partialFiles().empty());
    EXPECT_NE(server.log().find("cannot write the incoming file"), std::string::npos) << server.log();
    EXPECT_EQ(server.stop(), 0);
}

} // namespace
