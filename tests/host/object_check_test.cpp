// dicom-host serve checks each received object against its C-STORE command
// before handing it to the module: a DcmSCU that sends hand-made commands
// (which storescu, taking them from the data set, cannot) and data sets that
// do not fit them or are malformed, each answered with its failure status and
// not filed, while the association goes on; and sequences nested as deep as
// the component reads them.
#include "dicom_objects.h"
#include "dicomkit/reading_limits.h"
#include "host_harness.h"
#include "raw_store_scu.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/dcmnet/dul.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

class ObjectCheckTest : public ::testing::Test {
protected:
    // A CT object with fresh UIDs, as a data set.
    static DcmFileFormat object(const ObjectSpec& spec, const std::filesystem::path& folder)
    {
        const std::filesystem::path file = folder / (spec.sopUid + ".dcm");
        writeObject(file, spec);
        DcmFileFormat format;
        format.loadFile(file.c_str());
        return format;
    }

    HostInstallation installation;
    HostSettings settings;
    TempDir sources;
};

TEST_F(ObjectCheckTest, AnswersEachInconsistentObjectWithItsStatusAndFilesNothingOfIt)
{
    if (!toolkitBuilt())
        GTEST_SKIP() << "the toolkit component is not built";
    HostServer server(installation, settings);
    RawStoreScu scu;
    ASSERT_TRUE(scu.connect(server.port(), settings.aeTitle)) << server.log();

    struct Row {
        const char* name;
        int expectedStatus;
        const char* logged;
        // Changes the data set and gives the command's class and instance UIDs.
        std::function<void(DcmDataset&, std::string& classUid, std::string& instanceUid)> make;
        bool emptyDataSet;
    };
    const Row rows[] = {
        {"another SOP Instance UID than the command's", 0xC000, "SOP Instance UID",
         [](DcmDataset&, std::string&, std::string& instance) { instance = freshUid(); }, false},
        {"no SOP Instance UID", 0xC000, "has no SOP Instance UID",
         [](DcmDataset& data, std::string&, std::string&) { data.findAndDeleteElement(DCM_SOPInstanceUID); },
         false},
        {"another SOP class than the command's", 0xA900, "SOP Class UID",
         [](DcmDataset& data, std::string&, std::string&) {
             data.putAndInsertString(DCM_SOPClassUID, UID_MRImageStorage);
         },
         false},
        {"no SOP Class UID", 0xA900, "has no SOP Class UID",
         [](DcmDataset& data, std::string&, std::string&) { data.findAndDeleteElement(DCM_SOPClassUID); }, false},
        {"an empty data set", 0xC000, "is empty", [](DcmDataset&, std::string&, std::string&) {}, true},
    };
    for (const Row& row : rows) {
        const ObjectSpec spec = freshObject();
        DcmFileFormat format = object(spec, sources.path());
        std::string classUid = UID_CTImageStorage;
        std::string instanceUid = spec.sopUid;
        row.make(*format.getDataset(), classUid, instanceUid);

        EXPECT_EQ(row.emptyDataSet ? scu.storeBytes(classUid, instanceUid, {})
                                   : scu.store(classUid, instanceUid, format.getDataset()),
                  row.expectedStatus)
            << row.name;
        EXPECT_TRUE(server.waitForLog(row.logged)) << row.name << "\n" << server.log();
    }

    // The association goes on, and a consistent object is filed.
    const ObjectSpec good = freshObject();
    DcmFileFormat format = object(good, sources.path());
    EXPECT_EQ(scu.store(UID_CTImageStorage, good.sopUid, format.getDataset()), 0) << server.log();

    const auto stored = HostInstallation::objectsUnder(installation.storage());
    EXPECT_EQ(stored, std::vector<std::filesystem::path>{
                          installation.filedPath(good.studyUid, good.seriesUid, good.sopUid)})
        << server.log();
    // The object line is written after the response.
    EXPECT_TRUE(server.waitForLog(": filed")) << server.log();
    EXPECT_EQ(countOccurrences(server.log(), "not handed over: "), std::size(rows)) << server.log();
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(ObjectCheckTest, FilesSequencesNestedAsDeepAsTheComponentReadsThem)
{
    if (!toolkitBuilt())
        GTEST_SKIP() << "the toolkit component is not built";
    const int limit = dicomkit::kMaxSequenceDepth;
    struct Row {
        int depth;
        E_EncodingType encoding;
        int expectedStatus;
    };
    // Sequences of undefined length are followed item by item, as deep as
    // the component follows them; those of defined length it steps over by
    // their length, however deep they nest inside. Sent as written (storescu
    // would send every sequence with its length).
    const Row rows[] = {
        {17, EET_UndefinedLength, 0},         {40, EET_UndefinedLength, 0},
        {limit, EET_UndefinedLength, 0},      {limit + 1, EET_UndefinedLength, 0xC000},
        {limit + 1, EET_ExplicitLength, 0},
    };
    HostServer server(installation, settings);
    RawStoreScu scu;
    ASSERT_TRUE(scu.connect(server.port(), settings.aeTitle)) << server.log();

    for (const Row& row : rows) {
        const std::string name = std::to_string(row.depth) + " deep, " +
                                 (row.encoding == EET_UndefinedLength ? "undefined" : "defined") + " lengths";
        const ObjectSpec spec = freshObject();
        const std::filesystem::path file = sources.path() / "deep.dcm";
        writeNestedSequences(file, spec, row.depth, row.encoding);

        EXPECT_EQ(scu.storeBytes(UID_CTImageStorage, spec.sopUid, dataSetBytes(file)), row.expectedStatus)
            << name << "\n" << server.log();
        EXPECT_EQ(std::filesystem::is_regular_file(installation.filedPath(spec.studyUid, spec.seriesUid, spec.sopUid)),
                  row.expectedStatus == 0)
            << name << "\n" << server.log();
    }
    EXPECT_TRUE(server.waitForLog("sequences nested too deeply")) << server.log();
    EXPECT_EQ(server.stop(), 0);
}

// The bytes of a CT object's data set in explicit VR little endian, and
// where its pixel data's 4-byte length stands in them.
struct EncodedDataSet {
    std::vector<char> bytes;
    size_t pixelDataLengthAt = 0;
};

EncodedDataSet encodedDataSet(const ObjectSpec& spec, const std::filesystem::path& folder)
{
    const std::filesystem::path file = folder / (spec.sopUid + ".dcm");
    const std::filesystem::path bare = folder / (spec.sopUid + ".data");
    writeObject(file, spec);
    DcmFileFormat format;
    format.loadFile(file.c_str());
    format.getDataset()->saveFile(bare.c_str(), EXS_LittleEndianExplicit);
    const std::string text = readTextFile(bare);
    EncodedDataSet encoded{{text.begin(), text.end()}};
    const std::string pixelDataHeader("\xE0\x7F\x10\x00OW\0\0", 8);
    encoded.pixelDataLengthAt = text.find(pixelDataHeader) + pixelDataHeader.size();
    return encoded;
}

TEST_F(ObjectCheckTest, AnswersCannotUnderstandForAMalformedDataSetAndTheAssociationGoesOn)
{
    if (!toolkitBuilt())
        GTEST_SKIP() << "the toolkit component is not built";
    HostServer server(installation, settings);
    RawStoreScu scu;
    ASSERT_TRUE(scu.connect(server.port(), settings.aeTitle)) << server.log();

    auto setLength = [](EncodedDataSet& data, Uint32 length) {
        for (int i = 0; i < 4; ++i)
            data.bytes[data.pixelDataLengthAt + i] = static_cast<char>(length >> (8 * i) & 0xFF);
    };
    auto lengthOf = [](const EncodedDataSet& data) {
        Uint32 length = 0;
        for (int i = 0; i < 4; ++i)
            length |= Uint32(static_cast<unsigned char>(data.bytes[data.pixelDataLengthAt + i])) << (8 * i);
        return length;
    };
    struct Row {
        const char* name;
        std::function<void(EncodedDataSet&)> spoil;
    };
    const Row rows[] = {
        // Cut short by an odd number of bytes, as a sender that drops the
        // last byte does; cut by an even number, the module refuses it.
        {"the last element runs past the end",
         [](EncodedDataSet& data) { data.bytes.erase(data.bytes.end() - 63, data.bytes.end()); }},
        {"the last element runs past an even end",
         [](EncodedDataSet& data) { data.bytes.erase(data.bytes.end() - 64, data.bytes.end()); }},
        {"odd-length pixel data",
         [&](EncodedDataSet& data) {
             setLength(data, lengthOf(data) - 1);
             data.bytes.pop_back();
         }},
        {"bytes after the pixel data",
         [](EncodedDataSet& data) { data.bytes.insert(data.bytes.end(), {'\x01', '\x02', '\x03'}); }},
    };
    for (const Row& row : rows) {
        const ObjectSpec spec = freshObject();
        EncodedDataSet data = encodedDataSet(spec, sources.path());
        row.spoil(data);
        EXPECT_EQ(scu.storeBytes(UID_CTImageStorage, spec.sopUid, data.bytes), 0xC000) << row.name << "\n"
                                                                                        << server.log();
    }

    const ObjectSpec good = freshObject();
    DcmFileFormat format = object(good, sources.path());
    EXPECT_EQ(scu.store(UID_CTImageStorage, good.sopUid, format.getDataset()), 0) << server.log();
    EXPECT_TRUE(server.waitForLog(": filed")) << server.log();
    EXPECT_EQ(HostInstallation::objectsUnder(installation.storage()),
              std::vector<std::filesystem::path>{installation.filedPath(good.studyUid, good.seriesUid, good.sopUid)})
        << server.log();
    EXPECT_EQ(countOccurrences(server.log(), "not handed over: its data set has an odd length"), 3u) << server.log();
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(ObjectCheckTest, TheFileCommandRefusesAFileWithoutSopInstanceUidAndKeepsIt)
{
    if (!toolkitBuilt())
        GTEST_SKIP() << "the toolkit component is not built";
    installation.writeSettings(settings);
    std::vector<std::string> args = {installation.executable().string(), "file"};
    std::vector<std::filesystem::path> files;
    for (const char* name : {"first.dcm", "second.dcm"}) {
        const ObjectSpec spec = freshObject();
        DcmFileFormat format = object(spec, sources.path());
        format.getDataset()->findAndDeleteElement(DCM_SOPInstanceUID);
        files.push_back(sources.path() / name);
        ASSERT_TRUE(format.saveFile(files.back().c_str(), EXS_LittleEndianExplicit).good());
        args.push_back(files.back().string());
    }

    ProcessResult run = runToEnd(args);

    EXPECT_EQ(run.exitStatus, 1) << run.output;
    EXPECT_NE(run.output.find("filed 0, failed 2"), std::string::npos) << run.output;
    EXPECT_EQ(countOccurrences(run.output, "has no SOP Instance UID"), 2u) << run.output;
    for (const auto& file : files)
        EXPECT_TRUE(std::filesystem::is_regular_file(file)) << file;
    EXPECT_TRUE(HostInstallation::filesUnder(installation.storage()).empty());
}

} // namespace
