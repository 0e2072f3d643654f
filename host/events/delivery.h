// Delivers the journal's events to one sink, on a thread of its own, in
// journal order, at least once.
//
// The sink's position (the next sequence to deliver) is stored durably in
// <events>/cursors/<sink> after deliveries: when the sink has caught up,
// and at least every `storeCursorEvery` events or second while it is
// behind; after a crash or restart delivery resumes from the stored
// position, so the events since are delivered again (never lost). A sink
// without a stored position begins with the next event.
//
// Only durable records are delivered (Journal::durableThrough). A failed
// attempt is retried after a delay that doubles from `firstRetryDelay` up to
// `maxRetryDelay`; after `maxAttempts` attempts, or once `maxTime` has
// passed since the first, the event and its last error go to the dead-letter
// file <events>/dead-letter/<sink>.jsonl (one JSON line each), the log says
// so, and delivery goes on with the next event. Every failed attempt is
// logged with the backlog behind it.
//
// Thread-safe: backlog() and storedPosition() from any thread.
#ifndef HOST_EVENTS_DELIVERY_H
#define HOST_EVENTS_DELIVERY_H

#include "base/status.h"
#include "events/event.h"
#include "events/event_log.h"
#include "events/journal.h"
#include "events/sinks/sink.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace host::events {

struct DeliveryPolicy {
    std::chrono::milliseconds firstRetryDelay{std::chrono::seconds(1)};
    std::chrono::milliseconds maxRetryDelay{std::chrono::minutes(5)};
    unsigned maxAttempts = 10;
    std::chrono::milliseconds maxTime{std::chrono::hours(1)};
    unsigned storeCursorEvery = 64;
};

struct DeliveryOptions {
    std::filesystem::path eventsFolder; // holds cursors/ and dead-letter/
    DeliveryPolicy policy;
    LogFunction log;
    std::function<TimePoint()> clock = [] { return Clock::now(); };
};

// How far a sink is behind: for metrics and the log.
struct Backlog {
    std::uint64_t eventsBehind = 0;
    // The age of the oldest event not yet delivered; zero when none is.
    std::chrono::milliseconds oldestAge{0};
};

class Delivery {
public:
    // Loads the sink's position and starts its thread.
    static Result<std::unique_ptr<Delivery>> start(Journal& journal, std::unique_ptr<Sink> sink,
                                                   DeliveryOptions options);
    ~Delivery(); // stops

    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;

    // Ends the thread: an attempt in progress is cut short and its event
    // stays undelivered (delivered again after the restart). Stores the
    // position reached.
    void stop();

    Backlog backlog() const;
    // The position last stored: the journal may drop what lies before it.
    Sequence storedPosition() const;
    const std::string& sinkName() const { return sink_->name(); }

    static std::filesystem::path cursorFile(const std::filesystem::path& eventsFolder, const std::string& sink);
    static std::filesystem::path deadLetterFile(const std::filesystem::path& eventsFolder, const std::string& sink);

private:
    Delivery(Journal& journal, std::unique_ptr<Sink> sink, DeliveryOptions options, Sequence position);

    void run(std::stop_token stop);
    // Delivers one event, retrying and dead-lettering: false when stopped first.
    bool deliverOne(const Event& event, std::stop_token stop);
    Status deadLetter(const std::string& body, const Status& lastError, unsigned attempts);
    void storePosition();
    bool pause(std::chrono::milliseconds delay, std::stop_token stop);
    void log(const std::string& line) const;

    Journal& journal_;
    std::unique_ptr<Sink> sink_;
    const DeliveryOptions options_;

    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    Sequence position_;       // next to deliver
    Sequence storedPosition_; // last stored
    std::optional<TimePoint> pendingSince_; // time of the event being delivered
    std::chrono::steady_clock::time_point lastStore_;

    std::jthread thread_;
};

} // namespace host::events

#endif // HOST_EVENTS_DELIVERY_H
