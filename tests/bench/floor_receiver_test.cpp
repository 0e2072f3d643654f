// bench_floor_receiver against DCMTK's storescu on loopback: every object is
// answered Success and stored under its SOP Instance UID holding the data
// set exactly as sent, nothing stays in the incoming folder, with either
// work list. The floor is the denominator of dicom-host's CPU goal: if it
// did less than it claims, the goal would look further away than it is.
#include "dicom_objects.h"
#include "host_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace {

const std::string kAeTitle = "FLOOR";

struct FloorCase {
    const char* name;
    std::vector<std::string> receiverArgs;
    E_TransferSyntax transferSyntax;
    std::vector<std::string> storescuArgs; // what makes storescu propose the objects' own transfer syntax first
};

const FloorCase kCases[] = {
    {"HostWorkExplicitLittleEndian", {"--work", "host"}, EXS_LittleEndianExplicit, {}},
    {"BareWorkExplicitLittleEndian", {"--work", "bare"}, EXS_LittleEndianExplicit, {}},
    {"HostWorkImplicitLittleEndian", {"--work", "host"}, EXS_LittleEndianImplicit, {"--propose-implicit"}},
    {"HostFilesBareSocket", {"--work", "host", "--socket", "bare"}, EXS_LittleEndianExplicit, {}},
};

void PrintTo(const FloorCase& row, std::ostream* out) { *out << row.name; }

std::uint32_t littleEndian(const std::string& bytes, size_t at, int size)
{
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | static_cast<std::uint8_t>(bytes[at + static_cast<size_t>(i)]);
    return value;
}

// What follows a DICOM file's meta header (explicit VR little endian, group
// 0002): the data set as storescu sends it when it need not convert it.
std::string dataSetOf(const std::filesystem::path& file)
{
    const std::string bytes = readTextFile(file);
    if (bytes.size() < 132 || bytes.compare(128, 4, "DICM") != 0)
        return {};
    size_t at = 132;
    while (at + 8 <= bytes.size() && littleEndian(bytes, at, 2) == 0x0002) {
        const std::string vr = bytes.substr(at + 4, 2);
        const bool longLength = vr == "OB" || vr == "OW" || vr == "OF" || vr == "SQ" || vr == "UT" || vr == "UN";
        at += longLength ? 12 + littleEndian(bytes, at + 8, 4) : 8 + littleEndian(bytes, at + 6, 2);
    }
    return bytes.substr(std::min(at, bytes.size()));
}

std::uint16_t listeningPort(const std::string& output)
{
    const std::string listening = "listening on 127.0.0.1:";
    const size_t at = output.find(listening);
    return at == std::string::npos ? 0 : static_cast<std::uint16_t>(std::stoi(output.substr(at + listening.size())));
}

class FloorReceiverTest : public ::testing::TestWithParam<FloorCase> {};

TEST_P(FloorReceiverTest, StoresEveryDataSetAsSent)
{
    const FloorCase& row = GetParam();
    TempDir sources;
    TempDir root;
    const std::filesystem::path storage = root.path() / "storage";

    // Small objects of one series, and one too large to be kept in memory
    // and sent in several PDUs.
    std::vector<std::filesystem::path> files;
    std::vector<ObjectSpec> specs;
    ObjectSpec spec = freshObject();
    spec.transferSyntax = row.transferSyntax;
    for (unsigned short rows : {16, 16, 16, 9000}) {
        spec.sopUid = freshUid();
        spec.rows = rows;
        specs.push_back(spec);
        files.push_back(sources.path() / (spec.sopUid + ".dcm"));
        writeObject(files.back(), spec);
    }

    std::vector<std::string> argv = {DSP_FLOOR_RECEIVER, "--storage", storage.string()};
    argv.insert(argv.end(), row.receiverArgs.begin(), row.receiverArgs.end());
    ChildProcess floor(argv);
    ASSERT_TRUE(floor.waitForText("listening on")) << floor.output();
    const std::uint16_t port = listeningPort(floor.output());
    ASSERT_NE(port, 0) << floor.output();

    const StoreResult sent = storeFiles(port, kAeTitle, files, row.storescuArgs);
    EXPECT_EQ(sent.exitStatus, 0) << sent.output;
    EXPECT_EQ(sent.statuses, std::vector<std::string>(files.size(), "Success")) << sent.output;

    std::vector<std::filesystem::path> stored = HostInstallation::filesUnder(storage);
    EXPECT_EQ(stored.size(), files.size()) << "nothing else, nothing left in the incoming folder";
    for (size_t i = 0; i < files.size(); ++i) {
        const auto found = std::find_if(stored.begin(), stored.end(), [&](const std::filesystem::path& file) {
            return file.filename() == specs[i].sopUid + ".dcm";
        });
        ASSERT_NE(found, stored.end()) << specs[i].sopUid;
        EXPECT_NE(found->parent_path().parent_path(), storage) << "filed in a study and a series folder";
        const std::string expected = dataSetOf(files[i]);
        ASSERT_FALSE(expected.empty()) << files[i];
        EXPECT_TRUE(readTextFile(*found) == expected) << *found << " differs from the data set of " << files[i];
    }
    EXPECT_EQ(floor.output().find("bench_floor_receiver:"), std::string::npos) << floor.output();
}

INSTANTIATE_TEST_SUITE_P(Cases, FloorReceiverTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FloorCase>& info) { return info.param.name; });

} // namespace
