/*
 * Helpers for the events tests: a sample stored object with every field filled, a log that keeps
 * its lines under a mutex, a JSON parse that puts back the exact bytes an event carries in base64,
 * and a wait that polls a condition until a deadline on the steady clock.
 */
#include "events_test_support.h"

#include <openssl/evp.h>

#include <thread>

namespace events_test {

// Every field is set; the path is study/series/instance.dcm, and the size and both AE titles are
// the same for every sample.
host::events::StoredObject sampleObject(const std::string& study, const std::string& series,
                                        const std::string& instance)
{
    host::events::StoredObject object;
    object.callingAeTitle = "MODALITY1";
    object.calledAeTitle = "DICOMSERVER";
    object.peerAddress = "127.0.0.1:40000";
    object.sopClassUid = "1.2.840.10008.5.1.4.1.1.2";
    object.sopInstanceUid = instance;
    object.studyInstanceUid = study;
    object.seriesInstanceUid = series;
    object.transferSyntaxUid = "1.2.840.10008.1.2.1";
    object.size = 40960;
    object.path = study + "/" + series + "/" + instance + ".dcm";
    return object;
}

host::events::LogFunction KeptLog::function()
{
    // The function captures `this`, so the KeptLog must outlive every holder of the function.
    return [this](const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
    };
}

std::vector<std::string> KeptLog::lines() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy, so callers can walk the lines without holding the lock.
    return lines_;
}

bool KeptLog::contains(const std::string& text) const
{
    // Searches a snapshot taken by lines(), so logging on other threads is not blocked during the
    // search.
    for (const std::string& line : lines())
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

nlohmann::json withExactBytes(const std::string& jsonText)
{
    nlohmann::json event = nlohmann::json::parse(jsonText);
    if (event.contains("bytesBase64")) {
        // Each key is a JSON pointer into the event; each value is the base64 text of the bytes
        // that belong there.
        for (const auto& [pointer, encoded] : event["bytesBase64"].items()) {
            const std::string text = encoded.get<std::string>();
            std::string bytes(text.size(), '\0');
            // EVP_DecodeBlock counts whole 3-byte groups, padding included, so the '=' count is
            // taken off: "YQ==" decodes to 3 bytes, minus 2 for padding, leaving 1.
            const int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                                reinterpret_cast<const unsigned char*>(text.data()),
                                                static_cast<int>(text.size()));
            size_t padding = 0;
            while (padding < text.size() && text[text.size() - 1 - padding] == '=')
                ++padding;
            bytes.resize(static_cast<size_t>(decoded) - padding);
            // The decoded bytes replace the value at that pointer.
            event[nlohmann::json::json_pointer(pointer)] = bytes;
        }
        event.erase("bytesBase64");
    }
    return event;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // done is checked before the first sleep, so a condition that already holds returns true at
    // once.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace events_test
