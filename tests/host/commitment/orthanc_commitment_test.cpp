// Storage commitment with a real requester: Orthanc (Debian package
// orthanc), run in the foreground by the test on free loopback ports with
// dicom-host as one of its modalities, and named in dicom-host's peers file
// with its DICOM port as `call`. Orthanc stores objects through its REST API
// with storage commitment on, and asks for an instance never sent; and a
// request made while Orthanc's DICOM port is closed is reported once it is
// open again, with dicom-host restarted in between.
#include "commitment_peer.h"
#include "dicom_objects.h"
#include "events_test_support.h"
#include "host_harness.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <gtest/gtest.h>

#include <csignal>

namespace {

using nlohmann::json;

// Runs an Orthanc process in the foreground with a configuration written into folder. The
// constructor waits until Orthanc reports it has started; started() tells whether it did. The
// destructor sends SIGTERM and waits, so a scope's end stops Orthanc.
class Orthanc {
public:
    Orthanc(const std::filesystem::path& folder, std::uint16_t dicomPort, bool dicomServer,
            const std::string& hostAeTitle, std::uint16_t hostPort)
        : httpPort_(freeLoopbackPort())
    {
        // The dicomhost modality names dicom-host's AE title, loopback address and port; the REST
        // paths under /modalities/dicomhost refer to it. No remote access and no authentication
        // let curl on loopback call the REST API without credentials.
        const json configuration = {
            {"Name", "commitment-test"},
            {"StorageDirectory", (folder / "storage").string()},
            {"IndexDirectory", (folder / "storage").string()},
            {"DicomAet", "ORTHANC"},
            {"DicomPort", dicomPort},
            {"DicomServerEnabled", dicomServer},
            {"HttpPort", httpPort_},
            {"RemoteAccessAllowed", false},
            {"AuthenticationEnabled", false},
            {"Plugins", json::array()},
            {"DicomModalities", {{"dicomhost", json::array({hostAeTitle, "127.0.0.1", hostPort})}}},
        };
        std::filesystem::create_directories(folder);
        writeTextFile(folder / "orthanc.json", configuration.dump(2));
        process_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"Orthanc", "--verbose", (folder / "orthanc.json").string()});
        started_ = process_->waitForText("Orthanc has started");
    }

    ~Orthanc()
    {
        process_->signal(SIGTERM);
        process_->wait();
    }

    bool started() const { return started_; }
    std::string log() const { return process_->output(); }

    // Calls Orthanc's REST API with curl. When bodyIsFile is true the body is a path passed as
    // @path, so curl sends that file's contents. Parsing without exceptions turns output that is
    // not JSON into a discarded value, so callers check contains or is_object instead of catching.
    json rest(const std::string& method, const std::string& path, const std::string& body = {},
              bool bodyIsFile = false) const
    {
        std::vector<std::string> argv = {"curl", "-sS", "-X", method,
                                         "http://127.0.0.1:" + std::to_string(httpPort_) + path};
        if (!body.empty()) {
            argv.push_back("--data-binary");
            argv.push_back(bodyIsFile ? "@" + body : body);
        }
        const ProcessResult result = runToEnd(argv);
        EXPECT_EQ(result.exitStatus, 0) << result.output;
        return json::parse(result.output, nullptr, false);
    }

    // The report of `transaction` once it is no longer pending.
    json report(const std::string& transaction) const
    {
        json answer;
        events_test::waitUntil([&] {
            answer = rest("GET", "/storage-commitment/" + transaction);
            return answer.is_object() && answer.value("Status", "") != "Pending";
        });
        return answer;
    }

private:
    std::uint16_t httpPort_;
    std::unique_ptr<ChildProcess> process_;
    bool started_ = false;
};

class OrthancCommitment : public ::testing::Test {
protected:
    // Skips when the toolkit is not built or no Orthanc is on the PATH. The peers file gives
    // ORTHANC the commitment right and makes Orthanc's DICOM port its call address.
    void SetUp() override
    {
        if (!toolkitBuilt())
            GTEST_SKIP() << "the toolkit component is not built";
        if (runToEnd({"sh", "-c", "command -v Orthanc"}).exitStatus != 0)
            GTEST_SKIP() << "Orthanc is not installed (Debian package orthanc)";
        installation_.writeSettings(settings_);
        writeTextFile(peersFile(), "[ORTHANC]\naddresses = 127.0.0.1\nallow = echo, store, commitment\ncall = "
                                   "127.0.0.1:" + std::to_string(orthancDicomPort_) + "\n");
    }

    // The retry pause of 1 lets a report that failed while Orthanc's port was closed be retried
    // soon after it opens.
    std::unique_ptr<HostServer> startHost()
    {
        return std::make_unique<HostServer>(installation_, settings_,
                                            std::vector<std::string>{"--events",
                                                                     (installation_.root() / "events").string(),
                                                                     "--peers", peersFile().string(),
                                                                     "--commitment-retry-pause", "1"});
    }

    std::filesystem::path peersFile() const { return installation_.root() / "peers.conf"; }
    std::filesystem::path orthancFolder() const { return installation_.root() / "orthanc"; }

    HostInstallation installation_;
    HostSettings settings_;
    // Chosen once per test, so both Orthanc runs in the restart test listen on the same port the
    // peers file names.
    const std::uint16_t orthancDicomPort_ = freeLoopbackPort();
};

TEST_F(OrthancCommitment, StoredObjectsAreCommittedAndAnInstanceNeverSentIsNot)
{
    // dicom-host starts first because Orthanc's configuration needs its port.
    auto host = startHost();
    Orthanc orthanc(orthancFolder(), orthancDicomPort_, true, settings_.aeTitle, host->port());
    ASSERT_TRUE(orthanc.started()) << orthanc.log();

    json resources = json::array();
    std::string sopClass;
    for (int i = 0; i < 2; ++i) {
        const auto file = installation_.root() / ("o" + std::to_string(i) + ".dcm");
        writeObject(file, freshObject());
        sopClass = readAttribute(file, DCM_SOPClassUID);
        const json uploaded = orthanc.rest("POST", "/instances", file.string(), true);
        ASSERT_TRUE(uploaded.contains("ID")) << uploaded.dump();
        resources.push_back(uploaded["ID"]);
    }
    // Synchronous store with storage commitment: the answer carries the transaction UID of the
    // commitment request Orthanc sent after the store.
    const json stored = orthanc.rest(
        "POST", "/modalities/dicomhost/store",
        json{{"Resources", resources}, {"StorageCommitment", true}, {"Synchronous", true}}.dump());
    ASSERT_TRUE(stored.contains("StorageCommitmentTransactionUID")) << stored.dump();
    const json committed = orthanc.report(stored["StorageCommitmentTransactionUID"]);
    EXPECT_EQ(committed.value("Status", ""), "Success") << committed.dump() << orthanc.log();

    // Asks for commitment of a fresh instance that was never stored, so the report must fail it.
    const json asked = orthanc.rest(
        "POST", "/modalities/dicomhost/storage-commitment",
        json{{"DicomInstances", json::array({json{{"SOPClassUID", sopClass}, {"SOPInstanceUID", freshUid()}}})}}
            .dump());
    ASSERT_TRUE(asked.contains("ID")) << asked.dump();
    const json failed = orthanc.report(asked["ID"]);
    EXPECT_EQ(failed.value("Status", ""), "Failure") << failed.dump();
    ASSERT_TRUE(failed.contains("Failures")) << failed.dump();
    ASSERT_EQ(failed["Failures"].size(), 1u);
    // 274 is 0x0112 in decimal, the same reason the service gives a never-stored instance.
    EXPECT_EQ(failed["Failures"][0].value("FailureReason", 0), 274);
}

TEST_F(OrthancCommitment, RequestWhileOrthancsPortIsClosedIsReportedOnceItIsBackAcrossAHostRestart)
{
    auto host = startHost();
    std::string transaction;
    {
        // Orthanc asks with its own DICOM server off: nothing listens at its call address.
        Orthanc orthanc(orthancFolder(), orthancDicomPort_, false, settings_.aeTitle, host->port());
        ASSERT_TRUE(orthanc.started()) << orthanc.log();
        const auto file = installation_.root() / "o.dcm";
        writeObject(file, freshObject());
        const json uploaded = orthanc.rest("POST", "/instances", file.string(), true);
        const json stored = orthanc.rest(
            "POST", "/modalities/dicomhost/store",
            json{{"Resources", json::array({uploaded["ID"]})}, {"StorageCommitment", true}, {"Synchronous", true}}
                .dump());
        ASSERT_TRUE(stored.contains("StorageCommitmentTransactionUID")) << stored.dump();
        transaction = stored["StorageCommitmentTransactionUID"];
        ASSERT_TRUE(host->waitForLog("storage commitment " + transaction + " of ORTHANC: report not delivered to "
                                     "127.0.0.1:" + std::to_string(orthancDicomPort_)));
    }
    // dicom-host is stopped and started again while the report is still undelivered, so delivery
    // can only come from the kept report.
    EXPECT_EQ(host->stop(), 0);
    host = startHost();

    // Orthanc back with its DICOM port open: the report kept across the restart reaches it.
    Orthanc orthanc(orthancFolder(), orthancDicomPort_, true, settings_.aeTitle, host->port());
    ASSERT_TRUE(orthanc.started()) << orthanc.log();
    EXPECT_TRUE(host->waitForLog("storage commitment " + transaction + " of ORTHANC: report delivered to 127.0.0.1:" +
                                 std::to_string(orthancDicomPort_)))
        << host->log();
    // Orthanc's verbose log naming the transaction shows the report arrived on Orthanc's side as
    // well.
    EXPECT_TRUE(events_test::waitUntil([&] { return orthanc.log().find(transaction) != std::string::npos; }))
        << orthanc.log();
}

} // namespace
