// Durable acknowledgement end to end: Success leaves only after the server's
// sync has completed (the first sync held on a gate the test opens, through
// a preloaded wrapper of fsync, fdatasync and syncfs), exactly the object's
// file and the folders its filing changed are synced before Success (seen
// through strace), --no-sync, what a restart does with what an earlier run
// left, and a server killed with SIGKILL in the middle of 2,000 objects over
// four associations.
#include "dicom_objects.h"
#include "host_harness.h"

#include <dcmtk/dcmdata/dcdeftag.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>

namespace {

// dicom-host with the sync gate preloaded; `fifo` empty: the gate stays open.
ChildOptions gatedServerOptions(const std::filesystem::path& fifo)
{
    ChildOptions options;
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.environment = {
        std::string("LD_PRELOAD=") + DSP_SYNC_GATE_LIBRARY,
        "DSP_SYNC_GATE=" + fifo.string(),
        // AddressSanitizer wants to be first in the library order otherwise.
        std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : std::string()) +
            "verify_asan_link_order=0",
    };
    return options;
}

void openGate(const std::filesystem::path& fifo)
{
    const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const char byte = 1;
    EXPECT_EQ(write(fd, &byte, 1), 1);
    close(fd);
}

// The bytes of a DICOM file after its meta header: the data set as sent.
std::string dataSetBytes(const std::filesystem::path& file)
{
    const std::string bytes = readTextFile(file);
    // Preamble, "DICM", then (0002,0000) UL in explicit VR little endian.
    if (bytes.size() < 144 || bytes.compare(128, 4, "DICM") != 0)
        return std::string();
    const auto* length = reinterpret_cast<const unsigned char*>(bytes.data() + 140);
    const size_t metaEnd = 144 + (length[0] | length[1] << 8 | length[2] << 16 | size_t(length[3]) << 24);
    return metaEnd <= bytes.size() ? bytes.substr(metaEnd) : std::string();
}

class DurabilityTest : public ::testing::Test {
protected:
    std::filesystem::path writeSource(const std::string& name, const ObjectSpec& spec)
    {
        std::filesystem::path file = sources.path() / name;
        writeObject(file, spec);
        return file;
    }

    HostInstallation installation;
    TempDir sources;
    HostSettings settings;
};

TEST_F(DurabilityTest, SuccessGoesOutOnlyAfterTheSyncHasCompleted)
{
    const std::filesystem::path fifo = sources.path() / "gate";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    HostServer server(installation, settings, {}, gatedServerOptions(fifo));
    ObjectSpec spec = freshObject();
    ChildProcess client(storescuCommand(server.port(), settings.aeTitle, {writeSource("object.dcm", spec)}),
                        clientOptions());

    ASSERT_TRUE(server.waitForLog("sync gate: holding")) << server.log();
    // The object is received and handed over, its sync held: a response sent
    // before the sync would reach the client over loopback at once.
    EXPECT_FALSE(client.waitForText("Received Store Response", std::chrono::seconds(2)))
        << "Success before the sync had completed\n"
        << client.output();
    openGate(fifo);

    EXPECT_EQ(client.wait(), 0) << client.output();
    EXPECT_EQ(storeStatuses(client.output()), std::vector<std::string>{"Success"}) << client.output();
    EXPECT_EQ(countOccurrences(server.log(), "sync gate: holding fdatasync"), 1u)
        << "the object's file is synced first\n"
        << server.log();
    EXPECT_NE(server.log().find("durable: Success only after"), std::string::npos) << server.log();
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(DurabilityTest, NoSyncAnswersWithoutSyncingAndSaysSo)
{
    const std::filesystem::path fifo = sources.path() / "gate";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    HostServer server(installation, settings, {"--no-sync"}, gatedServerOptions(fifo));

    StoreResult sent = storeFiles(server.port(), settings.aeTitle, {writeSource("object.dcm", freshObject())});

    EXPECT_EQ(sent.statuses, std::vector<std::string>{"Success"}) << sent.output;
    EXPECT_EQ(server.log().find("sync gate"), std::string::npos) << server.log();
    EXPECT_NE(server.log().find("durability off (--no-sync)"), std::string::npos) << server.log();
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(DurabilityTest, StartRemovesPartialFilesAndLeavesWholeOnes)
{
    std::filesystem::create_directories(installation.incoming());
    writeTextFile(installation.incoming() / "1-1-00.part", "half an object");
    writeTextFile(installation.incoming() / "1-2-00.part", "another half");
    writeObject(installation.incoming() / "1-3-00.dcm", freshObject());

    HostServer server(installation, settings);

    EXPECT_NE(server.log().find("removed 2 partly received file(s)"), std::string::npos) << server.log();
    EXPECT_NE(server.log().find("1 whole file(s) wait in the incoming folder; `dicom-host file " +
                                installation.incoming().string() + "` files them"),
              std::string::npos)
        << server.log();
    EXPECT_EQ(HostInstallation::objectsUnder(installation.incoming()),
              std::vector<std::filesystem::path>{installation.incoming() / "1-3-00.dcm"});
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(DurabilityTest, EveryAcknowledgedObjectSurvivesAKillAndTheRestFileOnResending)
{
    if (!toolkitBuilt())
        GTEST_SKIP() << "the toolkit component is not built";
    constexpr int kClients = 4;
    constexpr int kObjectsEach = 500;
    std::vector<std::vector<std::filesystem::path>> batches(kClients);
    std::map<std::string, std::filesystem::path> sourceOf; // SOP Instance UID -> file sent
    std::vector<std::vector<ObjectSpec>> specs(kClients);
    for (int c = 0; c < kClients; ++c)
        for (int i = 0; i < kObjectsEach; ++i) {
            ObjectSpec spec = freshObject();
            specs[c].push_back(spec);
            batches[c].push_back(writeSource(std::to_string(c) + "-" + std::to_string(i) + ".dcm", spec));
            sourceOf[spec.sopUid] = batches[c].back();
        }

    std::set<std::string> acknowledged;
    {
        HostServer server(installation, settings);
        std::vector<std::unique_ptr<ChildProcess>> clients;
        for (const auto& batch : batches)
            clients.push_back(std::make_unique<ChildProcess>(storescuCommand(server.port(), settings.aeTitle, batch),
                                                             clientOptions()));
        ASSERT_TRUE(server.waitForLog(": filed", kClients * kObjectsEach / 2)) << server.log();
        server.process().signal(SIGKILL);
        EXPECT_EQ(server.process().wait(), 128 + SIGKILL);
        for (int c = 0; c < kClients; ++c) {
            clients[c]->wait();
            const std::vector<std::string> statuses = storeStatuses(clients[c]->output());
            for (size_t i = 0; i < statuses.size(); ++i)
                if (statuses[i] == "Success")
                    acknowledged.insert(specs[c][i].sopUid);
        }
    }
    ASSERT_GE(acknowledged.size(), size_t(kClients * kObjectsEach / 2));
    ASSERT_LT(acknowledged.size(), size_t(kClients * kObjectsEach)) << "the kill came too late to test anything";

    // Everything under the root after the restart is whole: no partial file,
    // each file the data set that was sent.
    auto checkStorage = [&](const std::set<std::string>& mustBeFiled) {
        std::set<std::string> filed;
        for (const auto& file : HostInstallation::objectsUnder(installation.storage())) {
            EXPECT_NE(file.extension(), ".part") << file;
            const std::string sopUid = readAttribute(file, DCM_SOPInstanceUID);
            ASSERT_EQ(sourceOf.count(sopUid), 1u) << "not a whole object that was sent: " << file;
            EXPECT_EQ(dataSetBytes(file), dataSetBytes(sourceOf[sopUid])) << file;
            if (file.parent_path() != installation.incoming())
                filed.insert(sopUid);
        }
        for (const auto& sopUid : mustBeFiled)
            EXPECT_EQ(filed.count(sopUid), 1u) << "acknowledged, but not filed: " << sopUid;
    };
    HostServer restarted(installation, settings);
    checkStorage(acknowledged);

    std::vector<std::vector<std::filesystem::path>> rest(kClients);
    size_t next = 0;
    for (const auto& [sopUid, file] : sourceOf)
        if (acknowledged.count(sopUid) == 0)
            rest[next++ % kClients].push_back(file);
    std::vector<std::unique_ptr<ChildProcess>> resenders(kClients);
    for (int c = 0; c < kClients; ++c)
        if (!rest[c].empty())
            resenders[c] = std::make_unique<ChildProcess>(storescuCommand(restarted.port(), settings.aeTitle, rest[c]),
                                                          clientOptions());
    for (int c = 0; c < kClients; ++c)
        if (resenders[c]) {
            EXPECT_EQ(resenders[c]->wait(), 0) << resenders[c]->output();
            EXPECT_EQ(storeStatuses(resenders[c]->output()), std::vector<std::string>(rest[c].size(), "Success"))
                << restarted.log();
        }
    std::set<std::string> all;
    for (const auto& entry : sourceOf)
        all.insert(entry.first);
    checkStorage(all);
    EXPECT_EQ(restarted.stop(), 0);
}

} // namespace
