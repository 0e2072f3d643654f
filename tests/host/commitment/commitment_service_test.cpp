// The commitment service on a real events journal, delivering reports on
// associations of its own to a requester of the tests' own (DCMTK) that
// listens on a free loopback port: delivered, retried while the requester
// cannot be reached, kept across a restart, given up after its time.
#include "commitment/commitment_service.h"
#include "commitment_peer.h"
#include "events/journal.h"
#include "events_test_support.h"
#include "host_harness.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

namespace {

namespace commitment = host::commitment;
namespace events = host::events;
using events_test::KeptLog;
using events_test::waitUntil;

// SOP class UID of both stored objects and of every reference in the requests.
constexpr const char* kCt = "1.2.840.10008.5.1.4.1.1.2";

class CommitmentService : public ::testing::Test {
protected:
    // Opens an events journal and records two stored objects, instances 1.1 and 1.2, whose files
    // lie under storage/a with paths relative to the storage root. The sync makes the events
    // readable by a service started afterwards. Instance 1.9 is never stored.
    CommitmentService()
    {
        auto opened = events::Journal::open({dir_.path() / "events", 1 << 20, {}, {}});
        EXPECT_TRUE(opened) << opened.status().message();
        journal_ = std::move(*opened);
        std::filesystem::create_directories(dir_.path() / "storage/a");
        for (const char* instance : {"1.1", "1.2"}) {
            writeTextFile(dir_.path() / "storage/a" / instance, instance);
            events::StoredObject object;
            object.sopClassUid = kCt;
            object.sopInstanceUid = instance;
            object.path = std::string("a/") + instance;
            EXPECT_TRUE(journal_->append(events::objectStoredEvent(object, events::Clock::now(), "")));
        }
        EXPECT_TRUE(journal_->sync());
    }

    // A callPort of 0 leaves callAddress unset, so no requester has a call address. Otherwise only
    // MODALITY resolves, to the loopback port. longestPause caps the pause between attempts at 1
    // s, and retryFor is how long an undelivered report is kept trying. Returns null after
    // recording a failure if the service cannot start.
    std::unique_ptr<commitment::CommitmentService> start(std::uint16_t callPort, std::chrono::seconds retryFor)
    {
        commitment::CommitmentSettings settings;
        settings.folder = folder();
        settings.storageRoot = dir_.path() / "storage";
        settings.aeTitle = "HOSTTEST";
        settings.retryFor = retryFor;
        settings.longestPause = std::chrono::seconds(1);
        settings.networkTimeout = std::chrono::seconds(5);
        if (callPort != 0)
            settings.callAddress = [callPort](std::string_view ae) -> std::optional<host::peers::CallAddress> {
                if (ae != "MODALITY")
                    return std::nullopt;
                return host::peers::CallAddress{"127.0.0.1", callPort};
            };
        settings.log = log_.function();
        auto service = commitment::CommitmentService::start(std::move(settings), *journal_);
        EXPECT_TRUE(service) << service.status().message();
        return service ? std::move(*service) : nullptr;
    }

    std::filesystem::path folder() const { return dir_.path() / "commitment"; }
    size_t pendingFiles() const { return HostInstallation::filesUnder(folder()).size(); }

    static commitment::CommitmentRequest request(const std::string& transaction)
    {
        // Two stored references and one never stored, so every report has both committed and
        // failed items.
        return {transaction, {{kCt, "1.1"}, {kCt, "1.2"}, {kCt, "1.9"}}};
    }

    // The service's log lines are kept in memory and printed only when the test failed, to show
    // what the service did.
    ~CommitmentService() override
    {
        if (HasFailure())
            for (const std::string& line : log_.lines())
                std::cerr << "log: " << line << "\n";
    }

    TempDir dir_;
    std::unique_ptr<events::Journal> journal_;
    KeptLog log_;
};

TEST_F(CommitmentService, ReportGoesToTheCallAddressOnAnAssociationOfItsOwn)
{
    CommitmentReportListener requester("MODALITY");
    auto service = start(requester.port(), std::chrono::seconds(60));
    ASSERT_TRUE(service->request("MODALITY", request("1.2.3.1"), 1));
    EXPECT_EQ(pendingFiles(), 1u); // stored before the request is answered

    const std::vector<ReceivedReport> reports = requester.await(1, std::chrono::seconds(60));
    ASSERT_EQ(reports.size(), 1u);
    // Event type 2 because 1.9 was never stored; it fails with reason 0x0112 while 1.1 and 1.2 are
    // committed.
    EXPECT_EQ(reports[0].eventType, 2);
    EXPECT_EQ(reports[0].transactionUid, "1.2.3.1");
    EXPECT_EQ(reports[0].retrieveAeTitle, "HOSTTEST");
    EXPECT_EQ(reports[0].committed, (std::vector<CommitmentItem>{{kCt, "1.1"}, {kCt, "1.2"}}));
    ASSERT_EQ(reports[0].failed.size(), 1u);
    EXPECT_EQ(reports[0].failed[0], std::make_pair(CommitmentItem{kCt, "1.9"}, Uint16{0x0112}));
    const std::string delivered = "storage commitment 1.2.3.1 of MODALITY: report delivered to 127.0.0.1:" +
                                  std::to_string(requester.port());
    EXPECT_TRUE(waitUntil([&] { return log_.contains(delivered); }));
    EXPECT_TRUE(waitUntil([&] { return pendingFiles() == 0; }));
}

TEST_F(CommitmentService, UnreachableRequesterIsRetriedAcrossARestartUntilItAnswers)
{
    // The port is free but unused, so every attempt fails until the listener below opens it.
    const std::uint16_t port = freeLoopbackPort(); // nothing listens there yet
    // An hour of retrying keeps the report from being given up during the test.
    auto service = start(port, std::chrono::seconds(3600));
    ASSERT_TRUE(service->request("MODALITY", request("1.2.3.2"), 1));
    EXPECT_TRUE(waitUntil([&] { return log_.contains("1.2.3.2 of MODALITY: report not delivered to 127.0.0.1"); }));
    EXPECT_TRUE(waitUntil([&] { return log_.contains("; next attempt in 1 s"); }));
    // Destroying the service stops it with the report undelivered; its file must remain for the
    // restart to find.
    service.reset(); // the server stops
    EXPECT_EQ(pendingFiles(), 1u);

    CommitmentReportListener requester("MODALITY", port);
    service = start(port, std::chrono::seconds(3600));
    // On start the service picks up the report left over from before and logs it at once, before
    // any delivery.
    EXPECT_TRUE(log_.contains("storage commitment 1.2.3.2 of MODALITY: pending since before the start"));
    const std::vector<ReceivedReport> reports = requester.await(1, std::chrono::seconds(60));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].transactionUid, "1.2.3.2");
    EXPECT_TRUE(waitUntil([&] { return pendingFiles() == 0; }));
}

TEST_F(CommitmentService, RequesterThatCannotBeReachedIsGivenUpAndLogged)
{
    // With retryFor at 2 s and no association or call address to use, the report is given up
    // quickly and its file removed.
    auto service = start(0, std::chrono::seconds(2)); // no call address for anyone
    ASSERT_TRUE(service->request("WORKSTATION", request("1.2.3.3"), 1));
    EXPECT_TRUE(waitUntil([&] { return log_.contains("1.2.3.3 of WORKSTATION: report not delivered: no association "
                                                     "of the requester is open to carry it, and the peers table "
                                                     "names no call address for it; given up after"); }));
    EXPECT_TRUE(waitUntil([&] { return pendingFiles() == 0; }));
}

} // namespace
