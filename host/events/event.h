// The events the host journals and delivers: `object.stored` for every
// object answered Success, `series.complete` and `study.complete` when a
// series or study has been quiet for the completion period.
//
// An Event is a value; its journal form (encodeEvent/decodeEvent) is a
// compact binary record that keeps every byte of every text exactly, so
// that encoding costs the receive path little and nothing a peer sent is
// changed before it is delivered. The JSON form is in event_json.h.
// Thread-safe as values are; newEventId() may be called from any thread.
#ifndef HOST_EVENTS_EVENT_H
#define HOST_EVENTS_EVENT_H

#include "base/status.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace host::events {

using Clock = std::chrono::system_clock;
using TimePoint = Clock::time_point;
// A record's position in the journal, from 1; 0 means none.
using Sequence = std::uint64_t;

enum class EventType : std::uint8_t {
    objectStored = 1,
    seriesComplete = 2,
    studyComplete = 3,
};

// "object.stored", "series.complete", "study.complete".
std::string_view eventTypeName(EventType type);

// What the receive path knows of one object it filed and is about to
// acknowledge. Texts are the bytes as received (AE titles without their
// padding); `path` is where the module filed the object, relative to the
// storage root, with '/' between its parts.
struct StoredObject {
    std::string callingAeTitle;
    std::string calledAeTitle;
    std::string peerAddress;
    std::string sopClassUid;
    std::string sopInstanceUid;
    std::string studyInstanceUid;
    std::string seriesInstanceUid;
    std::string transferSyntaxUid;
    std::uint64_t size = 0;
    std::string path;
    bool replaced = false; // a file of that name was there before
};

// A series or study that has been quiet for `quietSeconds`: everything this
// instance holds of it, not only what arrived since its last event.
struct Completion {
    std::string studyInstanceUid;
    std::string seriesInstanceUid;              // series.complete only
    std::vector<std::string> seriesInstanceUids; // study.complete only, in arrival order
    std::uint64_t objectCount = 0;               // distinct SOP Instance UIDs
    std::vector<std::string> paths;              // one per object, in arrival order
    std::vector<std::string> callingAeTitles;    // distinct, in arrival order
    TimePoint firstArrival;
    TimePoint lastArrival;
    std::uint32_t updateSequence = 0; // 0 for the first event of the series or study, then 1, 2, ...
    std::uint64_t quietSeconds = 0;
    // The sequence of the last object record this completion includes: a
    // rebuild from the journal tells from it which objects came after.
    Sequence coveredThrough = 0;

    bool isUpdate() const { return updateSequence > 0; }
};

struct Event {
    EventType type = EventType::objectStored;
    std::string id;     // unique across instances and restarts (newEventId)
    TimePoint time;
    std::string instance; // the instance's name; may be empty
    Sequence sequence = 0; // set when the event is read from the journal
    std::variant<StoredObject, Completion> details;

    const StoredObject& object() const { return std::get<StoredObject>(details); }
    const Completion& completion() const { return std::get<Completion>(details); }
};

// A fresh identifier: a time-ordered UUID (version 7) in its usual text form,
// 48 bits of milliseconds and 74 random bits.
std::string newEventId(TimePoint now);

Event objectStoredEvent(StoredObject object, TimePoint now, std::string instance);
Event completionEvent(EventType type, Completion completion, TimePoint now, std::string instance);

// The journal record's payload for `event` (its sequence is the journal's).
std::string encodeEvent(const Event& event);
// The event in a journal record of `type`; `sequence` becomes its sequence.
Result<Event> decodeEvent(std::uint8_t type, std::string_view payload, Sequence sequence);

} // namespace host::events

#endif // HOST_EVENTS_EVENT_H
