// dicom-host serve checks each received object against its C-STORE command
// before handing it to the module: a DcmSCU that sends hand-made commands
// (which storescu, taking them from the data set, cannot) and data sets that
// do not fit them or are malformed, each answered with its failure status and
// not filed, while the association goes on; and sequences nested as deep as
// the component reads them.
#include "dicom_objects.h"
#include "dicomkit/reading_limits.h"
#include "host_harness.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/dcmnet/dul.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Sends C-STORE requests whose command says what the test wants, on DCMTK's
// association layer (DcmSCU sends nothing for an empty data set).
class RawStoreScu {
public:
    ~RawStoreScu()
    {
        if (association_ != nullptr) {
            ASC_releaseAssociation(association_);
            ASC_destroyAssociation(&association_);
        }
        if (network_ != nullptr)
            ASC_dropNetwork(&network_);
    }

    bool connect(std::uint16_t port, const std::string& calledAe)
    {
        T_ASC_Parameters* params = nullptr;
        const char* syntaxes[] = {UID_LittleEndianExplicitTransferSyntax};
        const std::string address = "127.0.0.1:" + std::to_string(port);
        return ASC_initializeNetwork(NET_REQUESTOR, 0, 30, &network_).good() &&
               ASC_createAssociationParameters(&params, ASC_DEFAULTMAXPDU).good() &&
               ASC_setAPTitles(params, "RAWSCU", calledAe.c_str(), nullptr).good() &&
               ASC_setPresentationAddresses(params, "localhost", address.c_str()).good() &&
               ASC_addPresentationContext(params, kContext, UID_CTImageStorage, syntaxes, 1).good() &&
               ASC_requestAssociation(network_, params, &association_).good() &&
               ASC_countAcceptedPresentationContexts(params) == 1;
    }

    // The response status, or -1 when no response came.
    int store(const std::string& sopClassUid, const std::string& sopInstanceUid, DcmDataset* data)
    {
        ++messageId_;
        T_DIMSE_Message request{};
        request.CommandField = DIMSE_C_STORE_RQ;
        T_DIMSE_C_StoreRQ& store = request.msg.CStoreRQ;
        store.MessageID = messageId_;
        OFStandard::strlcpy(store.AffectedSOPClassUID, sopClassUid.c_str(), sizeof store.AffectedSOPClassUID);
        OFStandard::strlcpy(store.AffectedSOPInstanceUID, sopInstanceUid.c_str(), sizeof store.AffectedSOPInstanceUID);
        store.DataSetType = DIMSE_DATASET_PRESENT;
        store.Priority = DIMSE_PRIORITY_MEDIUM;
        if (DIMSE_sendMessageUsingMemoryData(association_, kContext, &request, nullptr, data, nullptr, nullptr).bad())
            return -1;
        return responseStatus();
    }

    // The same with the data set's bytes as given, in one last data fragment
    // (none: an empty data set, which DIMSE would not send), after a command
    // encoded here.
    int storeBytes(const std::string& sopClassUid, const std::string& sopInstanceUid, std::vector<char> dataSet)
    {
        ++messageId_;
        std::vector<char> command = storeCommand(sopClassUid, sopInstanceUid);
        char nothing = 0;
        DUL_PDV fragments[2] = {};
        fragments[0] = {static_cast<unsigned long>(command.size()), kContext, DUL_COMMANDPDV, OFTrue, command.data()};
        fragments[1] = {static_cast<unsigned long>(dataSet.size()), kContext, DUL_DATASETPDV, OFTrue,
                        dataSet.empty() ? &nothing : dataSet.data()};
        DUL_PDVLIST list{};
        list.count = 2;
        list.pdv = fragments;
        if (DUL_WritePDVs(&association_->DULassociation, &list).bad())
            return -1;
        return responseStatus();
    }

private:
    int responseStatus()
    {
        T_DIMSE_Message response{};
        T_ASC_PresentationContextID responseContext = 0;
        OFCondition cond =
            DIMSE_receiveCommand(association_, DIMSE_BLOCKING, 0, &responseContext, &response, nullptr);
        if (cond.bad() || response.CommandField != DIMSE_C_STORE_RSP)
            return -1;
        return response.msg.CStoreRSP.DimseStatus;
    }

    // A C-STORE request command in implicit VR little endian.
    std::vector<char> storeCommand(const std::string& sopClassUid, const std::string& sopInstanceUid) const
    {
        std::vector<char> elements;
        auto put = [&elements](Uint16 element, std::string value) {
            if (value.size() % 2 != 0)
                value.push_back('\0');
            const Uint32 length = static_cast<Uint32>(value.size());
            const unsigned char header[8] = {0, 0, static_cast<unsigned char>(element & 0xff),
                                             static_cast<unsigned char>(element >> 8),
                                             static_cast<unsigned char>(length & 0xff),
                                             static_cast<unsigned char>(length >> 8 & 0xff),
                                             static_cast<unsigned char>(length >> 16 & 0xff),
                                             static_cast<unsigned char>(length >> 24)};
            elements.insert(elements.end(), header, header + 8);
            elements.insert(elements.end(), value.begin(), value.end());
        };
        auto us = [](Uint16 value) { return std::string{static_cast<char>(value & 0xff), static_cast<char>(value >> 8)}; };
        put(0x0002, sopClassUid);
        put(0x0100, us(0x0001)); // C-STORE-RQ
        put(0x0110, us(messageId_));
        put(0x0700, us(0x0000)); // medium priority
        put(0x0800, us(0x0000)); // a data set follows
        put(0x1000, sopInstanceUid);
        std::vector<char> command;
        const Uint32 groupLength = static_cast<Uint32>(elements.size());
        put(0x0000, std::string{static_cast<char>(groupLength & 0xff), static_cast<char>(groupLength >> 8 & 0xff),
                                static_cast<char>(groupLength >> 16 & 0xff), static_cast<char>(groupLength >> 24)});
        command.assign(elements.end() - 12, elements.end());
        command.insert(command.end(), elements.begin(), elements.end() - 12);
        return command;
    }

    static constexpr T_ASC_PresentationContextID kContext = 1;
    T_ASC_Network* network_ = nullptr;
    T_ASC_Association* association_ = nullptr;
    Uint16 messageId_ = 0;
};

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
        const char* expectedStatus;
    };
    const Row rows[] = {{17, "Success"}, {40, "Success"}, {limit, "Success"}, {limit + 1, "Error: CannotUnderstand"}};
    std::vector<std::filesystem::path> files;
    std::vector<ObjectSpec> specs;
    std::vector<std::string> expected;
    for (const Row& row : rows) {
        specs.push_back(freshObject());
        files.push_back(sources.path() / (std::to_string(row.depth) + "-deep.dcm"));
        writeNestedSequences(files.back(), specs.back(), row.depth);
        expected.push_back(row.expectedStatus);
    }
    HostServer server(installation, settings);

    StoreResult sent = storeFiles(server.port(), settings.aeTitle, files);

    EXPECT_EQ(sent.statuses, expected) << sent.output << "\n" << server.log();
    for (size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(std::filesystem::is_regular_file(
                      installation.filedPath(specs[i].studyUid, specs[i].seriesUid, specs[i].sopUid)),
                  expected[i] == "Success")
            << rows[i].depth << " deep\n" << server.log();
    EXPECT_TRUE(server.waitForLog("sequences nested more than " + std::to_string(limit) + " deep")) << server.log();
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
        {"the last element runs past the end", [](EncodedDataSet& data) { data.bytes.resize(data.bytes.size() - 63); }},
        {"the last element runs past an even end",
         [](EncodedDataSet& data) { data.bytes.resize(data.bytes.size() - 64); }},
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
