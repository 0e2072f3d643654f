// Known peers end to end: dicom-host serve with a peers file, and DCMTK's
// echoscu and storescu as the peers, each connecting from the loopback
// address its case names (127.0.0.0/8 gives many; a preloaded library binds
// the client to one: source_address.cpp). The peer sees the rejection as
// DICOM says it (rejected permanent, service user, calling AE title not
// recognized) and the log says which check failed; a service a peer may not
// use is refused per presentation context. Also: open mode, no file, the
// client's address from HAProxy's PROXY header (send-proxy-v2), and reloads
// on SIGHUP.
#include "dicom_objects.h"
#include "host_harness.h"
#include "raw_store_scu.h"

#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/dimse.h>

#include <gtest/gtest.h>

#include <signal.h>

#include <stdexcept>

namespace {

const std::string kPeers = "; senders of the tests, each by the loopback address it connects from\n"
                           "[STORE_OK]\naddresses = 127.0.0.3\nallow = echo, store\n"
                           "[RANGE]\naddresses = 127.0.0.4/31   ; 127.0.0.4 and .5\nallow = store\n"
                           "[ECHO_ONLY]\naddresses = 127.0.0.0/8\nallow = echo\n"
                           "[NAMED]\naddresses = localhost\nallow = echo, store\n"
                           "[BALANCED]\naddresses = 127.0.0.9\nallow = store\n"
                           "[AT_BALANCER]\naddresses = 127.0.0.2\nallow = store\n"
                           "; the shipped HAProxy configuration's health check, from the balancer\n"
                           "[HAPROXY-CHECK]\naddresses = 127.0.0.2\nallow = echo\n";

// The configuration file named at build time. The balancer test reads it and rewrites its
// addresses rather than keeping a copy of its own.
const std::filesystem::path kHaproxyConfig = DSP_HAPROXY_CONFIG;

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    if (at == std::string::npos)
        throw std::runtime_error("'" + from + "' not found in " + kHaproxyConfig.string());
    return text.replace(at, from.size(), to);
}

// Echo runs echoscu and Store runs storescu. Only Store attempts are checked against what ends up
// filed.
enum class Tool { Echo, Store };
enum class Outcome {
    Served,    // accepted, and the echo or the store succeeds
    Rejected,  // A-ASSOCIATE-RJ: the client sees why; `logged` says which check failed
    NoService, // accepted, but its one presentation context refused: the peer may not use it
};

// One row of an attempt table: the client and its calling AE title, the address it connects from,
// and what the server must do.
struct Attempt {
    const char* name;
    Tool tool;
    std::string callingAe;
    std::string from; // the client's loopback address
    Outcome outcome;
    std::string logged = ""; // Rejected: the server's reason; NoService: the peer's rights
};

class KnownPeersTest : public ::testing::Test {
protected:
    // Runs before every test. Tests that need another table overwrite the file before they start
    // their server.
    void SetUp() override { writeTextFile(peersFile(), kPeers); }

    // The one path used for writing the table, for the server's --peers argument and in the
    // expected log lines, so a SIGHUP rereads the file the test has just rewritten.
    std::filesystem::path peersFile() const { return installation.root() / "peers.conf"; }
    std::vector<std::string> withPeers(std::vector<std::string> more = {}) const
    {
        more.insert(more.begin(), {"--peers", peersFile().string()});
        return more;
    }

    static ChildOptions from(const std::string& address)
    {
        ChildOptions options = clientOptions();
        options.environment.push_back("LD_PRELOAD=" DSP_SOURCE_ADDRESS_LIBRARY);
        options.environment.push_back("DSP_SOURCE_ADDRESS=" + address);
        return options;
    }

    // Each attempt in turn against `server`, through `port` (the server's,
    // or a balancer's in front of it).
    void expectAttempts(HostServer& server, std::uint16_t port, const std::vector<Attempt>& attempts)
    {
        // Each attempt sends a fresh object, so its filed path can only exist because of this
        // attempt.
        for (const Attempt& attempt : attempts) {
            const ObjectSpec spec = freshObject();
            const std::filesystem::path object = sources.path() / (spec.sopUid + ".dcm");
            writeObject(object, spec);
            // Both tools call settings.aeTitle and differ only in the calling AE title and the
            // port, so the row alone decides the outcome.
            const std::vector<std::string> argv =
                attempt.tool == Tool::Echo
                    ? std::vector<std::string>{"echoscu", "-v", "-aet", attempt.callingAe, "-aec", settings.aeTitle,
                                               "127.0.0.1", std::to_string(port)}
                    : storescuCommand(port, settings.aeTitle, {object}, {"-aet", attempt.callingAe});
            const ProcessResult run = runToEnd(argv, from(attempt.from));
            const std::string who = "from " + attempt.from + ": " + attempt.callingAe + " -> " + settings.aeTitle;
            const std::string context = std::string(attempt.name) + "\n" + run.output + server.log();
            switch (attempt.outcome) {
            case Outcome::Served:
                EXPECT_EQ(run.exitStatus, 0) << context;
                // Waits for the server's line rather than reading the log once.
                EXPECT_TRUE(server.waitForLog(who + " accepted (")) << context;
                break;
            case Outcome::Rejected:
                // A rejection must show up on both sides. The client must print the reason as
                // DICOM states it, and the server must append the check that failed, taken from
                // `logged`.
                EXPECT_NE(run.exitStatus, 0) << context;
                EXPECT_NE(run.output.find("Result: Rejected Permanent, Source: Service User"), std::string::npos)
                    << context;
                EXPECT_NE(run.output.find("Reason: Calling AE Title Not Recognized"), std::string::npos) << context;
                EXPECT_TRUE(server.waitForLog(who + " rejected: calling AE title not recognised: " + attempt.logged))
                    << context;
                break;
            case Outcome::NoService:
                EXPECT_NE(run.exitStatus, 0) << context;
                // "0 of" means the association was accepted with none of its presentation
                // contexts. The refusal line then quotes the peer's allow list, e.g. "echo" for
                // ECHO_ONLY.
                EXPECT_TRUE(server.waitForLog(who + " accepted (0 of ")) << context;
                EXPECT_NE(server.log().find("refused, not allowed by the peers file (allow = " + attempt.logged + "))"),
                          std::string::npos)
                    << context;
                break;
            }
            if (attempt.tool == Tool::Store) {
                const bool stored = attempt.outcome == Outcome::Served;
                // Only a served store must report exactly one Success status.
                if (stored) {
                    EXPECT_EQ(storeStatuses(run.output), std::vector<std::string>{"Success"}) << context;
                }
                // Filing is checked only when the toolkit is built. Then the object must be under
                // its final path exactly when the store was served, and absent when it was
                // rejected or refused.
                if (toolkitBuilt()) {
                    EXPECT_EQ(std::filesystem::exists(installation.filedPath(spec.studyUid, spec.seriesUid, spec.sopUid)),
                              stored)
                        << context;
                }
            }
        }
    }

    HostInstallation installation;
    // Holds the called AE title every client uses. The balancer test changes it before the server
    // starts.
    HostSettings settings;
    TempDir sources;
};

TEST_F(KnownPeersTest, AdmitsEachPeerFromItsAddressesToWhatItMayDo)
{
    HostServer server(installation, settings, withPeers());
    // "unknown calling AE titles refused" marks closed mode, the default when --peers-open is not
    // given.
    EXPECT_NE(server.log().find("peers file " + peersFile().string() + ": 7 peers; unknown calling AE titles refused"),
              std::string::npos)
        << server.log();
    // The rows cover the following. Letter case counts ("store_ok" is unknown). A known title is
    // bound to its own addresses. .5 lies inside RANGE's /31 and .6 just outside it. NAMED's
    // "localhost" resolves to 127.0.0.1. A peer's rights are enforced per presentation context in
    // both directions.
    expectAttempts(server, server.port(),
                   {
                       {"unknown calling AE title", Tool::Echo, "STRANGER", "127.0.0.3", Outcome::Rejected,
                        "calling AE title not in the peers file"},
                       {"AE titles are matched with their letter case", Tool::Echo, "store_ok", "127.0.0.3",
                        Outcome::Rejected, "calling AE title not in the peers file"},
                       {"known AE title from its address", Tool::Store, "STORE_OK", "127.0.0.3", Outcome::Served},
                       {"known AE title from another loopback address", Tool::Store, "STORE_OK", "127.0.0.2",
                        Outcome::Rejected, "address 127.0.0.2 is not one of STORE_OK's"},
                       {"from its range", Tool::Store, "RANGE", "127.0.0.5", Outcome::Served},
                       {"from just outside its range", Tool::Store, "RANGE", "127.0.0.6", Outcome::Rejected,
                        "address 127.0.0.6 is not one of RANGE's"},
                       {"from the address of its host name", Tool::Store, "NAMED", "127.0.0.1", Outcome::Served},
                       {"echo-only peer echoes", Tool::Echo, "ECHO_ONLY", "127.0.0.7", Outcome::Served},
                       {"echo-only peer may not store", Tool::Store, "ECHO_ONLY", "127.0.0.8", Outcome::NoService,
                        "echo"},
                       {"store-only peer may not echo", Tool::Echo, "RANGE", "127.0.0.4", Outcome::NoService, "store"},
                   });
    // An exit status of 0 means the server shut down cleanly.
    EXPECT_EQ(server.stop(), 0) << server.log();
}

TEST_F(KnownPeersTest, OpenModeLetsUnknownAeTitlesInAndStillHoldsKnownOnesToTheirAddresses)
{
    // --peers-open admits unknown calling AE titles. Known titles are still held to their
    // addresses and rights, as the three rows check.
    HostServer server(installation, settings, withPeers({"--peers-open"}));
    EXPECT_NE(server.log().find("warning: the peers file " + peersFile().string() + " is open"), std::string::npos)
        << server.log();
    expectAttempts(server, server.port(),
                   {
                       {"unknown calling AE title", Tool::Store, "STRANGER", "127.0.0.3", Outcome::Served},
                       {"known AE title from another address", Tool::Store, "STORE_OK", "127.0.0.2",
                        Outcome::Rejected, "address 127.0.0.2 is not one of STORE_OK's"},
                       {"known AE title beyond its rights", Tool::Store, "ECHO_ONLY", "127.0.0.8", Outcome::NoService,
                        "echo"},
                   });
    // The administrator finds the AE titles still to list by this mark.
    EXPECT_NE(server.log().find("from 127.0.0.3: STRANGER -> " + settings.aeTitle + " accepted (open; "),
              std::string::npos)
        << server.log();
    EXPECT_EQ(server.stop(), 0) << server.log();
}

TEST_F(KnownPeersTest, WithoutAPeersFileAnyPeerMayStoreAndTheLogSaysSo)
{
    // Started without --peers.
    HostServer server(installation, settings);
    EXPECT_NE(server.log().find("dicom-host: warning: no peers file (--peers): any peer may store, under any AE title"),
              std::string::npos)
        << server.log();
    expectAttempts(server, server.port(), {{"any calling AE title", Tool::Store, "STRANGER", "127.0.0.6", Outcome::Served}});
    EXPECT_EQ(server.stop(), 0) << server.log();
}

TEST_F(KnownPeersTest, BehindHaproxyTheClientsAddressIsCheckedNeverTheBalancers)
{
    // Skipped rather than failed on a machine without haproxy.
    if (runToEnd({"haproxy", "-v"}).exitStatus != 0)
        GTEST_SKIP() << "haproxy is not installed";
    // The shipped configuration, its two servers both this one, reached from
    // 127.0.0.2 (AT_BALANCER's address); ready once its DICOM health check,
    // a peer of the file like any other, has been answered.
    settings.aeTitle = "DICOMSERVER";
    HostServer server(installation, settings, withPeers({"--proxy-protocol", "--proxy-from", "127.0.0.2"}));
    // The balancer listens on its own free port, and the clients dial that port instead of the
    // server's.
    const std::uint16_t balancerPort = freeLoopbackPort();
    std::string config = readTextFile(kHaproxyConfig);
    // Each replacement must match the shipped text exactly; otherwise replaced() throws.
    config = replaced(config, "bind :11112", "bind 127.0.0.1:" + std::to_string(balancerPort));
    // Both backend entries point at this one server, so whichever one haproxy picks, the same
    // server log shows the attempt.
    config = replaced(config, "192.0.2.11:11112", "127.0.0.1:" + std::to_string(server.port()));
    config = replaced(config, "192.0.2.12:11112", "127.0.0.1:" + std::to_string(server.port()));
    config = replaced(config, "default-server check", "default-server source 127.0.0.2 check");
    TempDir work;
    writeTextFile(work.path() / "haproxy.cfg", config);
    // -db keeps haproxy in the foreground as a child of the test, so it can be signalled and
    // waited for.
    ChildProcess balancer({"haproxy", "-db", "-f", (work.path() / "haproxy.cfg").string()});
    // "1 of 1" means the health check's single presentation context was accepted.
    ASSERT_TRUE(server.waitForLog("from 127.0.0.2: HAPROXY-CHECK -> DICOMSERVER accepted (1 of 1"))
        << server.log() << balancer.output();

    // Every connection reaches the server from 127.0.0.2. BALANCED passes only from .9, and
    // AT_BALANCER, listed at .2, is rejected when its client is at .1. So the address checked
    // comes from the PROXY header, never from the balancer's own address.
    expectAttempts(server, balancerPort,
                   {
                       {"the client from its address", Tool::Store, "BALANCED", "127.0.0.9", Outcome::Served},
                       {"the client from another address", Tool::Store, "BALANCED", "127.0.0.1", Outcome::Rejected,
                        "address 127.0.0.1 is not one of BALANCED's"},
                       {"a peer at the balancer's address, the client elsewhere", Tool::Store, "AT_BALANCER",
                        "127.0.0.1", Outcome::Rejected, "address 127.0.0.1 is not one of AT_BALANCER's"},
                   });
    // Stopped and reaped before the server, so haproxy does not outlive the test.
    balancer.signal(SIGTERM);
    balancer.wait();
    EXPECT_EQ(server.stop(), 0) << server.log();
}

TEST_F(KnownPeersTest, AFileThatDoesNotParseStopsTheServerAtStart)
{
    writeTextFile(peersFile(), "[CT]\naddresses = 10.0.1.5/24\nallow = store\n");
    // The executable is run directly rather than through HostServer, so it needs settings and a
    // port of its own.
    installation.writeSettings(settings, freeLoopbackPort());
    const ProcessResult run = runToEnd(
        {installation.executable().string(), "serve", "--bind", "127.0.0.1", "--peers", peersFile().string()});
    // Exit status 1, and no "listening on" line: the server stops before it ever listens.
    EXPECT_EQ(run.exitStatus, 1) << run.output;
    EXPECT_NE(run.output.find("dicom-host: " + peersFile().string() + ":2: bad address range '10.0.1.5/24'"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("listening on"), std::string::npos) << run.output;
}

TEST_F(KnownPeersTest, SighupPutsANewTableInForceForNewAssociationsOnly)
{
    // RawStoreScu calls as RAWSCU, from 127.0.0.1.
    writeTextFile(peersFile(), "[RAWSCU]\naddresses = 127.0.0.1\nallow = store\n");
    HostServer server(installation, settings, withPeers());
    // Opened under the first table, while RAWSCU is still listed.
    RawStoreScu inProgress;
    ASSERT_TRUE(inProgress.connect(server.port(), settings.aeTitle)) << server.log();
    // Loads a fresh object with DCMTK and stores it over the given association as CT Image
    // Storage, returning the DIMSE status.
    auto storeOn = [&](RawStoreScu& scu) {
        const ObjectSpec spec = freshObject();
        const std::filesystem::path file = sources.path() / (spec.sopUid + ".dcm");
        writeObject(file, spec);
        DcmFileFormat format;
        EXPECT_TRUE(format.loadFile(file.c_str()).good());
        return scu.store(UID_CTImageStorage, spec.sopUid, format.getDataset());
    };
    EXPECT_EQ(storeOn(inProgress), STATUS_Success) << server.log();

    // RAWSCU is gone from the file, NEWCOMER comes.
    writeTextFile(peersFile(), "[NEWCOMER]\naddresses = 127.0.0.1\nallow = store\n");
    server.process().signal(SIGHUP);
    // "1 peer;" is the count line of the reload, worded in the singular.
    ASSERT_TRUE(server.waitForLog("reload (SIGHUP): peers file " + peersFile().string() + ": 1 peer;"))
        << server.log();
    // RAWSCU is now gone from the file, yet its open association still stores. Rights are fixed
    // when an association is accepted.
    EXPECT_EQ(storeOn(inProgress), STATUS_Success) << "the association in progress keeps its rights\n"
                                                   << server.log();
    RawStoreScu afterReload;
    // A new RAWSCU association must be refused under the new table.
    EXPECT_FALSE(afterReload.connect(server.port(), settings.aeTitle)) << server.log();
    EXPECT_TRUE(server.waitForLog("RAWSCU -> " + settings.aeTitle +
                                  " rejected: calling AE title not recognised: calling AE title not in the peers file"))
        << server.log();
    expectAttempts(server, server.port(),
                   {{"added by the reload", Tool::Store, "NEWCOMER", "127.0.0.1", Outcome::Served}});

    // A file that does not parse leaves the table in force.
    writeTextFile(peersFile(), "[NEWCOMER]\naddresses = 127.0.0.1\nallow = store, fly\n");
    server.process().signal(SIGHUP);
    ASSERT_TRUE(server.waitForLog("reload (SIGHUP): the peers file was not taken; the table in force stays: " +
                                  peersFile().string() + ":3: unknown right 'fly'"))
        << server.log();
    // The table from the first reload stays in force. NEWCOMER remains store-only, so its echo is
    // refused per context, and RAWSCU is still unknown.
    expectAttempts(server, server.port(),
                   {{"still in force", Tool::Echo, "NEWCOMER", "127.0.0.1", Outcome::NoService, "store"},
                    {"still refused", Tool::Echo, "RAWSCU", "127.0.0.3", Outcome::Rejected,
                     "calling AE title not in the peers file"}});
    EXPECT_EQ(server.stop(), 0) << server.log();
}

} // namespace
