// Events in their journal form and their JSON form: every byte a peer sent
// survives both, the JSON is valid UTF-8 whatever the bytes were, and
// damaged journal payloads are refused.
#include "events/event.h"
#include "events/event_json.h"

#include "events_test_support.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using host::events::Completion;
using host::events::Event;
using host::events::EventType;

// One test input: its bytes, and whether those bytes are valid UTF-8, which decides if the JSON
// needs its base64 side field.
struct Value {
    const char* name;
    std::string bytes;
    bool utf8;
};

const std::vector<Value> kValues = {
    {"plain", "MODALITY1", true},
    {"shell command", "A;touch X", true},
    {"command substitution", "$(touch Y) `touch Z`", true},
    {"quotes and backslashes", "\"it's\" \\ \\\\\"", true},
    {"line ends and tabs", "one\ntwo\r\nthree\tfour", true},
    {"control characters and NUL", std::string("a\0b\x01\x1b[2J\x7f", 8), true},
    {"two-, three- and four-byte UTF-8", "M\xc3\xbcller^J\xc3\xbcrgen \xe2\x82\xac \xf0\x9f\x98\x80", true},
    {"Latin-1 bytes", "M\xfcller", false},
    {"bytes that are never UTF-8", "\xff\xfe\xc0\xaf", false},
    {"a UTF-16 surrogate", "\xed\xa0\x80", false},
    {"a sequence cut short", "ab\xe2\x82", false},
    {"a code point above U+10FFFF", "\xf4\x90\x80\x80", false},
    {"an overlong slash", "..\xc0\xaf..", false},
};

TEST(EventsJson, EveryTextOfAnObjectStoredEventKeepsItsExactBytes)
{
    for (const Value& value : kValues) {
        // Each pass puts the same bytes into the title, peer address, instance uid, path and the
        // event's instance value, so every text field is tested with every input.
        host::events::StoredObject object = events_test::sampleObject("1.2.3", "1.2.3.4", "1.2.3.4.5");
        object.callingAeTitle = value.bytes;
        object.peerAddress = value.bytes;
        object.sopInstanceUid = value.bytes;
        object.path = "CT/" + value.bytes + "/x.dcm";
        Event event = host::events::objectStoredEvent(object, host::events::Clock::now(), value.bytes);
        event.sequence = 42;

        // Record type 1 with sequence 42. The decoded event takes its sequence from this argument,
        // as the JSON check below shows.
        auto decoded = host::events::decodeEvent(1, host::events::encodeEvent(event), 42);
        ASSERT_TRUE(decoded) << value.name << ": " << decoded.status().message();
        EXPECT_EQ(decoded->object().callingAeTitle, value.bytes) << value.name;
        EXPECT_EQ(decoded->object().path, object.path) << value.name;
        EXPECT_EQ(decoded->instance, value.bytes) << value.name;

        const std::string json = host::events::eventToJson(*decoded);
        EXPECT_TRUE(host::events::isValidUtf8(json)) << value.name;
        EXPECT_EQ(json.find('\n'), std::string::npos) << value.name << ": one line";
        const nlohmann::json parsed = nlohmann::json::parse(json);
        // The bytesBase64 field appears only when some value is not UTF-8, so plain inputs give
        // plain JSON.
        EXPECT_EQ(parsed.contains("bytesBase64"), !value.utf8) << value.name;
        const nlohmann::json exact = events_test::withExactBytes(json);
        EXPECT_EQ(exact["callingAeTitle"].get<std::string>(), value.bytes) << value.name;
        EXPECT_EQ(exact["peerAddress"].get<std::string>(), value.bytes) << value.name;
        EXPECT_EQ(exact["sopInstanceUid"].get<std::string>(), value.bytes) << value.name;
        EXPECT_EQ(exact["instance"].get<std::string>(), value.bytes) << value.name;
        EXPECT_EQ(exact["path"].get<std::string>(), object.path) << value.name;
        EXPECT_EQ(exact["type"], "object.stored");
        EXPECT_EQ(exact["id"], event.id);
        EXPECT_EQ(exact["sequence"], 42);
        // The size and replaced values come from sampleObject, and must come through unchanged
        // whatever the text fields hold.
        EXPECT_EQ(exact["size"], 40960);
        EXPECT_EQ(exact["replaced"], false);
    }
}

TEST(EventsJson, ACompletionListsItsPathsAndTitlesWithTheirExactBytes)
{
    Completion completion;
    completion.studyInstanceUid = "1.2.3";
    completion.seriesInstanceUids = {"1.2.3.1", "1.2.3.2"};
    for (const Value& value : kValues) {
        completion.paths.push_back(std::string("p/") + value.bytes);
        completion.callingAeTitles.push_back(value.bytes);
    }
    completion.objectCount = completion.paths.size();
    completion.firstArrival = host::events::TimePoint(std::chrono::seconds(1796292000));
    // 61,500,000 microseconds is 61.5 s, so lastArrival shows a fractional part of .500000,
    // proving microseconds are kept in the JSON time.
    completion.lastArrival = completion.firstArrival + std::chrono::microseconds(61500000);
    completion.updateSequence = 2;
    completion.quietSeconds = 60;
    completion.coveredThrough = 99;
    Event event = host::events::completionEvent(EventType::studyComplete, completion, host::events::Clock::now(), "a");

    // Record type 3 with sequence 100. coveredThrough, 99, is kept separately from the event's own
    // sequence.
    auto decoded = host::events::decodeEvent(3, host::events::encodeEvent(event), 100);
    ASSERT_TRUE(decoded) << decoded.status().message();
    EXPECT_EQ(decoded->completion().paths, completion.paths);
    EXPECT_EQ(decoded->completion().coveredThrough, 99u);

    const nlohmann::json exact = events_test::withExactBytes(host::events::eventToJson(*decoded));
    EXPECT_EQ(exact["type"], "study.complete");
    EXPECT_EQ(exact["objectCount"], kValues.size());
    EXPECT_EQ(exact["seriesInstanceUids"], nlohmann::json({"1.2.3.1", "1.2.3.2"}));
    // A study completion lists its series in seriesInstanceUids and has no single
    // seriesInstanceUid field.
    EXPECT_FALSE(exact.contains("seriesInstanceUid"));
    // An updateSequence above zero, 2 here, makes the completion an update.
    EXPECT_EQ(exact["update"], true);
    EXPECT_EQ(exact["updateSequence"], 2);
    EXPECT_EQ(exact["firstArrival"], "2026-12-03T10:00:00.000000Z");
    EXPECT_EQ(exact["lastArrival"], "2026-12-03T10:01:01.500000Z");
    for (size_t i = 0; i < kValues.size(); ++i) {
        EXPECT_EQ(exact["paths"][i].get<std::string>(), completion.paths[i]) << kValues[i].name;
        EXPECT_EQ(exact["callingAeTitles"][i].get<std::string>(), kValues[i].bytes) << kValues[i].name;
    }
}

TEST(EventsJson, DamagedJournalPayloadsAreRefused)
{
    Event event = host::events::objectStoredEvent(events_test::sampleObject("1.2", "1.2.3", "1.2.3.4"),
                                                  host::events::Clock::now(), "a");
    const std::string payload = host::events::encodeEvent(event);
    // Every prefix shorter than the full payload, the empty one included, must be refused rather
    // than decoded partly.
    for (size_t cut = 0; cut < payload.size(); ++cut)
        EXPECT_FALSE(host::events::decodeEvent(1, payload.substr(0, cut), 1)) << "cut at " << cut;
    EXPECT_FALSE(host::events::decodeEvent(1, payload + "x", 1)) << "trailing bytes";
    // Record type 9 is not a known event type, so the same valid payload is refused under it.
    EXPECT_FALSE(host::events::decodeEvent(9, payload, 1)) << "unknown type";
}

TEST(EventsJson, EventIdsAreTimeOrderedVersion7UuidsAndDistinct)
{
    std::set<std::string> ids;
    const auto now = host::events::Clock::now();
    for (int i = 0; i < 1000; ++i) {
        const std::string id = host::events::newEventId(now);
        ASSERT_EQ(id.size(), 36u);
        // Index 14 holds the version digit. Index 19 holds the variant, which must be one of 8, 9,
        // a or b.
        EXPECT_EQ(id[14], '7');
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 1000u);
    // Ids made a millisecond later compare greater as strings, so sorting ids by text sorts them
    // by time.
    EXPECT_LT(host::events::newEventId(now), host::events::newEventId(now + std::chrono::milliseconds(1)));
}

} // namespace
