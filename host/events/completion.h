// Series and study completion: a series or study is complete, in this
// host's sense, when no object of it has arrived for the quiet period. That
// is "quiet", not "complete by the sender's word": more objects may come,
// and then, after another quiet period, another event says so, marked as an
// update with the next update sequence and listing everything held of the
// series or study.
//
// The tracker is fed the journal's events in journal order (observe) and
// asked, with the time, which completions fell due (takeDue); its caller
// appends those to the journal, where observing them again is harmless.
// Completion records carry the last object sequence they include, so
// feeding the journal again from rebuildFrom() after a restart restores the
// same state: which objects each series and study holds, which have had
// their event, and which are pending. Objects are counted once per SOP
// Instance UID (a resent object replaces its entry). A study whose last
// event is older than `forgetAfter` with nothing new since is forgotten; an
// object of it after that begins it afresh.
//
// Time is whatever the caller passes: tests pass their own. Not
// thread-safe: one thread drives it.
#ifndef HOST_EVENTS_COMPLETION_H
#define HOST_EVENTS_COMPLETION_H

#include "events/event.h"

#include <chrono>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace host::events {

struct CompletionSettings {
    std::chrono::seconds quietPeriod{60}; // 0: no completion events
    std::chrono::seconds forgetAfter{std::chrono::hours(24)};
};

struct DueCompletion {
    EventType type; // seriesComplete or studyComplete
    Completion completion;
};

class CompletionTracker {
public:
    explicit CompletionTracker(CompletionSettings settings);

    // Takes in one journal event (with its sequence), in journal order.
    void observe(const Event& event);

    // The completions whose quiet period had ended by `now`, oldest first and
    // each series before its study, counted as emitted; forgets studies
    // quiet for `forgetAfter` since.
    std::vector<DueCompletion> takeDue(TimePoint now);

    // When the next completion falls due; nothing when none is pending.
    std::optional<TimePoint> nextDue() const;

    // Where a rebuild must begin reading the journal to restore this state:
    // the first object record of the oldest study held, or `position` (the
    // sequence after the last one observed) when no study is held.
    Sequence rebuildFrom(Sequence position) const;

    size_t studiesHeld() const { return studies_.size(); }

private:
    struct Group {
        TimePoint firstArrival;
        TimePoint lastArrival;
        Sequence firstSequence = 0;
        Sequence lastSequence = 0;   // of the last object record
        Sequence emittedThrough = 0; // last object record the last event included
        std::uint32_t eventsEmitted = 0;
        std::vector<std::string> callingAeTitles;

        bool hasNewObjects() const { return lastSequence > emittedThrough; }
        void add(const Event& event, const std::string& callingAeTitle);
    };
    struct ObjectEntry {
        std::string sopInstanceUid;
        std::string path;
    };
    struct Series {
        Group group;
        std::vector<ObjectEntry> objects;
        std::unordered_map<std::string, size_t> bySopInstanceUid;
    };
    struct Study {
        Group group;
        std::vector<std::string> seriesOrder;
        std::unordered_map<std::string, Series> series;
    };

    bool isDue(const Group& group, TimePoint now) const;
    Completion emit(Group& group) const;

    CompletionSettings settings_;
    std::unordered_map<std::string, Study> studies_;
};

} // namespace host::events

#endif // HOST_EVENTS_COMPLETION_H
