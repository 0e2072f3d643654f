// What the events tests share: sample events with every field set, a log
// that keeps its lines, the JSON of an event with its exact bytes put back,
// and a wait for a condition with a limit that only guards against a hang.
#ifndef TESTS_HOST_EVENTS_EVENTS_TEST_SUPPORT_H
#define TESTS_HOST_EVENTS_EVENTS_TEST_SUPPORT_H

#include "events/event.h"
#include "events/event_log.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace events_test {

host::events::StoredObject sampleObject(const std::string& study, const std::string& series,
                                        const std::string& instance);

// Keeps every line logged; thread-safe.
class KeptLog {
public:
    host::events::LogFunction function();
    std::vector<std::string> lines() const;
    bool contains(const std::string& text) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// The parsed JSON with every value that "bytesBase64" names replaced by its
// exact bytes (a std::string holding them), and "bytesBase64" removed.
nlohmann::json withExactBytes(const std::string& jsonText);

// Checks `done` every few milliseconds until it holds or `limit` passes.
bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60));

} // namespace events_test

#endif // TESTS_HOST_EVENTS_EVENTS_TEST_SUPPORT_H
