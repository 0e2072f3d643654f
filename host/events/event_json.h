// The JSON form of an event, as sinks receive it and `dicom-host events`
// prints it: one object on one line, always valid UTF-8.
//
// Texts keep their exact bytes. A text that is valid UTF-8 appears as
// itself (JSON escapes quotes, backslashes and control characters). A text
// that is not (a peer may send any byte) appears with each byte that is not
// part of a valid UTF-8 sequence shown as U+FFFD, and the member
// "bytesBase64" of the event maps the JSON Pointer of that value
// ("/callingAeTitle", "/paths/3") to the base64 of its exact bytes. An
// event whose texts are all UTF-8 has no "bytesBase64". Thread-safe.
#ifndef HOST_EVENTS_EVENT_JSON_H
#define HOST_EVENTS_EVENT_JSON_H

#include "events/event.h"

#include <string>
#include <string_view>

namespace host::events {

// The event as one line of JSON, without a line end.
std::string eventToJson(const Event& event);

// "2026-12-03T10:15:30.123456Z".
std::string formatTime(TimePoint time);

// `text` with every byte that is not part of a valid UTF-8 sequence
// replaced by U+FFFD; for texts whose exact bytes need not survive (error
// texts, program output).
std::string toValidUtf8(std::string_view text);

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool isValidUtf8(std::string_view text);

} // namespace host::events

#endif // HOST_EVENTS_EVENT_JSON_H
