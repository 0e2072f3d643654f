// Events end to end: `dicom-host serve --events` with storescu as the sender
// on loopback, a real webhook receiver (Python's http.server) and a real
// program as the sinks, and `dicom-host events` reading what serve wrote:
// an object.stored event per acknowledged object naming the file filed, a
// study.complete per quiet study, hostile values that reach no shell and
// arrive exact, a webhook that fails three times, and a server killed in the
// middle of 2,000 objects.
#include "dicom_objects.h"
#include "events_test_support.h"
#include "host_harness.h"
#include "webhook_server.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcvrlo.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <map>
#include <memory>
#include <set>
#include <sstream>

namespace {

using nlohmann::json;

// The whole JSON lines among a process's output (its log lines are not
// JSON; a line still being written is left out).
std::vector<json> jsonLines(const std::string& output)
{
    std::vector<json> list;
    // Everything after the last line end is dropped, so a line the process is still writing is
    // never parsed; with no line end at all rfind gives npos and npos + 1 wraps to 0, leaving
    // nothing.
    std::istringstream in(output.substr(0, output.rfind('\n') + 1));
    // Only lines that start with '{' are parsed as events; log lines and empty lines are skipped.
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] == '{')
            list.push_back(json::parse(line));
    return list;
}

// Keeps the events whose "type" equals `type`, in their original order.
std::vector<json> ofType(const std::vector<json>& events, const std::string& type)
{
    std::vector<json> list;
    for (const json& event : events)
        if (event["type"] == type)
            list.push_back(event);
    return list;
}

class EventsServeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!toolkitBuilt())
            GTEST_SKIP() << "the toolkit component is not built";
        // The file holds the secret plus a line end, while each WebhookServer is built from
        // kSecret alone; the tests that expect valid signatures hold only if the line end is not
        // taken as part of the key.
        writeTextFile(secretFile(), kSecret + "\n");
        // Source objects are written here through source() before they are sent.
        std::filesystem::create_directories(installation.root() / "sent");
    }

    std::filesystem::path eventsFolder() const { return installation.root() / "events"; }
    std::filesystem::path secretFile() const { return installation.root() / "webhook-secret"; }
    std::filesystem::path source(const std::string& name) const { return installation.root() / "sent" / name; }

    // The `completeAfter` text is passed to --complete-after as given; the tests use "2" and "0".
    std::vector<std::string> serveArgs(const WebhookServer& webhook, const std::string& completeAfter) const
    {
        return {"--events",  eventsFolder().string(), "--complete-after",      completeAfter,
                "--webhook", webhook.url(),           "--webhook-secret-file", secretFile().string()};
    }

    // `dicom-host events` over the journal, with `extra` options: the events printed.
    std::vector<json> journaled(const std::vector<std::string>& extra = {}) const
    {
        // Any extra options come after the events folder, as in the range query below.
        std::vector<std::string> argv = {installation.executable().string(), "events", "--events",
                                         eventsFolder().string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        // A nonzero exit is recorded as a failure, but the events printed are still returned.
        const ProcessResult run = runToEnd(argv);
        EXPECT_EQ(run.exitStatus, 0) << run.output;
        return jsonLines(run.output);
    }

    // Every object.stored event names a file under the storage root that is
    // the object it says, with its size.
    void expectEventsNameTheirFiles(const std::vector<json>& stored) const
    {
        for (const json& event : stored) {
            const std::string path = event["path"];
            ASSERT_FALSE(path.empty()) << event;
            // A path that is absolute or starts with "../" would reach outside the storage root,
            // so it fails before the file is opened.
            ASSERT_FALSE(path.starts_with("/") || path.starts_with("../")) << event;
            const std::filesystem::path file = installation.storage() / path;
            ASSERT_TRUE(std::filesystem::is_regular_file(file)) << event;
            // The file's own SOP Instance UID must be the event's, so the event names the object
            // it reports and not just some file.
            EXPECT_EQ(readAttribute(file, DCM_SOPInstanceUID), event["sopInstanceUid"]) << event;
            EXPECT_EQ(std::filesystem::file_size(file), event["size"]) << event;
        }
    }

    const std::string kSecret = "a webhook secret";
    HostInstallation installation;
    HostSettings settings;
};

TEST_F(EventsServeTest, TwentyObjectsOfTwoStudiesGiveTwentyStoredEventsAndOneCompletionPerStudy)
{
    // The second argument lists the statuses to answer with in turn; with only "200", every event
    // should arrive on its first attempt.
    WebhookServer webhook(kSecret, "200");
    HostServer server(installation, settings, serveArgs(webhook, "2"));

    // Two studies of two series, five objects each, sent study after study.
    std::vector<std::filesystem::path> files;
    std::map<std::string, ObjectSpec> sent; // SOP Instance UID -> object
    // Each study shares one study UID from studySpec, each series gets a fresh UID and each object
    // a fresh SOP UID: 2 studies × 2 series × 5 objects = 20 files.
    for (int study = 0; study < 2; ++study) {
        const ObjectSpec studySpec = freshObject();
        for (int series = 0; series < 2; ++series) {
            const std::string seriesUid = freshUid();
            for (int i = 0; i < 5; ++i) {
                ObjectSpec spec = studySpec;
                spec.seriesUid = seriesUid;
                spec.sopUid = freshUid();
                files.push_back(source(spec.sopUid + ".dcm"));
                writeObject(files.back(), spec);
                sent[spec.sopUid] = spec;
            }
        }
    }
    // A follower started before anything is journaled sees every event as it comes.
    ChildProcess follower({installation.executable().string(), "events", "--events", eventsFolder().string(),
                           "--follow"});
    // Every object must be acknowledged with Success before any event is checked.
    const StoreResult stored = storeFiles(server.port(), settings.aeTitle, files);
    ASSERT_EQ(stored.statuses, std::vector<std::string>(20, "Success")) << stored.output << server.log();

    // 20 object.stored, 4 series.complete, 2 study.complete.
    ASSERT_TRUE(webhook.waitForRequests(26)) << server.log();
    std::vector<json> delivered;
    for (const json& request : webhook.requests()) {
        EXPECT_EQ(request["status"], "200");
        EXPECT_EQ(request["attempt"], "1");
        EXPECT_TRUE(request["signatureValid"]) << request;
        // The body is parsed into the event itself; the id and type the receiver recorded for the
        // request must match the body's.
        delivered.push_back(json::parse(request["body"].get<std::string>()));
        EXPECT_EQ(delivered.back()["id"], request["id"]);
        EXPECT_EQ(delivered.back()["type"], request["type"]);
    }
    const std::vector<json> objects = ofType(delivered, "object.stored");
    ASSERT_EQ(objects.size(), 20u);
    expectEventsNameTheirFiles(objects);
    std::map<std::string, std::set<std::string>> pathsOfStudy;
    for (const json& event : objects) {
        const ObjectSpec& spec = sent.at(event["sopInstanceUid"]);
        EXPECT_EQ(event["studyInstanceUid"], spec.studyUid);
        EXPECT_EQ(event["seriesInstanceUid"], spec.seriesUid);
        EXPECT_EQ(event["sopClassUid"], "1.2.840.10008.5.1.4.1.1.2");
        EXPECT_EQ(event["transferSyntaxUid"], "1.2.840.10008.1.2.1");
        EXPECT_EQ(event["callingAeTitle"], "STORESCU");
        EXPECT_EQ(event["calledAeTitle"], settings.aeTitle);
        EXPECT_TRUE(event["peerAddress"].get<std::string>().starts_with("127.0.0.1")) << event;
        EXPECT_EQ(event["replaced"], false);
        // The stored path, joined to the storage root, must be where the installation files that
        // object.
        EXPECT_EQ(installation.storage() / event["path"].get<std::string>(),
                  installation.filedPath(spec.studyUid, spec.seriesUid, spec.sopUid));
        // Collected per study so they can be compared with the paths each study.complete lists.
        pathsOfStudy[spec.studyUid].insert(event["path"].get<std::string>());
    }

    const std::vector<json> studies = ofType(delivered, "study.complete");
    ASSERT_EQ(studies.size(), 2u);
    for (const json& study : studies) {
        // 10 = 2 series × 5 objects, and this is the study's first completion, so update is false.
        EXPECT_EQ(study["objectCount"], 10) << study;
        EXPECT_EQ(study["update"], false) << study;
        EXPECT_EQ(study["callingAeTitles"], json::array({"STORESCU"}));
        // The paths are compared as sets, so their order within the study event does not matter.
        const std::vector<std::string> paths = study["paths"];
        EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()), pathsOfStudy[study["studyInstanceUid"]]);
    }
    EXPECT_EQ(ofType(delivered, "series.complete").size(), 4u);

    // `dicom-host events` prints what the sink got, in the same order, and a
    // range of it by event id and sequence.
    const std::vector<json> all = journaled();
    // The journal printed by the command must match the webhook deliveries one for one, in order,
    // with sequences 1, 2, 3 and so on.
    ASSERT_EQ(all.size(), delivered.size());
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i], delivered[i]);
        EXPECT_EQ(all[i]["sequence"], i + 1);
    }
    // --from takes the third event's id and --to takes sequence 5; both ends are included, so
    // sequences 3, 4 and 5 come back, three events.
    const std::vector<json> range = journaled({"--from", all[2]["id"], "--to", "5"});
    ASSERT_EQ(range.size(), 3u);
    EXPECT_EQ(range.front(), all[2]);
    EXPECT_EQ(range.back(), all[4]);
    // The follower is given until it has printed as many events as the journal holds; SIGTERM must
    // then end it with status 0, and its output must equal the whole journal.
    EXPECT_TRUE(follower.waitForOutput([&](const std::string& out) { return jsonLines(out).size() >= all.size(); }))
        << follower.output();
    follower.signal(SIGTERM);
    EXPECT_EQ(follower.wait(), 0) << follower.output();
    EXPECT_EQ(jsonLines(follower.output()), all);
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(EventsServeTest, HostileValuesReachNoShellAndArriveExactAfterAWebhookFailedThreeTimes)
{
    // The calling AE title and the Patient Name are folders of the filed
    // path; the UIDs hold quotes, a backslash and a line end.
    settings.filenameTemplate = "PatientName\\%SOURCE_AE_TITLE%\\SOPInstanceUID.dcm";
    // If either value reached a shell, it would create a file named X or Y; the end of the test
    // looks for both.
    const std::string callingAe = "A;touch X";
    const std::string patientName = "$(touch Y)";
    ObjectSpec spec = freshObject();
    // The study UID is set before the file is written; the series UID is set after, so the file
    // first holds the fresh series UID, which the block below replaces.
    spec.studyUid = "1.2.\"3'";
    writeObject(source("hostile.dcm"), spec);
    spec.seriesUid = "1.2\\3\n4"; // written below
    {
        DcmFileFormat file;
        ASSERT_TRUE(file.loadFile(source("hostile.dcm").c_str()).good());
        DcmDataset& data = *file.getDataset();
        ASSERT_TRUE(data.putAndInsertString(DCM_PatientName, patientName.c_str()).good());
        // DCMTK writes a UI value without its blanks and line ends; as LO
        // the line end stays, and the reader takes the file's VR.
        auto* series = new DcmLongString(DcmTag(DCM_SeriesInstanceUID, EVR_LO));
        ASSERT_TRUE(series->putOFStringArray(spec.seriesUid.c_str()).good());
        ASSERT_TRUE(data.insert(series, /*replaceOld=*/true).good());
        // Saved as explicit VR so the file records the LO VR the reader takes.
        ASSERT_TRUE(file.saveFile(source("hostile.dcm").c_str(), EXS_LittleEndianExplicit).good());
    }

    // The program writes its arguments and standard input beside itself.
    const std::filesystem::path program = installation.root() / "hook" / "on-event";
    std::filesystem::create_directories(program.parent_path());
    // Each run writes two files beside the program, named by its second argument: <name>.json
    // holds standard input, byte for byte, and <name>.args holds the arguments after the program
    // name as a JSON list.
    writeTextFile(program, "#!/usr/bin/env python3\n"
                           "import json, os, sys\n"
                           "out = os.path.join(os.path.dirname(sys.argv[0]), sys.argv[2])\n"
                           "open(out + '.json', 'wb').write(sys.stdin.buffer.read())\n"
                           "open(out + '.args', 'w').write(json.dumps(sys.argv[1:]))\n");
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    // A separate working folder for serve, where a shell that ran `touch` would leave its file.
    const std::filesystem::path workingFolder = installation.root() / "cwd";
    std::filesystem::create_directories(workingFolder);

    // The first three attempts get 500 and the fourth gets 200, so a single event is sent four
    // times.
    WebhookServer webhook(kSecret, "500,500,500,200");
    std::vector<std::string> args = serveArgs(webhook, "0");
    args.insert(args.end(), {"--on-event", program.string()});
    ChildOptions serverOptions;
    serverOptions.workingDirectory = workingFolder.string();
    HostServer server(installation, settings, args, serverOptions);
    // -aet makes storescu call with the hostile AE title.
    const StoreResult stored = storeFiles(server.port(), settings.aeTitle, {source("hostile.dcm")}, {"-aet", callingAe});
    ASSERT_EQ(stored.statuses, std::vector<std::string>{"Success"}) << stored.output << server.log();

    ASSERT_TRUE(webhook.waitForRequests(4)) << server.log();
    const std::vector<json> requests = webhook.requests();
    ASSERT_EQ(requests.size(), 4u);
    // Each retry must repeat the same event id and the same body, with the attempt counted 1 to 4,
    // and be signed validly every time.
    for (size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i]["attempt"], std::to_string(i + 1));
        EXPECT_EQ(requests[i]["id"], requests[0]["id"]);
        EXPECT_EQ(requests[i]["body"], requests[0]["body"]);
        EXPECT_TRUE(requests[i]["signatureValid"]) << requests[i];
    }
    EXPECT_EQ(requests[3]["status"], "200");
    const std::string id = requests[0]["id"];
    // The program named its files by the event id, since its arguments are the type and then the
    // id (checked below).
    const std::filesystem::path programOutput = program.parent_path() / id;
    // The program writes .json before .args, so once .args exists the .json write has already run.
    ASSERT_TRUE(events_test::waitUntil([&] { return std::filesystem::exists(programOutput.string() + ".args"); }))
        << server.log();
    EXPECT_EQ(json::parse(readTextFile(programOutput.string() + ".args")), json::array({"object.stored", id}));

    // The values listed in bytesBase64 are decoded back to raw bytes, so the comparisons below are
    // against the exact strings, line end and all.
    const json fromWebhook = events_test::withExactBytes(requests[0]["body"]);
    EXPECT_EQ(events_test::withExactBytes(readTextFile(programOutput.string() + ".json")), fromWebhook);
    EXPECT_EQ(fromWebhook["callingAeTitle"], callingAe);
    EXPECT_EQ(fromWebhook["studyInstanceUid"], spec.studyUid);
    EXPECT_EQ(fromWebhook["seriesInstanceUid"], spec.seriesUid);
    EXPECT_EQ(fromWebhook["sopInstanceUid"], spec.sopUid);
    const std::string path = fromWebhook["path"];
    // The backslashes in the filename template become folder separators:
    // patientName/callingAe/sopUid.dcm.
    EXPECT_EQ(path, patientName + "/" + callingAe + "/" + spec.sopUid + ".dcm");
    EXPECT_TRUE(std::filesystem::is_regular_file(installation.storage() / path)) << path;
    EXPECT_EQ(server.stop(), 0);

    // Neither file may appear in the working folder, the program's folder or the storage root.
    for (const std::filesystem::path& folder : {workingFolder, program.parent_path(), installation.storage()})
        for (const char* made : {"X", "Y"})
            EXPECT_FALSE(std::filesystem::exists(folder / made)) << folder / made;
}

TEST_F(EventsServeTest, AfterAKillEveryAcknowledgedObjectHasExactlyOneEventAndItIsDelivered)
{
    constexpr int kClients = 4;
    // 4 clients × 500 objects = 2,000 objects.
    constexpr int kObjectsEach = 500;
    std::vector<std::vector<std::filesystem::path>> batches(kClients);
    std::vector<std::vector<std::string>> sopUids(kClients);
    for (int c = 0; c < kClients; ++c)
        for (int i = 0; i < kObjectsEach; ++i) {
            const ObjectSpec spec = freshObject();
            batches[c].push_back(source(spec.sopUid + ".dcm"));
            writeObject(batches[c].back(), spec);
            sopUids[c].push_back(spec.sopUid);
        }

    WebhookServer webhook(kSecret, "200");
    std::set<std::string> acknowledged;
    {
        HostServer server(installation, settings, serveArgs(webhook, "0"));
        // The fourth argument is 2000 / 2 = 1000, and the check below requires at least that many
        // objects to be acknowledged.
        const auto statuses = storeAndKill(server, settings.aeTitle, batches, kClients * kObjectsEach / 2);
        // The statuses of each client line up with that client's SOP UIDs, so only objects
        // answered with Success count as acknowledged.
        for (int c = 0; c < kClients; ++c)
            for (size_t i = 0; i < statuses[c].size(); ++i)
                if (statuses[c][i] == "Success")
                    acknowledged.insert(sopUids[c][i]);
    }
    ASSERT_GE(acknowledged.size(), size_t(kClients * kObjectsEach / 2));
    // If all 2,000 were acknowledged, the kill came after everything was stored and nothing was
    // tested.
    ASSERT_LT(acknowledged.size(), size_t(kClients * kObjectsEach)) << "the kill came too late to test anything";

    // The restarted server runs while the journal is read, and it delivers what was not yet
    // delivered.
    HostServer restarted(installation, settings, serveArgs(webhook, "0"));
    const std::vector<json> stored = ofType(journaled(), "object.stored");
    expectEventsNameTheirFiles(stored);
    std::map<std::string, std::vector<std::string>> idsOf; // SOP Instance UID -> event ids
    for (const json& event : stored)
        idsOf[event["sopInstanceUid"]].push_back(event["id"]);
    // An acknowledged object needs exactly one event; an object that was never acknowledged may
    // have one or none, so only acknowledged objects are checked.
    for (const std::string& sopUid : acknowledged)
        ASSERT_EQ(idsOf[sopUid].size(), 1u) << "acknowledged object " << sopUid;

    // Delivery keeps journal order, so once the last event has arrived every
    // earlier one has, at least once.
    ASSERT_FALSE(stored.empty());
    ASSERT_TRUE(webhook.waitForEvent(stored.back()["id"])) << restarted.log();
    // Requests can repeat an event; the set keeps each id once.
    std::set<std::string> delivered;
    for (const json& request : webhook.requests())
        delivered.insert(request["id"].get<std::string>());
    for (const std::string& sopUid : acknowledged)
        EXPECT_EQ(delivered.count(idsOf[sopUid].front()), 1u) << "never delivered: " << sopUid;
    EXPECT_EQ(restarted.stop(), 0);
}

} // namespace
