// dicom-host serve with --http, --min-free and --require-file, end to end:
// the real server on loopback, objects sent by a DCMTK sender, /metrics and
// /ready asked with cpp-httplib's client. A known mix of stores and
// associations gives exact counters that promtool accepts; a storage root
// on a small tmpfs filled past --min-free (skipped where the test may not
// mount), and the --require-file file removed, each refuse stores with
// 0xA700 before anything is written and fail /ready, and both recover by
// themselves once the cause is gone.
#include "dicom_objects.h"
#include "host_harness.h"
#include "observe_test_support.h"
#include "raw_store_scu.h"

#include <dcmtk/dcmdata/dcuid.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <httplib.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

namespace {

using testing::Contains;
using testing::HasSubstr;

// The port the server's log names for its HTTP endpoint (--http ...:0).
std::uint16_t httpPortOf(const HostServer& server)
{
    const std::string mark = "metrics and readiness on http://127.0.0.1:";
    const std::string log = server.log();
    const size_t at = log.find(mark);
    return at == std::string::npos ? 0 : static_cast<std::uint16_t>(std::stoi(log.substr(at + mark.size())));
}

struct HttpAnswer {
    int status = 0; // 0: no answer
    std::string body;
};

HttpAnswer httpGet(std::uint16_t port, const std::string& path)
{
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(5);
    client.set_read_timeout(5);
    const httplib::Result result = client.Get(path);
    if (!result)
        return {};
    return {result->status, result->body};
}

// Asks /ready until it answers `status`, for at most 30 s: the guards look
// at the file system again at most once a second, when asked.
HttpAnswer waitForReady(std::uint16_t port, int status)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    HttpAnswer answer = httpGet(port, "/ready");
    while (answer.status != status && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        answer = httpGet(port, "/ready");
    }
    return answer;
}

std::string sampleLine(const std::string& metric, const std::string& value)
{
    return metric + " " + value;
}

class ServeObserveTest : public ::testing::Test {
protected:
    // A CT object with fresh UIDs, written under the test's sources.
    ObjectSpec newObject(const std::string& name)
    {
        ObjectSpec spec = freshObject();
        spec.rows = 4;
        writeObject(sources.path() / name, spec);
        return spec;
    }

    std::vector<char> dataSetOf(const std::string& name) { return dataSetBytes(sources.path() / name); }

    HostInstallation installation;
    HostSettings settings;
    TempDir sources;
};

TEST_F(ServeObserveTest, ScrapedCountersMatchAKnownMixOfStoresAndAssociationsExactly)
{
    if (!toolkitBuilt())
        GTEST_SKIP() << "the toolkit component is not built";
    HostServer server(installation, settings, {"--http", "127.0.0.1:0"});
    const std::uint16_t http = httpPortOf(server);
    ASSERT_NE(http, 0) << server.log();

    // One association refused for its called AE title.
    EXPECT_NE(runToEnd({"echoscu", "-aec", "NOT-THIS-ONE", "127.0.0.1", std::to_string(server.port())}).exitStatus,
              0);
    // One association: three objects filed, two refused by the object check.
    RawStoreScu scu;
    ASSERT_TRUE(scu.connect(server.port(), settings.aeTitle)) << server.log();
    std::uint64_t bytes = 0;
    for (int i = 0; i < 3; ++i) {
        const ObjectSpec spec = newObject("good" + std::to_string(i));
        const std::vector<char> data = dataSetOf("good" + std::to_string(i));
        bytes += data.size();
        EXPECT_EQ(scu.storeBytes(UID_CTImageStorage, spec.sopUid, data), 0x0000) << server.log();
    }
    const ObjectSpec other = newObject("other-instance");
    const std::vector<char> otherData = dataSetOf("other-instance");
    bytes += otherData.size();
    EXPECT_EQ(scu.storeBytes(UID_CTImageStorage, freshUid(), otherData), 0xC000) << server.log();
    const ObjectSpec mr = newObject("other-class");
    const std::vector<char> mrData = dataSetOf("other-class");
    bytes += mrData.size();
    EXPECT_EQ(scu.storeBytes(UID_MRImageStorage, mr.sopUid, mrData), 0xA900) << server.log();
    ASSERT_TRUE(server.waitForLog(" object ", 5)) << server.log();

    const HttpAnswer scrape = httpGet(http, "/metrics");
    ASSERT_EQ(scrape.status, 200) << server.log();
    const std::string others = "calling_ae_title=\"(not in the peers table)\"";
    const std::vector<std::string> lines = observe_test::linesOf(scrape.body);
    for (const std::string& line : {
             sampleLine("dicom_host_associations_accepted_total", "1"),
             sampleLine("dicom_host_associations_rejected_total{reason=\"called_ae_title\"}", "1"),
             sampleLine("dicom_host_associations_rejected_total{reason=\"too_many_associations\"}", "0"),
             sampleLine("dicom_host_objects_total{" + others + ",status=\"success\"}", "3"),
             sampleLine("dicom_host_objects_total{" + others + ",status=\"refused\"}", "2"),
             sampleLine("dicom_host_objects_total{" + others + ",status=\"out_of_resources\"}", "0"),
             sampleLine("dicom_host_objects_total{" + others + ",status=\"not_received\"}", "0"),
             sampleLine("dicom_host_received_bytes_total", std::to_string(bytes)),
             sampleLine("dicom_host_objects_in_flight", "0"),
             sampleLine("dicom_host_object_latency_seconds_count", "5"),
             // Only filed objects are synced: one round each, one after another.
             sampleLine("dicom_host_commit_batch_objects_sum", "3"),
             sampleLine("dicom_host_commit_batch_objects_count", "3"),
             sampleLine("dicom_host_sync_latency_seconds_count", "3"),
             sampleLine("dicom_host_incoming_files", "0"),
             sampleLine("dicom_host_ready", "1"),
         })
        EXPECT_THAT(lines, Contains(line)) << scrape.body;
    EXPECT_THAT(scrape.body, HasSubstr("dicom_host_build_info{version=\"")) << scrape.body;
    EXPECT_THAT(scrape.body, HasSubstr("\ndicom_host_storage_free_bytes ")) << scrape.body;
    if (const auto verdict = observe_test::promtoolCheckMetrics(scrape.body))
        EXPECT_TRUE(verdict->accepted) << verdict->output << scrape.body;
    else
        ADD_FAILURE() << "promtool (Debian package prometheus) is not installed";

    EXPECT_EQ(httpGet(http, "/live").status, 200);
    EXPECT_EQ(server.stop(), 0) << server.log();
}

// A guard tripped and cleared under a running server: the way each is
// configured, what trips it and what clears it.
struct GuardCase {
    const char* name;
    const char* guardLog; // begins the guard's log lines
    // Prepares the storage root (mounting a tmpfs there, or setting
    // `skipped` to why it cannot) and answers the guard's options.
    std::function<std::vector<std::string>(const std::filesystem::path& root, observe_test::TmpfsMount& tmpfs,
                                           std::string& skipped)>
        configure;
    std::function<void(const std::filesystem::path& root)> trip;
    std::function<void(const std::filesystem::path& root)> clear;
};

void PrintTo(const GuardCase& guard, std::ostream* out) { *out << guard.name; }

class StoreGuardTest : public ServeObserveTest, public ::testing::WithParamInterface<GuardCase> {
protected:
    TempDir scratch;
    const std::filesystem::path root = scratch.path() / "storage";
    observe_test::TmpfsMount tmpfs{root};
};

TEST_P(StoreGuardTest, RefusesStoresWith0xA700BeforeWritingAndFailsReadyUntilTheCauseIsGoneThenRecovers)
{
    if (!toolkitBuilt())
        GTEST_SKIP() << "the toolkit component is not built";
    const GuardCase& guard = GetParam();
    std::filesystem::create_directories(root);
    std::string skipped;
    std::vector<std::string> arguments = guard.configure(root, tmpfs, skipped);
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
    arguments.insert(arguments.end(), {"--http", "127.0.0.1:0"});
    settings.storageRoot = root;
    HostServer server(installation, settings, arguments);
    const std::uint16_t http = httpPortOf(server);
    ASSERT_NE(http, 0) << server.log();
    EXPECT_EQ(waitForReady(http, 200).status, 200) << server.log();

    guard.trip(root);
    const HttpAnswer refused = waitForReady(http, 503);
    EXPECT_EQ(refused.status, 503) << server.log();
    EXPECT_THAT(refused.body, HasSubstr(root.string())) << refused.body;
    EXPECT_EQ(refused.body.find('\n'), refused.body.size() - 1) << "one line: " << refused.body;

    RawStoreScu scu;
    ASSERT_TRUE(scu.connect(server.port(), settings.aeTitle)) << server.log();
    const ObjectSpec turnedAway = newObject("turned-away");
    EXPECT_EQ(scu.storeBytes(UID_CTImageStorage, turnedAway.sopUid, dataSetOf("turned-away")), 0xA700)
        << server.log();
    EXPECT_TRUE(server.waitForLog("failed (status 0xA700): refused on arrival, its data set dropped: "))
        << server.log();
    // Nothing of it anywhere: no partial file, nothing filed.
    EXPECT_EQ(HostInstallation::objectsUnder(root / ".incoming"), std::vector<std::filesystem::path>{});
    EXPECT_FALSE(std::filesystem::exists(root / turnedAway.studyUid)) << server.log();

    guard.clear(root);
    EXPECT_EQ(waitForReady(http, 200).status, 200) << server.log();
    const ObjectSpec stored = newObject("stored");
    EXPECT_EQ(scu.storeBytes(UID_CTImageStorage, stored.sopUid, dataSetOf("stored")), 0x0000) << server.log();
    EXPECT_TRUE(std::filesystem::is_regular_file(root / stored.studyUid / stored.seriesUid / (stored.sopUid + ".dcm")))
        << server.log();

    // One line each way, however often the guard was asked meanwhile.
    const auto crossings = [&](const std::string& ending) {
        size_t lines = 0;
        for (const std::string& line : logMessages(server.log()))
            lines += line.starts_with("dicom-host: " + std::string(guard.guardLog) + ": ") && line.ends_with(ending);
        return lines;
    };
    EXPECT_EQ(crossings("; stores are refused until this clears"), 1u) << server.log();
    EXPECT_EQ(crossings("; stores resume"), 1u) << server.log();
    const HttpAnswer scrape = httpGet(http, "/metrics");
    EXPECT_THAT(observe_test::linesOf(scrape.body),
                Contains("dicom_host_objects_total{calling_ae_title=\"(not in the peers table)\",status="
                         "\"out_of_resources\"} 1"))
        << scrape.body;
    EXPECT_EQ(server.stop(), 0) << server.log();
}

const GuardCase kGuardCases[] = {
    {"FreeSpace", "free-space guard",
     [](const std::filesystem::path&, observe_test::TmpfsMount& tmpfs, std::string& skipped) {
         // A 4 MiB file system that must keep 2 MiB free.
         skipped = tmpfs.mount("size=4m");
         return std::vector<std::string>{"--min-free", "2M"};
     },
     [](const std::filesystem::path& root) {
         std::ofstream(root / "filler", std::ios::binary) << std::string(3 << 20, 'x');
     },
     [](const std::filesystem::path& root) { std::filesystem::remove(root / "filler"); }},
    {"RequiredFile", "mount guard",
     [](const std::filesystem::path& root, observe_test::TmpfsMount&, std::string&) {
         std::ofstream(root / ".mounted");
         return std::vector<std::string>{"--require-file", ".mounted"};
     },
     [](const std::filesystem::path& root) { std::filesystem::remove(root / ".mounted"); },
     [](const std::filesystem::path& root) { std::ofstream(root / ".mounted"); }},
};

INSTANTIATE_TEST_SUITE_P(Guards, StoreGuardTest, testing::ValuesIn(kGuardCases),
                         [](const testing::TestParamInfo<GuardCase>& info) { return info.param.name; });

} // namespace
