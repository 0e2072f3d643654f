// dicom-host's metrics updated from several association threads at once,
// while the peers table is read again and scrapes render: no update is lost
// (run under TSan, which also finds any unsynchronised access).
#include "observe/host_metrics.h"

#include "observe_test_support.h"
#include "temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using host::observe::HostMetrics;
using host::observe::ObjectStatus;
using testing::Contains;

// Four association threads make every update at the same time as a thread that keeps reloading the
// peers table and one that keeps rendering; each final count must equal the exact product of the
// loop sizes.
TEST(MetricsConcurrency, NoUpdateIsLostUnderConcurrentAssociationsReloadsAndScrapes)
{
    constexpr int kThreads = 4;
    constexpr int kObjects = 20000;
    // Each thread runs 20000 / 500 = 40 associations of 500 objects.
    constexpr int kObjectsPerAssociation = 500;
    TempDir root;
    HostMetrics metrics({.version = "1", .dcmtkVersion = "3.6.7", .storageRoot = root.path()});
    // One peer per thread, so each peer's success series should end at exactly kObjects.
    const std::vector<std::string> peers = {"CT0", "CT1", "CT2", "CT3"};
    ASSERT_TRUE(metrics.setKnownCallingAeTitles(peers));

    // Set only after every association thread has joined, so reloads and scrapes overlap every
    // update.
    std::atomic<bool> done{false};
    std::thread reloader([&] {
        while (!done)
            EXPECT_TRUE(metrics.setKnownCallingAeTitles(peers));
    });
    std::thread scraper([&] {
        while (!done)
            EXPECT_FALSE(metrics.render().empty());
    });
    std::vector<std::thread> associations;
    for (int t = 0; t < kThreads; ++t)
        associations.emplace_back([&, t] {
            for (int association = 0; association < kObjects / kObjectsPerAssociation; ++association) {
                metrics.associationAccepted();
                // Looked up once per association and used for all of its objects.
                const auto callingAe = metrics.callingAe(peers[t]);
                for (int i = 0; i < kObjectsPerAssociation; ++i) {
                    // Kept alive until the end of the iteration; the in-flight gauge is expected
                    // back at 0 once every one is gone.
                    const auto inFlight = metrics.objectBegun();
                    metrics.bytesReceived(10);
                    metrics.objectAnswered(callingAe, ObjectStatus::Success, std::chrono::microseconds(i));
                    // i = 0, 10, ..., 490 gives 50 rounds of 10 per association, so 4 × 20000 / 10
                    // = 8000 rounds and a batch sum of 80000 objects.
                    if (i % 10 == 0)
                        metrics.roundCommitted(10, std::chrono::microseconds(50));
                }
            }
        });
    for (auto& thread : associations)
        thread.join();
    done = true;
    reloader.join();
    scraper.join();

    const auto lines = observe_test::linesOf(metrics.render());
    const auto line = [](const std::string& name, long long value) { return name + " " + std::to_string(value); };
    // 4 × 20000 / 500 = 160 associations.
    EXPECT_THAT(lines, Contains(line("dicom_host_associations_accepted_total", kThreads * kObjects /
                                                                                 kObjectsPerAssociation)));
    // 10 bytes × 4 threads × 20000 objects = 800000.
    EXPECT_THAT(lines, Contains(line("dicom_host_received_bytes_total", 10LL * kThreads * kObjects)));
    EXPECT_THAT(lines, Contains(line("dicom_host_objects_in_flight", 0)));
    EXPECT_THAT(lines, Contains(line("dicom_host_object_latency_seconds_count", kThreads * kObjects)));
    EXPECT_THAT(lines, Contains(line("dicom_host_commit_batch_objects_count", kThreads * kObjects / 10)));
    EXPECT_THAT(lines, Contains(line("dicom_host_commit_batch_objects_sum", kThreads * kObjects)));
    for (const std::string& peer : peers)
        EXPECT_THAT(lines, Contains(line("dicom_host_objects_total{calling_ae_title=\"" + peer +
                                             "\",status=\"success\"}",
                                         kObjects)));
}

} // namespace
