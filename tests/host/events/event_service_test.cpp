// The events of one instance put together, as serve will run them: objects
// journaled and synced by the group commit reach the program sink; quiet
// studies and series follow by the test's clock; a restart rebuilds the
// pending completions; passed segments are removed.
#include "events/event_service.h"

#include "events_test_support.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>

namespace {

using namespace std::chrono_literals;
using host::events::EventService;
using host::events::TimePoint;

const TimePoint kStart = TimePoint(std::chrono::seconds(1796292000));

class EventServiceFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        received_ = dir_.path() / "received";
        std::filesystem::create_directories(received_);
        program_ = dir_.path() / "on-event";
        // One write per event, so that a program killed at a stop leaves no half line.
        writeTextFile(program_, "#!/bin/sh\nbody=$(cat)\nprintf '%s\\n' \"$body\" >> '" + received_.string() +
                                    "/events.jsonl'\n");
        std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
    }

    std::unique_ptr<EventService> start(std::uint64_t segmentBytes = 64ull << 20)
    {
        host::events::EventSettings settings;
        settings.folder = dir_.path() / "events";
        settings.instanceName = "test-instance";
        settings.completion = {60s, 1h};
        settings.onEventProgram = program_;
        settings.segmentBytes = segmentBytes;
        settings.housekeepingInterval = 0ms; // every pass stores positions and removes segments
        settings.log = log_.function();
        settings.clock = [this] { return kStart + std::chrono::seconds(seconds_.load()); };
        auto service = EventService::start(settings);
        EXPECT_TRUE(service) << service.status().message();
        return service ? std::move(*service) : nullptr;
    }

    // What the program received, one event per line; a line still being
    // written is left for later.
    std::vector<nlohmann::json> received() const
    {
        std::vector<nlohmann::json> events;
        std::error_code missing;
        if (!std::filesystem::exists(received_ / "events.jsonl", missing))
            return events;
        const std::string text = readTextFile(received_ / "events.jsonl");
        for (size_t begin = 0, end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1)
            events.push_back(nlohmann::json::parse(text.substr(begin, end - begin)));
        return events;
    }

    bool waitForReceived(size_t count)
    {
        return events_test::waitUntil([&] { return received().size() >= count; });
    }

    void store(EventService& service, const std::string& study, const std::string& series, const std::string& instance)
    {
        ASSERT_TRUE(service.objectStored(events_test::sampleObject(study, series, instance)));
    }

    TempDir dir_;
    std::filesystem::path received_;
    std::filesystem::path program_;
    events_test::KeptLog log_;
    std::atomic<long> seconds_{0};
};

TEST_F(EventServiceFixture, StoredObjectsThenQuietStudiesReachTheProgramAndSurviveARestart)
{
    auto service = start();
    // A sink's first start begins with the next event: from here on.
    for (int i = 1; i <= 3; ++i)
        store(*service, "STUDY-A", "A.1", "A.1." + std::to_string(i));
    store(*service, "STUDY-B", "B.1", "B.1.1");
    EXPECT_EQ(service->backlog()[0].second.eventsBehind, 0u) << "nothing is delivered before the sync";
    ASSERT_TRUE(service->sync());
    ASSERT_TRUE(waitForReceived(4));

    seconds_ = 60;
    ASSERT_TRUE(service->housekeep());
    ASSERT_TRUE(waitForReceived(8)) << received().size() << " events; log:\n" << [&] { std::string all; for (const auto& l : log_.lines()) all += l + "\n"; return all; }();
    auto events = received();
    std::vector<std::string> types;
    for (const auto& event : events)
        types.push_back(event["type"].get<std::string>() + " " + event.value("studyInstanceUid", ""));
    EXPECT_EQ(types, (std::vector<std::string>{"object.stored STUDY-A", "object.stored STUDY-A", "object.stored STUDY-A",
                                                "object.stored STUDY-B", "series.complete STUDY-A",
                                                "study.complete STUDY-A", "series.complete STUDY-B",
                                                "study.complete STUDY-B"}));
    EXPECT_EQ(events[5]["objectCount"], 3);
    EXPECT_EQ(events[5]["paths"][2], "STUDY-A/A.1/A.1.3.dcm");
    EXPECT_EQ(events[5]["instance"], "test-instance");
    for (size_t i = 0; i < events.size(); ++i)
        EXPECT_EQ(events[i]["sequence"], i + 1);

    // More of study A, then a restart before its quiet period ends.
    seconds_ = 100;
    store(*service, "STUDY-A", "A.2", "A.2.1");
    ASSERT_TRUE(service->sync());
    ASSERT_TRUE(waitForReceived(9));
    service->stop();
    service = start();
    seconds_ = 160;
    ASSERT_TRUE(service->housekeep());
    // The event being delivered at the stop may come again (at least once);
    // each one counts once by its id.
    const auto distinct = [&] {
        std::vector<nlohmann::json> list;
        std::set<std::string> ids;
        for (const auto& event : received())
            if (ids.insert(event["id"].get<std::string>()).second)
                list.push_back(event);
        return list;
    };
    ASSERT_TRUE(events_test::waitUntil([&] { return distinct().size() >= 11; }));
    events = distinct();
    ASSERT_EQ(events.size(), 11u);
    EXPECT_EQ(events[8]["sopInstanceUid"], "A.2.1");
    EXPECT_EQ(events[9]["type"], "series.complete");
    EXPECT_EQ(events[9]["seriesInstanceUid"], "A.2");
    EXPECT_EQ(events[10]["type"], "study.complete");
    EXPECT_EQ(events[10]["update"], true);
    EXPECT_EQ(events[10]["updateSequence"], 1);
    EXPECT_EQ(events[10]["objectCount"], 4);
}

TEST_F(EventServiceFixture, SegmentsAreRemovedOnceTheSinkAndTheCompletionRebuildHavePassedThem)
{
    auto service = start(2048);
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 4; ++i)
            store(*service, "S" + std::to_string(round), "S.1", "S.1." + std::to_string(i));
        ASSERT_TRUE(service->sync());
    }
    ASSERT_TRUE(waitForReceived(80));
    EXPECT_GT(service->journal().segments().size(), 5u);
    ASSERT_TRUE(service->housekeep());
    EXPECT_GT(service->journal().segments().size(), 5u) << "the studies are still held for completion";

    seconds_ = 2 * 3600; // every study completed, then quiet past forgetting
    ASSERT_TRUE(service->housekeep());
    ASSERT_TRUE(waitForReceived(120));
    ASSERT_TRUE(service->housekeep());
    ASSERT_TRUE(events_test::waitUntil([&] {
        EXPECT_TRUE(service->housekeep());
        return service->journal().segments().size() == 1;
    }));
    EXPECT_TRUE(log_.contains("segments that every sink and the completion rebuild have passed"));
}

} // namespace
