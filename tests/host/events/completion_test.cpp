// Completion of quiet series and studies, driven with the test's own times:
// when events fall due, what they hold, updates after more objects, and
// the same state rebuilt from the journal after a restart.
#include "events/completion.h"
#include "events/journal.h"
#include "events/journal_reader.h"

#include "events_test_support.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using host::events::CompletionTracker;
using host::events::DueCompletion;
using host::events::Event;
using host::events::EventType;
using host::events::TimePoint;

// A fixed start lets every expected due time be written as kStart plus an offset, whatever the
// real clock says.
const TimePoint kStart = TimePoint(std::chrono::seconds(1796292000));

// A tracker fed the way the host feeds it: each event appended to a real
// journal, read back from it, observed; due completions appended in turn.
class Fixture {
public:
    // The journal, tracker and reader share one folder. The reader starts at position 1, so the
    // tracker observes every record this journal is given, its own completion events included.
    explicit Fixture(const std::filesystem::path& folder, host::events::CompletionSettings settings = {})
        : folder_(folder), settings_(settings)
    {
        auto journal = host::events::Journal::open({folder, 64ull << 20, {}, {}});
        EXPECT_TRUE(journal) << journal.status().message();
        journal_ = std::move(*journal);
        tracker_ = std::make_unique<CompletionTracker>(settings_);
        reader_ = std::make_unique<host::events::JournalReader>(folder, 1);
    }

    // The object never reaches the tracker directly. It is appended, synced and read back, so the
    // tracker sees it with the sequence the journal assigned, as the host would.
    void store(const std::string& study, const std::string& series, const std::string& instance, TimePoint at,
               const std::string& callingAe = "MODALITY1")
    {
        auto object = events_test::sampleObject(study, series, instance);
        object.callingAeTitle = callingAe;
        ASSERT_TRUE(journal_->append(host::events::objectStoredEvent(object, at, "a")));
        // The sync is needed first because readIn reads only through durableThrough, and an
        // unsynced record would stay unseen.
        ASSERT_TRUE(journal_->sync());
        readIn(*tracker_, *reader_);
    }

    // Completions taken at `now` are appended as completion events and read back in. The tracker
    // therefore observes its own output, and a restarted tracker can only tell what was already
    // emitted from those records.
    std::vector<DueCompletion> due(TimePoint now)
    {
        std::vector<DueCompletion> completions = tracker_->takeDue(now);
        for (const DueCompletion& completion : completions)
            EXPECT_TRUE(journal_->append(host::events::completionEvent(completion.type, completion.completion, now, "a")));
        EXPECT_TRUE(journal_->sync());
        readIn(*tracker_, *reader_);
        return completions;
    }

    // A fresh tracker, as after a restart: fed from where the old one says.
    void restart()
    {
        // rebuildFrom is asked of the old tracker before it is replaced. It turns the current
        // reading position into the position a fresh tracker must reread from to recover pending
        // and emitted state. The last test shows that with nothing held it returns the position it
        // was given.
        const auto from = tracker_->rebuildFrom(reader_->position());
        tracker_ = std::make_unique<CompletionTracker>(settings_);
        reader_ = std::make_unique<host::events::JournalReader>(folder_, from);
        readIn(*tracker_, *reader_);
    }

    CompletionTracker& tracker() { return *tracker_; }

private:
    // Reads until next yields an empty record. A failed ASSERT here returns only from this helper,
    // not from the test.
    void readIn(CompletionTracker& tracker, host::events::JournalReader& reader)
    {
        for (;;) {
            auto record = reader.next(journal_->durableThrough());
            ASSERT_TRUE(record);
            if (!*record)
                return;
            auto event = host::events::decodeEvent((*record)->type, (*record)->payload, (*record)->sequence);
            ASSERT_TRUE(event);
            tracker.observe(*event);
        }
    }

    std::filesystem::path folder_;
    host::events::CompletionSettings settings_;
    std::unique_ptr<host::events::Journal> journal_;
    std::unique_ptr<CompletionTracker> tracker_;
    std::unique_ptr<host::events::JournalReader> reader_;
};

// Renders each completion as "type uid #updateSequence", using the series uid for series
// completions and the study uid otherwise, e.g. "series.complete S1.2 #0".
std::vector<std::string> kinds(const std::vector<DueCompletion>& due)
{
    std::vector<std::string> list;
    for (const DueCompletion& completion : due)
        list.push_back(std::string(host::events::eventTypeName(completion.type)) + " " +
                       (completion.type == EventType::seriesComplete ? completion.completion.seriesInstanceUid
                                                                     : completion.completion.studyInstanceUid) +
                       " #" + std::to_string(completion.completion.updateSequence));
    return list;
}

TEST(EventsCompletion, SeriesAndStudiesFallDueAfterTheQuietPeriodWithAllTheyHold)
{
    TempDir dir;
    Fixture f(dir.path() / "events");
    f.store("S1", "S1.1", "I1", kStart, "CT1");
    f.store("S1", "S1.1", "I2", kStart + 10s, "CT2");
    f.store("S1", "S1.2", "I3", kStart + 20s, "CT1");
    f.store("S2", "S2.1", "I4", kStart + 30s);
    f.store("S1", "S1.1", "I1", kStart + 35s, "CT1"); // sent again: counted once

    // The quiet period is 60 s here (see quietSeconds below). S1.2's last object at +20 s makes it
    // due first, at +80 s. S2.1 and S2 follow at +90 s. S1.1 and S1 fall due at +95 s, because
    // resending I1 at +35 s moved their last arrival.
    EXPECT_EQ(f.tracker().nextDue(), kStart + 80s);
    EXPECT_TRUE(f.due(kStart + 79s).empty());
    auto due = f.due(kStart + 80s);
    EXPECT_EQ(kinds(due), (std::vector<std::string>{"series.complete S1.2 #0"}));
    EXPECT_EQ(f.tracker().nextDue(), kStart + 90s);
    due = f.due(kStart + 95s);
    // At +95 s both studies are due. They come in due-time order (S2 at +90 s before S1 at +95 s),
    // each series ahead of its study.
    EXPECT_EQ(kinds(due), (std::vector<std::string>{"series.complete S2.1 #0", "study.complete S2 #0",
                                                     "series.complete S1.1 #0", "study.complete S1 #0"}));
    EXPECT_EQ(due[2].completion.objectCount, 2u);
    const auto& study = due[3].completion;
    // Three objects, not four, because I1 sent twice counts once. The titles are listed once each,
    // and lastArrival is the resend at +35 s.
    EXPECT_EQ(study.objectCount, 3u);
    EXPECT_EQ(study.paths, (std::vector<std::string>{"S1/S1.1/I1.dcm", "S1/S1.1/I2.dcm", "S1/S1.2/I3.dcm"}));
    EXPECT_EQ(study.seriesInstanceUids, (std::vector<std::string>{"S1.1", "S1.2"}));
    EXPECT_EQ(study.callingAeTitles, (std::vector<std::string>{"CT1", "CT2"}));
    EXPECT_EQ(study.firstArrival, kStart);
    EXPECT_EQ(study.lastArrival, kStart + 35s);
    EXPECT_FALSE(study.isUpdate());
    EXPECT_EQ(study.quietSeconds, 60u);
    // With every completion emitted nothing is scheduled, and even an hour on nothing falls due
    // again.
    EXPECT_FALSE(f.tracker().nextDue());
    EXPECT_TRUE(f.due(kStart + 1h).empty()) << "one event per quiet period";
}

TEST(EventsCompletion, MoreObjectsAfterTheEventGiveAnUpdateWithEverythingHeld)
{
    TempDir dir;
    Fixture f(dir.path() / "events");
    f.store("S1", "S1.1", "I1", kStart);
    f.store("S1", "S1.1", "I2", kStart + 1s);
    // At +61 s, 60 s after I2, both S1.1 and S1 complete, giving two events.
    EXPECT_EQ(f.due(kStart + 61s).size(), 2u);
    f.store("S1", "S1.2", "I3", kStart + 300s);
    const auto due = f.due(kStart + 360s);
    // I3 at +300 s starts the new series S1.2, so the series gets #0. The already-emitted study
    // reopens as update #1, counting all three objects held, not just the new one.
    EXPECT_EQ(kinds(due), (std::vector<std::string>{"series.complete S1.2 #0", "study.complete S1 #1"}));
    EXPECT_TRUE(due[1].completion.isUpdate());
    EXPECT_EQ(due[1].completion.objectCount, 3u);
    f.store("S1", "S1.1", "I4", kStart + 400s);
    // I4 at +400 s reopens S1.1 itself, so the series is now an update (#1) and the study reaches
    // #2.
    EXPECT_EQ(kinds(f.due(kStart + 460s)),
              (std::vector<std::string>{"series.complete S1.1 #1", "study.complete S1 #2"}));
}

TEST(EventsCompletion, ARestartRebuildsPendingAndEmittedStateFromTheJournal)
{
    TempDir dir;
    Fixture f(dir.path() / "events");
    f.store("DONE", "D.1", "I1", kStart);
    EXPECT_EQ(f.due(kStart + 60s).size(), 2u);
    f.store("PENDING", "P.1", "I2", kStart + 100s);
    f.store("PENDING", "P.1", "I3", kStart + 110s);
    f.store("DONE", "D.1", "I4", kStart + 120s); // more after its event

    // At this point DONE has emitted once and then gained I4, and PENDING has never emitted. The
    // rebuilt tracker must know both facts from the journal alone.
    f.restart();
    EXPECT_EQ(f.tracker().studiesHeld(), 2u);
    // PENDING's last object at +110 s makes +170 s the earliest due time. DONE's I4 at +120 s
    // makes it due at +180 s.
    EXPECT_EQ(f.tracker().nextDue(), kStart + 170s);
    const auto due = f.due(kStart + 180s);
    EXPECT_EQ(kinds(due), (std::vector<std::string>{"series.complete P.1 #0", "study.complete PENDING #0",
                                                     "series.complete D.1 #1", "study.complete DONE #1"}));
    EXPECT_EQ(due[1].completion.objectCount, 2u);
    // DONE's update counts I1 from before its first event as well as I4, so rebuilt state keeps
    // the objects held, not only the pending ones.
    EXPECT_EQ(due[3].completion.objectCount, 2u);

    // The four completion events written by due() are now in the journal, so a second rebuild sees
    // them as emitted.
    f.restart();
    EXPECT_TRUE(f.due(kStart + 1h).empty()) << "nothing is sent twice after a second restart";
}

TEST(EventsCompletion, AQuietStudyIsForgottenAfterItsTimeAndBeginsAfreshAfterThat)
{
    TempDir dir;
    // The first setting is the quiet period. The second, an hour here, bounds how long a
    // completed, quiet study stays held.
    Fixture f(dir.path() / "events", {60s, 1h});
    f.store("S1", "S1.1", "I1", kStart);
    EXPECT_EQ(f.due(kStart + 60s).size(), 2u);
    EXPECT_EQ(f.tracker().studiesHeld(), 1u);
    EXPECT_TRUE(f.due(kStart + 1h).empty());
    // By kStart + 1h the study has been dropped: held goes from 1 to 0.
    EXPECT_EQ(f.tracker().studiesHeld(), 0u);
    // 77 is an arbitrary position. With no study held there is nothing earlier to reread.
    EXPECT_EQ(f.tracker().rebuildFrom(77), 77u) << "nothing held: a rebuild begins where reading stopped";
    f.store("S1", "S1.1", "I2", kStart + 2h);
    const auto due = f.due(kStart + 2h + 60s);
    ASSERT_EQ(due.size(), 2u);
    // Because S1 was forgotten, its next object starts a new first completion with a count of 1,
    // not an update counting I1.
    EXPECT_FALSE(due[1].completion.isUpdate());
    EXPECT_EQ(due[1].completion.objectCount, 1u);
}

TEST(EventsCompletion, AQuietPeriodOfZeroTurnsCompletionOff)
{
    TempDir dir;
    // A zero quiet period schedules nothing at all, even a day later.
    Fixture f(dir.path() / "events", {0s, 1h});
    f.store("S1", "S1.1", "I1", kStart);
    EXPECT_FALSE(f.tracker().nextDue());
    EXPECT_TRUE(f.due(kStart + 24h).empty());
}

} // namespace
