// Storage commitment end to end: `dicom-host serve --events` on loopback,
// storescu sending the objects, and the tests' own DCMTK requester asking
// for commitment: the report on the requester's open association, malformed
// requests refused with their statuses while the association goes on, the
// peers file's right and its `call` address, where a report that could not
// be delivered reaches the requester once it listens again, also after a
// restart of dicom-host in between.
#include "commitment_peer.h"
#include "dicom_objects.h"
#include "host_harness.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <gtest/gtest.h>

#include <functional>

namespace {

// SOP instance the requester names in its N-ACTION command; the same instance that the command
// check in the request test accepts.
constexpr const char* kRequestedInstance = "1.2.840.10008.1.20.1.1";

// Each test runs dicom-host serve over a fresh installation. SetUp skips the test when the toolkit
// component, which provides storescu, is not built, and writes the settings that HostServer starts
// from.
class CommitmentServe : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!toolkitBuilt())
            GTEST_SKIP() << "the toolkit component is not built";
        installation_.writeSettings(settings_);
    }

    // Points the events journal into the installation and sets the retry pause to 1 so undelivered
    // reports are retried quickly. Extra arguments such as --peers come after these.
    std::vector<std::string> serveArgs(const std::vector<std::string>& extra = {}) const
    {
        std::vector<std::string> args = {"--events", (installation_.root() / "events").string(),
                                         "--commitment-retry-pause", "1"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    // Sends `count` fresh objects with storescu; answers what a request names them by.
    std::vector<CommitmentItem> storeObjects(HostServer& server, int count)
    {
        std::vector<std::filesystem::path> files;
        std::vector<CommitmentItem> items;
        for (int i = 0; i < count; ++i) {
            // One file per index, so the objects of a call never overwrite each other.
            const auto file = installation_.root() / ("sent" + std::to_string(i) + ".dcm");
            writeObject(file, freshObject());
            files.push_back(file);
            // The class and instance are read back from the written file, so the items match what
            // storescu actually sends.
            items.push_back({readAttribute(file, DCM_SOPClassUID), readAttribute(file, DCM_SOPInstanceUID)});
        }
        // Sent with calling AE MODALITY, the title the requester later uses. The statuses must be
        // one Success per file, or the commitment expectations below would test nothing.
        const StoreResult stored = storeFiles(server.port(), settings_.aeTitle, files, {"-aet", "MODALITY"});
        EXPECT_EQ(stored.statuses, std::vector<std::string>(count, "Success")) << stored.output;
        return items;
    }

    // Reports not yet delivered are kept as files under events/commitment, so this count is 0 once
    // every report is delivered.
    size_t pendingReports() const
    {
        return HostInstallation::filesUnder(installation_.root() / "events/commitment").size();
    }

    void writePeers(const std::string& text) const { writeTextFile(peersFile(), text); }
    std::filesystem::path peersFile() const { return installation_.root() / "peers.conf"; }

    HostInstallation installation_;
    HostSettings settings_;
};

TEST_F(CommitmentServe, ReportArrivesOnTheRequestersOpenAssociation)
{
    HostServer server(installation_, settings_, serveArgs());
    std::vector<CommitmentItem> items = storeObjects(server, 3);
    // Two references that must fail: an instance that was never stored, and a stored instance
    // named with a different SOP class.
    const CommitmentItem neverSent{items[0].sopClassUid, freshUid()};
    const CommitmentItem otherClass{"1.2.840.10008.5.1.4.1.1.4", items[2].sopInstanceUid};

    CommitmentRequester requester("MODALITY", settings_.aeTitle, server.port());
    ASSERT_TRUE(requester.connect().good());
    ASSERT_TRUE(requester.commitmentAccepted());
    const std::string transaction = freshUid();
    // Starting from 0xFFFF rather than 0 means a status the request never set cannot pass for
    // Success.
    Uint16 status = 0xFFFF;
    ASSERT_TRUE(requester
                    .request(commitmentRequestDataSet(transaction, {items[0], neverSent, items[1], otherClass}).get(),
                             status)
                    .good());
    EXPECT_EQ(status, STATUS_Success);

    const std::optional<ReceivedReport> report = requester.awaitReport(30);
    ASSERT_TRUE(report);
    // Event type 2 because some references failed. Committed items keep the request's order with
    // the failures left out.
    EXPECT_EQ(report->eventType, 2);
    EXPECT_EQ(report->transactionUid, transaction);
    EXPECT_EQ(report->retrieveAeTitle, settings_.aeTitle);
    EXPECT_EQ(report->committed, (std::vector<CommitmentItem>{items[0], items[1]}));
    // The never-sent instance fails with reason 0x0112 and the class mismatch with 0x0119, so the
    // two failures are told apart.
    EXPECT_EQ(report->failed, (std::vector<std::pair<CommitmentItem, Uint16>>{{neverSent, 0x0112},
                                                                              {otherClass, 0x0119}}));

    // Everything committed: event type 1, on the same association again.
    const std::string second = freshUid();
    ASSERT_TRUE(requester.request(commitmentRequestDataSet(second, items).get(), status).good());
    EXPECT_EQ(status, STATUS_Success);
    const std::optional<ReceivedReport> all = requester.awaitReport(30);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->eventType, 1);
    EXPECT_EQ(all->committed, items);
    requester.release();

    // The log line tells that the report went on the requester's own association. A pending count
    // of 0 shows the stored report was removed after delivery.
    EXPECT_TRUE(server.waitForLog("storage commitment " + second + " of MODALITY: report delivered on association"));
    EXPECT_EQ(pendingReports(), 0u);
}

TEST_F(CommitmentServe, MalformedRequestsAreRefusedWithTheirStatusAndTheAssociationGoesOn)
{
    HostServer server(installation_, settings_, serveArgs());
    const std::vector<CommitmentItem> items = storeObjects(server, 1);
    struct Case {
        const char* name;
        std::function<void(DcmDataset&)> spoil;
        Uint16 actionType;
        const char* requestedInstance;
        Uint16 status;
    };
    // The item cases spoil the request's only item, item 0. The last two rows leave the data set
    // sound and spoil the command instead.
    const Case cases[] = {
        {"no Transaction UID", [](DcmDataset& d) { d.findAndDeleteElement(DCM_TransactionUID); }, 1,
         kRequestedInstance, STATUS_N_MissingAttribute},
        {"no Referenced SOP Sequence", [](DcmDataset& d) { d.findAndDeleteElement(DCM_ReferencedSOPSequence); }, 1,
         kRequestedInstance, STATUS_N_MissingAttribute},
        {"empty Referenced SOP Sequence",
         [](DcmDataset& d) {
             d.findAndDeleteElement(DCM_ReferencedSOPSequence);
             d.insertEmptyElement(DCM_ReferencedSOPSequence);
         },
         1, kRequestedInstance, STATUS_N_MissingAttributeValue},
        {"item without its instance",
         [](DcmDataset& d) {
             DcmItem* item = nullptr;
             d.findOrCreateSequenceItem(DCM_ReferencedSOPSequence, item, 0);
             item->findAndDeleteElement(DCM_ReferencedSOPInstanceUID);
         },
         1, kRequestedInstance, STATUS_N_MissingAttribute},
        {"item without its class",
         [](DcmDataset& d) {
             DcmItem* item = nullptr;
             d.findOrCreateSequenceItem(DCM_ReferencedSOPSequence, item, 0);
             item->findAndDeleteElement(DCM_ReferencedSOPClassUID);
         },
         1, kRequestedInstance, STATUS_N_MissingAttribute},
        {"action type 2", [](DcmDataset&) {}, 2, kRequestedInstance, STATUS_N_NoSuchAction},
        {"another requested instance", [](DcmDataset&) {}, 1, "1.2.3.4", STATUS_N_NoSuchSOPInstance},
    };
    CommitmentRequester requester("MODALITY", settings_.aeTitle, server.port());
    ASSERT_TRUE(requester.connect().good());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto dataSet = commitmentRequestDataSet(freshUid(), items);
        c.spoil(*dataSet);
        Uint16 status = 0;
        // good() only means the exchange itself worked; the refusal comes back in status, and the
        // association stays open for the next case.
        ASSERT_TRUE(requester.request(dataSet.get(), status, c.actionType, c.requestedInstance).good());
        EXPECT_EQ(status, c.status);
    }
    // Refused requests leave no report to deliver.
    EXPECT_EQ(pendingReports(), 0u);
    // The echo and the sound request that follows show that the association still works after all
    // the refusals.
    EXPECT_TRUE(requester.echo().good());
    Uint16 status = 0xFFFF;
    ASSERT_TRUE(requester.request(commitmentRequestDataSet(freshUid(), items).get(), status).good());
    EXPECT_EQ(status, STATUS_Success);
    const std::optional<ReceivedReport> report = requester.awaitReport(30);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->eventType, 1);
    requester.release();
    EXPECT_EQ(server.stop(), 0);
    // Exactly one refusal is logged per case, counted after stop so the log is complete.
    EXPECT_EQ(countOccurrences(server.log(), "storage commitment request refused"), std::size(cases));
}

TEST_F(CommitmentServe, PeersFileDecidesWhoMayAskAndWhereReportsGoAcrossARestart)
{
    // A free port where nothing listens yet, given to MODALITY as its call address; STOREONLY has
    // no commitment right and no call address.
    const std::uint16_t callPort = freeLoopbackPort();
    writePeers("[MODALITY]\naddresses = 127.0.0.1\nallow = echo, store, commitment\ncall = 127.0.0.1:" +
               std::to_string(callPort) + "\n[STOREONLY]\naddresses = 127.0.0.1\nallow = echo, store\n");
    auto server = std::make_unique<HostServer>(installation_, settings_, serveArgs({"--peers", peersFile().string()}));
    const std::vector<CommitmentItem> items = storeObjects(*server, 2);

    CommitmentRequester storeOnly("STOREONLY", settings_.aeTitle, server->port());
    ASSERT_TRUE(storeOnly.connect().good());
    // STOREONLY is allowed to store but not to ask for commitment, so commitment is not accepted
    // on its association.
    EXPECT_FALSE(storeOnly.commitmentAccepted());
    storeOnly.release();

    // The requester asks and leaves; nothing listens at its call address.
    const std::string transaction = freshUid();
    {
        CommitmentRequester requester("MODALITY", settings_.aeTitle, server->port());
        ASSERT_TRUE(requester.connect().good());
        Uint16 status = 0xFFFF;
        ASSERT_TRUE(requester.request(commitmentRequestDataSet(transaction, items).get(), status).good());
        EXPECT_EQ(status, STATUS_Success);
        // Released before the report is sent, so the report cannot go on this association and goes
        // to the call address, where nothing listens.
        requester.release();
    }
    ASSERT_TRUE(server->waitForLog("storage commitment " + transaction + " of MODALITY: report not delivered to 127.0.0.1:" +
                                   std::to_string(callPort)));
    EXPECT_EQ(server->stop(), 0);
    // Destroying the server after stop lets the second HostServer start over the same
    // installation. The one report file left behind is what must survive the restart.
    server.reset();
    EXPECT_EQ(pendingReports(), 1u);

    // Back with the requester listening: the report kept across the restart arrives.
    CommitmentReportListener listener("MODALITY", callPort);
    server = std::make_unique<HostServer>(installation_, settings_, serveArgs({"--peers", peersFile().string()}));
    const std::vector<ReceivedReport> reports = listener.await(1, std::chrono::seconds(60));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].transactionUid, transaction);
    EXPECT_EQ(reports[0].eventType, 1);
    EXPECT_EQ(reports[0].committed, items);
    EXPECT_TRUE(server->waitForLog("storage commitment " + transaction + " of MODALITY: report delivered to 127.0.0.1:" +
                                   std::to_string(callPort)));
}

} // namespace
