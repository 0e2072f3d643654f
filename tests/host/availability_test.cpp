// dicom-host serve against peers that hold connections: silent TCP
// connections, associations that send nothing or only C-ECHOs, more
// connections than the server lets wait for their handshake or than its
// open-file limit allows, a peer that drops connections in the middle of an
// object. Timeouts are short and set by each test; waits are on log lines and
// client exits, bounded by those timeouts. And an incoming folder removed
// while the server runs.
#include "dicom_objects.h"
#include "host_harness.h"
#include "raw_association.h"

#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/scu.h>
#include <dcmtk/oflog/oflog.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

class AvailabilityTest : public ::testing::Test {
protected:
    ~AvailabilityTest() override
    {
        for (int fd : silent_)
            close(fd);
    }

    void holdSilentConnections(std::uint16_t port, int count)
    {
        for (int i = 0; i < count; ++i)
            silent_.push_back(connectLoopback(port));
    }

    // An association proposing `sopClass` in explicit VR little endian; null
    // when it is not accepted.
    std::unique_ptr<DcmSCU> openAssociation(std::uint16_t port, const char* callingAe, const char* sopClass)
    {
        OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
        auto scu = std::make_unique<DcmSCU>();
        scu->setPeerHostName("127.0.0.1");
        scu->setPeerPort(port);
        scu->setPeerAETitle(settings.aeTitle.c_str());
        scu->setAETitle(callingAe);
        OFList<OFString> syntaxes;
        syntaxes.push_back(UID_LittleEndianExplicitTransferSyntax);
        scu->addPresentationContext(sopClass, syntaxes);
        if (scu->initNetwork().bad() || scu->negotiateAssociation().bad())
            return nullptr;
        return scu;
    }

    // An association that echoes once and then sends nothing.
    std::unique_ptr<DcmSCU> holdIdleAssociation(std::uint16_t port, const char* callingAe = "HOLDER")
    {
        std::unique_ptr<DcmSCU> scu = openAssociation(port, callingAe, UID_VerificationSOPClass);
        if (!scu || scu->sendECHORequest(0).bad())
            return nullptr;
        return scu;
    }

    // echoscu, waiting at most `seconds` for the association's answer.
    ProcessResult echo(std::uint16_t port, int seconds)
    {
        return runToEnd({"echoscu", "-ta", std::to_string(seconds), "-to", std::to_string(seconds), "-aec",
                         settings.aeTitle, "127.0.0.1", std::to_string(port)},
                        clientOptions());
    }

    // Opens an association, starts a C-STORE and ends the connection in the
    // middle of the object's data set; returns once the server has closed
    // its end too. False when the association was not accepted.
    bool dropMidObject(std::uint16_t port)
    {
        const int fd = connectLoopback(port);
        const raw::ProposedContext context{1, UID_CTImageStorage, {UID_LittleEndianImplicitTransferSyntax}};
        raw::sendAll(fd, raw::associateRequest(settings.aeTitle, "DROPPER", {context}));
        const bool accepted = raw::readPdu(fd).type == raw::kAssociateAccept;
        if (accepted) {
            raw::sendAll(fd, raw::dataPdu(1, true, true, raw::storeCommand(UID_CTImageStorage, freshUid(), 1)));
            raw::sendAll(fd, raw::dataPdu(1, false, false, std::string(4096, '\0')));
        }
        shutdown(fd, SHUT_WR);
        while (raw::readPdu(fd).type != raw::kNone) {
        }
        close(fd);
        return accepted;
    }

    HostInstallation installation;
    HostSettings settings;
    std::vector<int> silent_;
};

TEST_F(AvailabilityTest, SilentConnectionsTakeNoAssociationSlot)
{
    // The handshake timeout is far beyond the client's wait: only a server
    // that keeps silent connections out of the slots answers in time.
    HostServer server(installation, settings, {"--max-associations", "2", "--handshake-timeout", "120"});
    holdSilentConnections(server.port(), 8);

    ProcessResult answered = echo(server.port(), 5);

    EXPECT_EQ(answered.exitStatus, 0) << answered.output << "\n" << server.log();
    EXPECT_EQ(server.stop(), 0) << server.log();
    EXPECT_EQ(countOccurrences(server.log(), "closed: shutting down"), 8u) << server.log();
}

TEST_F(AvailabilityTest, IdleAssociationsAreAbortedSoThatASenderGetsIn)
{
    constexpr int kIdleSeconds = 2;
    HostServer server(installation, settings,
                      {"--max-associations", "2", "--idle-timeout", std::to_string(kIdleSeconds),
                       "--handshake-timeout", "120"});
    holdSilentConnections(server.port(), 8);
    std::unique_ptr<DcmSCU> first = holdIdleAssociation(server.port());
    std::unique_ptr<DcmSCU> second = holdIdleAssociation(server.port());
    ASSERT_TRUE(first && second) << server.log();
    const auto held = std::chrono::steady_clock::now();

    ProcessResult refused = echo(server.port(), 5);
    EXPECT_NE(refused.output.find("Local Limit Exceeded"), std::string::npos) << refused.output;

    // Within the idle timeout and a few seconds both holders are cut off,
    // and the next sender is served.
    const bool aborted = server.process().waitForOutput(
        [](const std::string& log) { return countOccurrences(log, "aborted: no request for 2 s") >= 2; },
        std::chrono::seconds(kIdleSeconds + 5));
    ASSERT_TRUE(aborted) << server.log();
    ProcessResult served = echo(server.port(), 5);
    EXPECT_EQ(served.exitStatus, 0) << served.output << "\n" << server.log();
    EXPECT_LT(std::chrono::steady_clock::now() - held, std::chrono::seconds(kIdleSeconds + 5));
    EXPECT_TRUE(first->sendECHORequest(0).bad());
    EXPECT_EQ(server.stop(), 0) << server.log();
}

TEST_F(AvailabilityTest, AnAssociationIdleBeyondTheGraceGivesWayToANewSender)
{
    // One peer opens eight associations and keeps each alive with C-ECHOs;
    // a sender from the same address comes once they are idle beyond the
    // grace. The bound that stops the holder decides which association it
    // finds full: all of them, or its peer address's or its calling AE
    // title's share.
    constexpr int kGraceSeconds = 1;
    struct Row {
        const char* name;
        std::vector<std::string> options;
        const char* holderAe;
        size_t held;
        const char* holderRefused;
    } rows[] = {
        {"every slot", {"--max-per-peer", "8", "--max-per-calling-ae", "8"}, "HOLDER", 8, ""},
        {"one peer address's share", {}, "HOLDER", 4, "rejected: too many associations from 127.0.0.1 (limit 4)"},
        {"one calling AE title's share",
         {"--max-per-peer", "8"},
         "STORESCU",
         4,
         "rejected: too many associations with calling AE title STORESCU (limit 4)"},
    };
    TempDir sources;
    const std::filesystem::path object = sources.path() / "object.dcm";
    writeObject(object, freshObject());
    for (const Row& row : rows) {
        std::vector<std::string> options = {"--idle-grace", std::to_string(kGraceSeconds)};
        options.insert(options.end(), row.options.begin(), row.options.end());
        HostServer server(installation, settings, options);
        std::vector<std::unique_ptr<DcmSCU>> holders;
        for (int i = 0; i < 8; ++i)
            if (std::unique_ptr<DcmSCU> holder = holdIdleAssociation(server.port(), row.holderAe))
                holders.push_back(std::move(holder));
        const auto lastHeld = std::chrono::steady_clock::now();
        ASSERT_EQ(holders.size(), row.held) << row.name << "\n" << server.log();
        if (row.held < 8) {
            EXPECT_TRUE(server.waitForLog(row.holderRefused, 8 - row.held)) << row.name << "\n" << server.log();
        }

        // Echoes keep coming on every held association; they are no activity.
        std::atomic<bool> echoing{true};
        std::thread echoes([&] {
            while (echoing)
                for (const auto& holder : holders)
                    holder->sendECHORequest(0);
        });
        // The holders are idle beyond the grace from here on: the server
        // stamped each before acknowledging it, so before lastHeld.
        std::this_thread::sleep_until(lastHeld + std::chrono::seconds(kGraceSeconds));
        const auto sent = std::chrono::steady_clock::now();
        const StoreResult stored = storeFiles(server.port(), settings.aeTitle, {object});
        const auto served = std::chrono::steady_clock::now() - sent;
        // The holder accepted first, idle the longest, is aborted for it
        // (by its own worker, which logs it after the A-ABORT).
        EXPECT_TRUE(server.waitForLog("its slot given to association #")) << row.name << "\n" << server.log();
        echoing = false;
        echoes.join();

        EXPECT_EQ(stored.statuses, std::vector<std::string>{"Success"}) << row.name << "\n"
                                                                        << stored.output << server.log();
        EXPECT_LT(served, std::chrono::seconds(10)) << row.name;
        EXPECT_TRUE(holders.front()->sendECHORequest(0).bad()) << row.name;
        for (size_t i = 1; i < holders.size(); ++i)
            EXPECT_TRUE(holders[i]->sendECHORequest(0).good()) << row.name << ", holder " << i;
        EXPECT_EQ(countOccurrences(server.log(), "its slot given to association #"), 1u) << row.name << "\n"
                                                                                            << server.log();
        EXPECT_EQ(server.stop(), 0) << row.name << "\n" << server.log();
    }
}

TEST_F(AvailabilityTest, AConnectionWithoutAssociationRequestIsClosedAfterTheHandshakeTimeout)
{
    HostServer server(installation, settings, {"--handshake-timeout", "1"});
    holdSilentConnections(server.port(), 1);

    ASSERT_TRUE(server.waitForLog("closed: no association request within 1 s")) << server.log();
    char byte;
    EXPECT_EQ(recv(silent_.front(), &byte, 1, 0), 0); // the server has closed its end
    EXPECT_EQ(server.stop(), 0) << server.log();
}

TEST_F(AvailabilityTest, MoreConnectionsThanMayAwaitTheirRequestDisplaceTheOldest)
{
    // With one association slot, 33 connections may be in their handshake.
    HostServer server(installation, settings, {"--max-associations", "1", "--handshake-timeout", "120"});
    holdSilentConnections(server.port(), 40);

    ProcessResult answered = echo(server.port(), 5);

    EXPECT_EQ(answered.exitStatus, 0) << answered.output << "\n" << server.log();
    EXPECT_TRUE(server.waitForLog("the oldest of more than 33 connections awaiting their association request", 8))
        << server.log();
    char byte;
    EXPECT_EQ(recv(silent_.front(), &byte, 1, 0), 0);
    EXPECT_EQ(server.stop(), 0) << server.log();
}

TEST_F(AvailabilityTest, ASenderDroppingMidObjectHarmsNoOtherAssociation)
{
    if (!toolkitBuilt())
        GTEST_SKIP() << "the toolkit component is not built";
    // 300 objects over 30 associations, two at a time, while another peer
    // keeps dropping its connection in the middle of an object: every drop
    // frees a descriptor number that the next connection accepted is given.
    TempDir sources;
    std::vector<std::vector<std::filesystem::path>> batches(30);
    for (size_t i = 0; i < 300; ++i) {
        batches[i % batches.size()].push_back(sources.path() / (std::to_string(i) + ".dcm"));
        writeObject(batches[i % batches.size()].back(), freshObject());
    }
    // The dropping peer and the senders share one address here.
    HostServer server(installation, settings, {"--max-per-peer", "8"});

    std::atomic<bool> sending{true};
    size_t drops = 0;
    std::thread dropper([&] {
        while (sending)
            drops += dropMidObject(server.port());
    });
    std::atomic<size_t> next{0};
    std::vector<std::string> statuses[2];
    std::vector<std::thread> senders;
    for (auto& list : statuses)
        senders.emplace_back([&] {
            for (size_t batch; (batch = next++) < batches.size();) {
                const StoreResult sent = storeFiles(server.port(), settings.aeTitle, batches[batch]);
                list.insert(list.end(), sent.statuses.begin(), sent.statuses.end());
            }
        });
    for (std::thread& sender : senders)
        sender.join();
    sending = false;
    dropper.join();

    size_t successes = 0;
    for (const auto& list : statuses)
        successes += std::count(list.begin(), list.end(), "Success");
    EXPECT_EQ(successes, 300u) << server.log();
    EXPECT_GT(drops, 0u);
    EXPECT_EQ(server.stop(), 0) << server.log();
}

TEST_F(AvailabilityTest, UnderALowOpenFileLimitSilentConnectionsLeaveAnAssociationItsFiles)
{
    if (!toolkitBuilt())
        GTEST_SKIP() << "the toolkit component is not built";
    TempDir sources;
    std::vector<std::filesystem::path> files;
    for (int i = 0; i < 40; ++i) {
        files.push_back(sources.path() / (std::to_string(i) + ".dcm"));
        writeObject(files.back(), freshObject());
    }
    // 64 open files, and no raising it: the hard limit is the same. Both
    // association slots are taken, so the flood runs into the limit.
    ChildOptions limited;
    limited.openFileLimit = 64;
    HostServer server(installation, settings, {"--max-associations", "2", "--handshake-timeout", "120"}, limited);
    std::unique_ptr<DcmSCU> holder = holdIdleAssociation(server.port());
    ASSERT_TRUE(holder) << server.log();

    std::unique_ptr<DcmSCU> sender = openAssociation(server.port(), "SENDER", UID_CTImageStorage);
    ASSERT_TRUE(sender) << server.log();
    const auto flooded = std::chrono::steady_clock::now();
    holdSilentConnections(server.port(), 200);

    // The association open before the flood files every object; one opened
    // after it too.
    const T_ASC_PresentationContextID context =
        sender->findPresentationContextID(UID_CTImageStorage, UID_LittleEndianExplicitTransferSyntax);
    for (size_t i = 0; i < 20; ++i) {
        Uint16 status = 0xFFFF;
        EXPECT_TRUE(sender->sendSTORERequest(context, files[i].c_str(), nullptr, status).good()) << i;
        EXPECT_EQ(status, STATUS_Success) << i << "\n" << server.log();
    }
    EXPECT_TRUE(sender->releaseAssociation().good());
    const auto tenSecondsSinceFlood = (std::chrono::steady_clock::now() - flooded) / std::chrono::seconds(10);
    const StoreResult later = storeFiles(server.port(), settings.aeTitle, {files.begin() + 20, files.end()});
    EXPECT_EQ(std::count(later.statuses.begin(), later.statuses.end(), "Success"), 20) << later.output
                                                                                      << server.log();

    EXPECT_NE(server.log().find("open-file limit 64: room for "), std::string::npos) << server.log();
    EXPECT_EQ(server.log().find("Too many open files"), std::string::npos) << server.log();
    // Running out is logged once, then at most every 10 s with a count.
    EXPECT_EQ(countOccurrences(server.log(), "open files: the open-file limit (64, room for "), 1u) << server.log();
    EXPECT_LE(countOccurrences(server.log(), "open files: "), 1u + tenSecondsSinceFlood) << server.log();
    EXPECT_EQ(server.stop(), 0) << server.log();
}

TEST_F(AvailabilityTest, TheNextObjectRecreatesAVanishedIncomingFolder)
{
    if (!toolkitBuilt())
        GTEST_SKIP() << "the toolkit component is not built";
    TempDir sources;
    std::vector<ObjectSpec> specs = {freshObject(), freshObject()};
    std::vector<std::filesystem::path> files;
    for (const ObjectSpec& spec : specs) {
        files.push_back(sources.path() / (spec.sopUid + ".dcm"));
        writeObject(files.back(), spec);
    }
    HostServer server(installation, settings);

    EXPECT_EQ(storeFiles(server.port(), settings.aeTitle, {files[0]}).statuses, std::vector<std::string>{"Success"});
    std::filesystem::remove_all(installation.incoming());
    StoreResult sent = storeFiles(server.port(), settings.aeTitle, {files[1]});

    EXPECT_EQ(sent.statuses, std::vector<std::string>{"Success"}) << sent.output << "\n" << server.log();
    EXPECT_NE(server.log().find("the incoming folder " + installation.incoming().string() +
                                " had disappeared: created it again"),
              std::string::npos)
        << server.log();
    for (const ObjectSpec& spec : specs)
        EXPECT_TRUE(std::filesystem::is_regular_file(installation.filedPath(spec.studyUid, spec.seriesUid, spec.sopUid)))
            << spec.sopUid;
    EXPECT_EQ(server.stop(), 0) << server.log();
}

} // namespace
