// Durable acknowledgement end to end: Success leaves only after the server's
// sync has completed (the first sync held on a gate the test opens, through
// a preloaded wrapper of fsync, fdatasync and syncfs), exactly the object's
// file and the folders its filing changed are synced before Success (seen
// through strace), --no-sync, what a restart does with what an earlier run
// left, and a server killed with SIGKILL in the middle of 2,000 objects over
// four associations, with one round of syncs at a time and with two.
#include "dicom_objects.h"
#include "host_harness.h"

#include <dcmtk/dcmdata/dcdeftag.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>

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


// What strace saw dicom-host do, from its output file (-f -y: each line
// starts with the thread id, and descriptors show their paths).
class SystemCallTrace {
public:
    explicit SystemCallTrace(const std::string& text)
    {
        std::map<std::string, std::pair<std::string, std::string>> unfinished; // thread -> call, path
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines_.push_back(text.substr(start, end - start));
        for (size_t i = 0; i < lines_.size(); ++i) {
            const std::string& line = lines_[i];
            const size_t space = line.find(' ');
            if (space == std::string::npos)
                continue;
            const std::string thread = line.substr(0, space);
            const std::string call = line.substr(line.find_first_not_of(' ', space));
            if (call == "+++ exited with 0 +++")
                exitedWithZero_.insert(thread);
            const bool succeeded = call.size() >= 3 && call.compare(call.size() - 3, 3, "= 0") == 0;
            for (const char* name : {"fsync", "fdatasync", "syncfs"}) {
                const std::string begun = std::string(name) + "(";
                if (call.rfind(begun, 0) == 0) {
                    const size_t pathStart = call.find('<') + 1;
                    const std::string path = call.substr(pathStart, call.find('>', pathStart) - pathStart);
                    if (call.find("<unfinished") != std::string::npos)
                        unfinished[thread] = {name, path};
                    else if (succeeded)
                        syncs_.push_back({i, name, path});
                } else if (call.rfind("<... " + std::string(name) + " resumed>", 0) == 0 && succeeded &&
                           unfinished.count(thread) != 0) {
                    syncs_.push_back({i, unfinished[thread].first, unfinished[thread].second});
                }
            }
        }
    }

    // The line that renamed a file to `to`.
    std::optional<size_t> renameTo(const std::filesystem::path& to) const
    {
        for (size_t i = 0; i < lines_.size(); ++i)
            if (lines_[i].find(" rename") != std::string::npos &&
                lines_[i].find(", \"" + to.string() + "\"") != std::string::npos)
                return i;
        return std::nullopt;
    }

    // The first P-DATA-TF (a response) written to a socket after line `after`.
    std::optional<size_t> responseAfter(size_t after) const
    {
        for (size_t i = after + 1; i < lines_.size(); ++i)
            if (lines_[i].find("<socket:[") != std::string::npos && lines_[i].find(">, \"\\4\\0") != std::string::npos)
                return i;
        return std::nullopt;
    }

    // "call path" of every sync that completed between the two lines.
    std::set<std::string> syncsBetween(size_t first, size_t last) const
    {
        std::set<std::string> done;
        for (const Sync& sync : syncs_)
            if (sync.completedAt > first && sync.completedAt < last)
                done.insert(sync.call + " " + sync.path);
        return done;
    }

    size_t syncCount(const std::string& call) const
    {
        return std::count_if(syncs_.begin(), syncs_.end(), [&](const Sync& sync) { return sync.call == call; });
    }

    // Whether the thread (a process's first one has its process ID) exited with 0.
    bool exitedWithZero(int thread) const { return exitedWithZero_.count(std::to_string(thread)) != 0; }

private:
    struct Sync {
        size_t completedAt;
        std::string call;
        std::string path;
    };
    std::vector<std::string> lines_;
    std::vector<Sync> syncs_;
    std::set<std::string> exitedWithZero_;
};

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
    EXPECT_EQ(countOccurrences(server.log(), "sync gate: holding"), 1u) << server.log();
    EXPECT_NE(server.log().find("durable: Success only after"), std::string::npos) << server.log();
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(DurabilityTest, TheFiledFileAndEveryFolderItsFilingChangedAreSyncedBeforeSuccessAndNothingElse)
{
    if (!toolkitBuilt())
        GTEST_SKIP() << "the toolkit component is not built";
    if (runToEnd({"strace", "-V"}).exitStatus != 0)
        GTEST_SKIP() << "strace is not installed";
    // The first object's study and series folders are new; the second goes
    // into the same series.
    ObjectSpec first = freshObject();
    ObjectSpec second = freshObject();
    second.studyUid = first.studyUid;
    second.seriesUid = first.seriesUid;
    const std::filesystem::path traceFile = sources.path() / "trace";
    ChildOptions traced;
    // -D: strace runs beside the server, so the test's signals reach the server itself.
    traced.wrapper = {"strace", "-D", "-f", "-q", "-y", "-o", traceFile.string(), "-e",
                      "trace=fsync,fdatasync,syncfs,rename,renameat,renameat2,write,writev,sendmsg,sendto"};
    // LeakSanitizer cannot run under ptrace.
    const char* asan = std::getenv("ASAN_OPTIONS");
    traced.environment = {std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : std::string()) +
                          "detect_leaks=0"};
    HostServer server(installation, settings, {}, traced);
    StoreResult sent = storeFiles(server.port(), settings.aeTitle,
                                  {writeSource("first.dcm", first), writeSource("second.dcm", second)});
    EXPECT_EQ(sent.statuses, (std::vector<std::string>{"Success", "Success"})) << sent.output;
    const int serverPid = server.process().pid();
    EXPECT_EQ(server.stop(), 0);
    // The tracer ends after the server; its last line says so.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60); // against a hang only
    std::string text;
    while (!SystemCallTrace(text).exitedWithZero(serverPid) && std::chrono::steady_clock::now() < limit) {
        std::this_thread::yield();
        text = readTextFile(traceFile);
    }
    const SystemCallTrace trace(text);
    ASSERT_TRUE(trace.exitedWithZero(serverPid)) << text;

    const std::filesystem::path storage = installation.storage();
    const std::filesystem::path study = storage / first.studyUid;
    const std::filesystem::path series = study / first.seriesUid;
    struct Row {
        const char* name;
        const ObjectSpec& spec;
        std::set<std::string> synced; // before its response, after its move
    };
    const Row rows[] = {
        {"new study and series", first,
         {"fdatasync " + (series / (first.sopUid + ".dcm")).string(), "fsync " + series.string(),
          "fsync " + installation.incoming().string(), "fsync " + study.string(), "fsync " + storage.string()}},
        {"into the series of the one before", second,
         {"fdatasync " + (series / (second.sopUid + ".dcm")).string(), "fsync " + series.string(),
          "fsync " + installation.incoming().string()}},
    };
    for (const Row& row : rows) {
        const auto moved = trace.renameTo(installation.filedPath(row.spec.studyUid, row.spec.seriesUid, row.spec.sopUid));
        ASSERT_TRUE(moved) << row.name << "\n" << text;
        const auto response = trace.responseAfter(*moved);
        ASSERT_TRUE(response) << row.name << "\n" << text;
        EXPECT_EQ(trace.syncsBetween(*moved, *response), row.synced) << row.name << "\n" << text;
    }
    EXPECT_EQ(trace.syncCount("syncfs"), 0u) << "no whole file system is synced for a filing that was seen";
}

TEST_F(DurabilityTest, AFilingTheHostCannotSeeIsMadeDurableBySyncingTheWholeFileSystem)
{
    // Without the toolkit component the module takes every file without
    // moving it: no move to observe, so the host falls back to syncfs.
    std::filesystem::remove(installation.bin() / "DicomToolkit.so");
    const std::filesystem::path fifo = sources.path() / "gate";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    HostServer server(installation, settings, {}, gatedServerOptions(fifo));
    ChildProcess client(storescuCommand(server.port(), settings.aeTitle,
                                        {writeSource("first.dcm", freshObject()), writeSource("second.dcm", freshObject())}),
                        clientOptions());

    ASSERT_TRUE(server.waitForLog("sync gate: holding syncfs")) << server.log();
    openGate(fifo);
    EXPECT_EQ(client.wait(), 0) << client.output();
    EXPECT_EQ(storeStatuses(client.output()), (std::vector<std::string>{"Success", "Success"})) << client.output();
    EXPECT_EQ(countOccurrences(server.log(), "durable: an object was filed where the host could not see it"), 1u)
        << "said once\n"
        << server.log();
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(DurabilityTest, NoSyncAnswersWithoutSyncingAndSaysSo)
{
    const std::filesystem::path fifo = sources.path() / "gate";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    HostServer server(installation, settings, {"--no-sync", "--sync-rounds", "2"}, gatedServerOptions(fifo));

    StoreResult sent = storeFiles(server.port(), settings.aeTitle, {writeSource("object.dcm", freshObject())});

    EXPECT_EQ(sent.statuses, std::vector<std::string>{"Success"}) << sent.output;
    EXPECT_EQ(server.log().find("sync gate"), std::string::npos) << server.log();
    EXPECT_NE(server.log().find("durability off (--no-sync)"), std::string::npos) << server.log();
    EXPECT_NE(server.log().find("(--sync-rounds has no effect)"), std::string::npos) << server.log();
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

// The kill, with one round of syncs at a time and with rounds that overlap.
class KilledDurableServerTest : public DurabilityTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(KilledDurableServerTest, EveryAcknowledgedObjectSurvivesAKillAndTheRestFileOnResending)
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
        HostServer server(installation, settings, {"--sync-rounds", GetParam()});
        if (std::string(GetParam()) != "1") {
            EXPECT_TRUE(server.waitForLog(std::string(GetParam()) + " rounds of syncs at once")) << server.log();
        }
        const auto statuses = storeAndKill(server, settings.aeTitle, batches, kClients * kObjectsEach / 2);
        for (int c = 0; c < kClients; ++c)
            for (size_t i = 0; i < statuses[c].size(); ++i)
                if (statuses[c][i] == "Success")
                    acknowledged.insert(specs[c][i].sopUid);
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

INSTANTIATE_TEST_SUITE_P(SyncRounds, KilledDurableServerTest, ::testing::Values("1", "2"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) + "AtOnce";
                         });

} // namespace
