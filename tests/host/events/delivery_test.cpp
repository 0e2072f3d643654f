// Delivery of journaled events to real programs and to a real HTTP server
// (Python's http.server on a free loopback port): exact values and no
// shell, retries with the same id and a signature that verifies, resuming
// from the stored position after a restart, and the dead-letter file.
#include "events/cursor_file.h"
#include "events/delivery.h"
#include "events/event_json.h"
#include "events/journal.h"
#include "events/sinks/program_sink.h"
#include "events/sinks/webhook_sink.h"

#include "child_process.h"
#include "events_test_support.h"
#include "host_harness.h"
#include "temp_dir.h"
#include "webhook_server.h"

#include <gtest/gtest.h>


#include <fstream>
#include <sstream>

namespace {

using namespace std::chrono_literals;
using host::events::Delivery;
using host::events::Event;
using host::Status;

// A missing file gives an empty list, so waitUntil can poll files the program has not yet created.
std::vector<std::string> lines(const std::filesystem::path& file)
{
    std::vector<std::string> list;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        list.push_back(line);
    return list;
}

// An events folder with a journal, a program that records what it is given
// (standard input, arguments, environment; the order of events; refusing
// the ids listed in `refuse`, hanging on those listed in `hang`), and
// deliveries started with short retry delays.
class DeliveryFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        received_ = dir_.path() / "received";
        std::filesystem::create_directories(received_);
        auto journal = host::events::Journal::open({folder(), 64ull << 20, {}, {}});
        ASSERT_TRUE(journal) << journal.status().message();
        journal_ = std::move(*journal);
        program_ = dir_.path() / "record-event";
        const std::string r = received_.string();
        // The script takes the event type as $1 and the id as $2. It appends the id to `started`
        // before anything else, so a hung or refused run still leaves a line there. An id listed
        // in `hang` execs a long sleep and never exits until killed. An id listed in `refuse`
        // prints a reason and exits 2. Otherwise the script saves standard input, its argument
        // count and arguments, and its environment under the id, and appends the id to `order`
        // last. `order` therefore lists only runs that got that far.
        writeTextFile(program_, "#!/bin/sh\n"
                                "printf '%s\\n' \"$2\" >> '" + r + "/started'\n"
                                "if grep -qx -- \"$2\" '" + r + "/hang' 2>/dev/null; then exec sleep 1000; fi\n"
                                "if grep -qx -- \"$2\" '" + r + "/refuse' 2>/dev/null; then echo \"refused $2\"; exit 2; fi\n"
                                "cat > '" + r + "/'\"$2\".json\n"
                                "printf '%s\\n' \"$#\" \"$1\" \"$2\" > '" + r + "/'\"$2\".args\n"
                                "env > '" + r + "/'\"$2\".env\n"
                                "printf '%s\\n' \"$2\" >> '" + r + "/order'\n");
        // owner_all makes the script executable, which ProgramSink::create requires of what it
        // runs.
        std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
    }

    std::filesystem::path folder() const { return dir_.path() / "events"; }

    Event append(host::events::StoredObject object)
    {
        // The sequence the journal assigns is copied into the returned event, so tests can compare
        // against it. The sync makes the record durable for the delivery to read.
        Event event = host::events::objectStoredEvent(std::move(object), host::events::Clock::now(), "test");
        auto sequence = journal_->append(event);
        EXPECT_TRUE(sequence);
        event.sequence = *sequence;
        EXPECT_TRUE(journal_->sync());
        return event;
    }

    std::vector<Event> appendMany(int count)
    {
        std::vector<Event> events;
        for (int i = 1; i <= count; ++i)
            events.push_back(append(events_test::sampleObject("1.2", "1.2.3", "1.2.3." + std::to_string(i))));
        return events;
    }

    std::unique_ptr<Delivery> startProgramDelivery(host::events::DeliveryPolicy policy = fastPolicy())
    {
        auto sink = host::events::ProgramSink::create({program_, 60s});
        EXPECT_TRUE(sink) << sink.status().message();
        // Delivery takes ownership of the sink and reads the shared journal from the position
        // stored under the events folder.
        auto delivery = Delivery::start(*journal_, std::move(*sink), {folder(), policy, log_.function()});
        EXPECT_TRUE(delivery) << delivery.status().message();
        return std::move(*delivery);
    }

    static host::events::DeliveryPolicy fastPolicy()
    {
        host::events::DeliveryPolicy policy;
        // Millisecond delays keep tests with several retries quick, and 4 ms caps any backoff
        // growth.
        policy.firstRetryDelay = 1ms;
        policy.maxRetryDelay = 4ms;
        return policy;
    }

    void listIn(const std::string& list, const std::string& id)
    {
        // One id per line, because the script matches whole lines with grep -x.
        std::ofstream(received_ / list, std::ios::app) << id << "\n";
    }

    std::vector<std::string> ids(const std::vector<Event>& events)
    {
        std::vector<std::string> list;
        for (const Event& event : events)
            list.push_back(event.id);
        return list;
    }

    TempDir dir_;
    std::filesystem::path received_;
    std::filesystem::path program_;
    std::unique_ptr<host::events::Journal> journal_;
    events_test::KeptLog log_;
};

TEST_F(DeliveryFixture, TheProgramGetsTheExactValuesAsJsonAndNoShellEverSeesThem)
{
    // Every field carries quotes, a newline, a backslash or bytes that are not UTF-8. The title
    // and path hold command separators, $(...) and backticks that would create X, Y or Z if any
    // shell interpreted them.
    auto object = events_test::sampleObject("1.2.\"3\"", "1.2\n3\\4", "1.2.3.\xff\xfe");
    object.callingAeTitle = "A;touch " + (dir_.path() / "X").string();
    object.path = "$(touch " + (dir_.path() / "Y").string() + ")/`touch " + (dir_.path() / "Z").string() +
                  "`/it's \"here\"\n.dcm";
    // Storing 1 makes delivery start at the first sequence. After the one event the stored
    // position is 2.
    ASSERT_TRUE(host::events::storeCursor(Delivery::cursorFile(folder(), "on-event"), 1));
    const Event event = append(object);
    auto delivery = startProgramDelivery();
    // Delivered when the host has seen the program's exit status, not before.
    ASSERT_TRUE(events_test::waitUntil([&] { return delivery->storedPosition() == 2; }));
    delivery->stop();

    for (const char* file : {"X", "Y", "Z"})
        EXPECT_FALSE(std::filesystem::exists(dir_.path() / file)) << file;
    // Two arguments, the type and the id, so the program is started without any of the object's
    // values on its command line.
    EXPECT_EQ(lines(received_ / (event.id + ".args")), (std::vector<std::string>{"2", "object.stored", event.id}));
    for (const std::string& line : lines(received_ / (event.id + ".env"))) {
        const std::string name = line.substr(0, line.find('='));
        // The program's environment holds nothing beyond PATH, LANG and PWD.
        EXPECT_TRUE(name == "PATH" || name == "LANG" || name == "PWD") << line;
    }
    // withExactBytes restores the original bytes where JSON could not carry them as text, so the
    // comparisons below are byte for byte.
    const nlohmann::json received = events_test::withExactBytes(readTextFile(received_ / (event.id + ".json")));
    EXPECT_EQ(received["id"], event.id);
    EXPECT_EQ(received["callingAeTitle"].get<std::string>(), object.callingAeTitle);
    EXPECT_EQ(received["path"].get<std::string>(), object.path);
    EXPECT_EQ(received["studyInstanceUid"].get<std::string>(), object.studyInstanceUid);
    EXPECT_EQ(received["seriesInstanceUid"].get<std::string>(), object.seriesInstanceUid);
    EXPECT_EQ(received["sopInstanceUid"].get<std::string>(), object.sopInstanceUid);
    EXPECT_EQ(host::events::loadCursor(Delivery::cursorFile(folder(), "on-event"))->value(), 2u);
}

TEST_F(DeliveryFixture, AProgramThatFailsOrRunsTooLongIsAFailureThatSaysWhy)
{
    struct Case {
        const char* name;
        std::string script;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"exit status", "echo 'no room\\there'; exit 3", "exit status 3: no room\\x09here"},
        {"signal", "kill -TERM $$", "killed by signal 15"},
        {"time-out, with a child of its own", "sleep 1000 & wait", "ran past its time-out of 300 ms"},
    };
    for (const Case& c : cases) {
        const auto path = dir_.path() / "failing";
        writeTextFile(path, "#!/bin/sh\n" + c.script + "\n");
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        auto sink = host::events::ProgramSink::create({path, 300ms});
        ASSERT_TRUE(sink) << c.name;
        const Status result = (*sink)->deliver({"object.stored", "id", "{}", 1}, {});
        ASSERT_FALSE(result) << c.name;
        EXPECT_NE(result.message().find(c.expected), std::string::npos) << c.name << ": " << result.message();
    }
    // Creation is refused for a path that does not exist and for a directory.
    EXPECT_FALSE(host::events::ProgramSink::create({dir_.path() / "missing", 1s}));
    EXPECT_FALSE(host::events::ProgramSink::create({dir_.path(), 1s})) << "a folder";
}

TEST_F(DeliveryFixture, ARestartResumesFromTheStoredPositionAndLosesNothing)
{
    const std::vector<Event> events = appendMany(20);
    ASSERT_TRUE(host::events::storeCursor(Delivery::cursorFile(folder(), "on-event"), 1));
    // events[10] has sequence 11. Events 1 to 10 are delivered, and the 11th run starts and hangs.
    listIn("hang", events[10].id);
    auto delivery = startProgramDelivery();
    // Eleven lines in `started` means the hanging run has begun. The stored position is then 11,
    // leaving sequences 11 to 20, that is 10 events, behind.
    ASSERT_TRUE(events_test::waitUntil([&] { return lines(received_ / "started").size() == 11; }));
    EXPECT_EQ(delivery->backlog().eventsBehind, 10u);
    delivery->stop(); // kills the hanging program: its event stays undelivered
    EXPECT_EQ(host::events::loadCursor(Delivery::cursorFile(folder(), "on-event"))->value(), 11u);

    // As if a crash had lost the last stores of the position.
    ASSERT_TRUE(host::events::storeCursor(Delivery::cursorFile(folder(), "on-event"), 5));
    std::filesystem::remove(received_ / "hang");
    delivery = startProgramDelivery();
    ASSERT_TRUE(events_test::waitUntil([&] { return delivery->storedPosition() == 21; }));
    delivery->stop();

    std::vector<std::string> expected = ids(events);
    // The expected order is 1 to 10 from the first run, then copies of entries 4 to 9 (sequences 5
    // to 10), then 11 to 20.
    expected.insert(expected.begin() + 10, expected.begin() + 4, expected.begin() + 10);
    EXPECT_EQ(lines(received_ / "order"), expected) << "5 to 10 again, then 11 to 20 in order";
    EXPECT_EQ(delivery->backlog().eventsBehind, 0u);
}

TEST_F(DeliveryFixture, AnEventRefusedUntilTheBoundGoesToTheDeadLetterFileAndDeliveryGoesOn)
{
    const std::vector<Event> events = appendMany(3);
    ASSERT_TRUE(host::events::storeCursor(Delivery::cursorFile(folder(), "on-event"), 1));
    listIn("refuse", events[1].id);
    host::events::DeliveryPolicy policy = fastPolicy();
    // Three attempts for the refused event, retried after at most a few milliseconds each.
    policy.maxAttempts = 3;
    auto delivery = startProgramDelivery(policy);
    // Two lines in `order` means events[0] and events[2] were delivered. The refused event in
    // between did not block the one after it.
    ASSERT_TRUE(events_test::waitUntil([&] { return lines(received_ / "order").size() == 2; }));
    delivery->stop();

    EXPECT_EQ(lines(received_ / "order"), (std::vector<std::string>{events[0].id, events[2].id}));
    // One JSON object per line. The entry keeps the sink name, the attempt count, the last error
    // text and the whole event, including its sequence.
    const auto dead = lines(Delivery::deadLetterFile(folder(), "on-event"));
    ASSERT_EQ(dead.size(), 1u);
    const nlohmann::json entry = nlohmann::json::parse(dead[0]);
    EXPECT_EQ(entry["sink"], "on-event");
    EXPECT_EQ(entry["attempts"], 3);
    EXPECT_NE(entry["lastError"].get<std::string>().find("exit status 2: refused " + events[1].id), std::string::npos)
        << entry["lastError"];
    EXPECT_EQ(entry["event"]["id"], events[1].id);
    EXPECT_EQ(entry["event"]["sequence"], 2);
    EXPECT_TRUE(log_.contains("gave up on event " + events[1].id));
    EXPECT_TRUE(log_.contains("attempt 2 of event " + events[1].id));
}

TEST_F(DeliveryFixture, AWebhookThatFailsThreeTimesGetsTheSameEventSignedAtAttemptFour)
{
    const std::string secret = "s3cret with spaces";
    // The file ends in a newline that readWebhookSecret must not include, as the equality below
    // checks.
    writeTextFile(dir_.path() / "secret", secret + "\n");
    auto readSecret = host::events::readWebhookSecret(dir_.path() / "secret");
    ASSERT_TRUE(readSecret);
    EXPECT_EQ(*readSecret, secret);

    // The server answers the first three requests with 500 and the fourth with 200, and records
    // each request with whether its signature verified.
    WebhookServer server(secret, "500,500,500,200");
    auto object = events_test::sampleObject("1.2", "1.2.3", "1.2.3.4");
    object.callingAeTitle = "A;touch X";
    object.path = "$(touch Y)/\"q\"\\\n\xe9.dcm";
    ASSERT_TRUE(host::events::storeCursor(Delivery::cursorFile(folder(), "webhook"), 1));
    const Event event = append(object);
    auto sink = host::events::WebhookSink::create({server.url(), *readSecret, 10s, 5s});
    ASSERT_TRUE(sink);
    auto delivery = Delivery::start(*journal_, std::move(*sink), {folder(), fastPolicy(), log_.function()});
    ASSERT_TRUE(delivery);
    ASSERT_TRUE(server.waitForRequests(4));
    // Waiting for four requests is not enough: the position is stored only after the 200 is
    // handled, so the test also waits for it to reach 2.
    ASSERT_TRUE(events_test::waitUntil([&] { return (*delivery)->storedPosition() == 2; }));
    (*delivery)->stop();

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    for (size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i]["id"], event.id);
        EXPECT_EQ(requests[i]["type"], "object.stored");
        // Every retry resends the same id and body, with the attempt number counting 1 to 4 and a
        // signature over the same bytes.
        EXPECT_EQ(requests[i]["attempt"], std::to_string(i + 1));
        EXPECT_EQ(requests[i]["signatureValid"], true) << "checked by the server with Python's hmac";
        EXPECT_EQ(requests[i]["body"], requests[0]["body"]) << "the same bytes every time";
    }
    const nlohmann::json body = events_test::withExactBytes(requests[3]["body"].get<std::string>());
    EXPECT_EQ(body["callingAeTitle"], object.callingAeTitle);
    EXPECT_EQ(body["path"].get<std::string>(), object.path);
    EXPECT_TRUE(log_.contains("HTTP 500"));
    EXPECT_TRUE(log_.contains("delivered event " + event.id + " (sequence 1) at attempt 4"));
}

TEST_F(DeliveryFixture, AWebhookFailureSaysWhy)
{
    // The server replies 404 to the first request and never answers the second, so each failure
    // path is reached in turn.
    WebhookServer server("k", "404,hang");
    auto sink = host::events::WebhookSink::create({server.url(), "k", 500ms, 500ms});
    ASSERT_TRUE(sink);
    const host::events::DeliveryAttempt attempt{"object.stored", "id", "{}", 1};
    const Status notFound = (*sink)->deliver(attempt, {});
    EXPECT_NE(notFound.message().find("HTTP 404: ok"), std::string::npos) << notFound.message();
    const Status hung = (*sink)->deliver(attempt, {});
    // "imed out" matches the message whether its first letter is upper or lower case.
    EXPECT_NE(hung.message().find("imed out"), std::string::npos) << hung.message();

    // A port nobody listens on.
    auto refused = host::events::WebhookSink::create(
        {"http://127.0.0.1:" + std::to_string(freeLoopbackPort()) + "/", "", 2s, 2s});
    ASSERT_TRUE(refused);
    const Status noServer = (*refused)->deliver(attempt, {});
    EXPECT_NE(noServer.message().find("POST to the webhook failed"), std::string::npos) << noServer.message();

    // Schemes other than HTTP are refused when the sink is created, before any request.
    EXPECT_FALSE(host::events::WebhookSink::create({"ftp://example.invalid/", "", 1s, 1s}));
    // The signature is "sha256=" followed by the hex HMAC-SHA256 of the body under the key,
    // checked against a fixed expected value.
    EXPECT_EQ(host::events::webhookSignature("key", "The quick brown fox jumps over the lazy dog"),
              "sha256=f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
}

} // namespace
