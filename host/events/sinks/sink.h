// A destination events are delivered to. Delivery (delivery.h) calls one
// sink from one thread, one attempt at a time, with the event's JSON body
// (the same bytes on every attempt): ok means the destination took the
// event; a failure says why, for the retry log and the dead-letter file.
// An attempt returns soon after `stop` is requested (failed).
#ifndef HOST_EVENTS_SINKS_SINK_H
#define HOST_EVENTS_SINKS_SINK_H

#include "base/status.h"

#include <stop_token>
#include <string>
#include <string_view>

namespace host::events {

struct DeliveryAttempt {
    std::string_view eventType; // "object.stored", ...
    std::string_view eventId;
    std::string_view body;      // the event as one JSON document
    unsigned attempt = 1;       // 1 for the first
};

class Sink {
public:
    virtual ~Sink() = default;
    // Names the sink's cursor and dead-letter files and its log lines:
    // "on-event", "webhook".
    virtual const std::string& name() const = 0;
    virtual Status deliver(const DeliveryAttempt& attempt, std::stop_token stop) = 0;
};

} // namespace host::events

#endif // HOST_EVENTS_SINKS_SINK_H
