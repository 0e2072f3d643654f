/*
 * Turns an Event into one line of JSON that is always valid UTF-8 while keeping every text's exact
 * bytes recoverable. eventToJson writes the common members, then either the stored object's or the
 * completion's members, and passes each text through one TextWriter. The TextWriter keeps valid
 * UTF-8 as it is; otherwise it puts a U+FFFD-substituted copy in the JSON and records the base64
 * of the original bytes under that value's JSON Pointer, which finish() adds as "bytesBase64".
 * validSequenceLength is the one UTF-8 rule that isValidUtf8 and toValidUtf8 both step through, so
 * they agree on what is invalid.
 */
#include "events/event_json.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <cstdio>
#include <ctime>

namespace host::events {

namespace {

using Json = nlohmann::ordered_json;

// Length of the valid UTF-8 sequence at the start of `text`, or 0 when its
// first byte does not begin one.
size_t validSequenceLength(std::string_view text)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    size_t length;
    // These bounds apply only to the second byte; later bytes are checked in the loop below
    // against the plain 0x80..0xbf range. For example, lead 0xe0 needs a second byte of at least
    // 0xa0, so 0xe0 0x80 0x80, an overlong encoding of U+0000, returns 0. Leads 0xc0, 0xc1, 0xf5
    // and above, and continuation bytes all fall through to return 0.
    unsigned char low = 0x80, high = 0xbf; // the second byte's range
    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2;
    else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0)
            low = 0xa0; // no overlong forms
        if (lead == 0xed)
            high = 0x9f; // no surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0)
            low = 0x90;
        if (lead == 0xf4)
            high = 0x8f; // nothing above U+10FFFF
    } else
        return 0;
    // The size is checked before byte(1) is read, so a sequence cut short at the end of the text,
    // such as a lone trailing 0xc3, yields 0 without reading past the end.
    if (text.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xbf)
            return 0;
    return length;
}

std::string base64(std::string_view bytes)
{
    // EVP_EncodeBlock writes 4 characters per started group of 3 bytes, plus a terminating NUL,
    // hence the +1; the resize drops the NUL. For example, 5 bytes give 4*((5+2)/3) = 8 characters
    // in a 9-byte buffer.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                        reinterpret_cast<const unsigned char*>(bytes.data()),
                                        static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(written));
    return out;
}

// Puts texts into an event's JSON, noting the exact bytes of those that are
// not UTF-8 under their JSON Pointer.
class TextWriter {
public:
    // Returns the value to place in the JSON. For invalid input the caller gets the replacement
    // text, and the exact bytes go to exactBytes_ under `pointer`.
    Json text(const std::string& pointer, std::string_view value)
    {
        if (isValidUtf8(value))
            return std::string(value);
        exactBytes_[pointer] = base64(value);
        return toValidUtf8(value);
    }

    Json texts(const std::string& pointer, const std::vector<std::string>& values)
    {
        Json list = Json::array();
        // Element pointers are "/paths/0", "/paths/1", and so on, matching array indexes, so the
        // exact bytes of the third path are found under "/paths/2".
        for (size_t i = 0; i < values.size(); ++i)
            list.push_back(text(pointer + "/" + std::to_string(i), values[i]));
        return list;
    }

    void finish(Json& event)
    {
        // The member is added only when some text was invalid. Because ordered_json keeps
        // insertion order, it comes after every other member.
        if (!exactBytes_.empty())
            event["bytesBase64"] = std::move(exactBytes_);
    }

private:
    Json exactBytes_ = Json::object();
};

} // namespace

bool isValidUtf8(std::string_view text)
{
    while (!text.empty()) {
        const size_t length = validSequenceLength(text);
        if (length == 0)
            return false;
        text.remove_prefix(length);
    }
    return true;
}

std::string toValidUtf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const size_t length = validSequenceLength(text);
        // Each offending byte is replaced on its own and skipped by one, so the truncated sequence
        // 0xe2 0x82 gives two U+FFFD, and the byte after it is examined afresh as a possible lead.
        if (length == 0) {
            out += "\xef\xbf\xbd";
            text.remove_prefix(1);
        } else {
            out.append(text.substr(0, length));
            text.remove_prefix(length);
        }
    }
    return out;
}

std::string formatTime(TimePoint time)
{
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
    auto seconds = static_cast<std::time_t>(micros / 1000000);
    auto fraction = micros % 1000000;
    // Integer division truncates toward zero, so before the epoch the remainder is negative.
    // Borrowing a second keeps it in 0..999999: -1.5 s is micros -1500000, which becomes seconds
    // -2 and fraction 500000.
    if (fraction < 0) {
        fraction += 1000000;
        --seconds;
    }
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<long long>(fraction));
    return text;
}

std::string eventToJson(const Event& event)
{
    TextWriter texts;
    Json json = Json::object();
    json["type"] = std::string(eventTypeName(event.type));
    json["id"] = texts.text("/id", event.id);
    json["sequence"] = event.sequence;
    json["time"] = formatTime(event.time);
    json["instance"] = texts.text("/instance", event.instance);
    // Every type other than objectStored is treated as a completion; completion() throws
    // std::bad_variant_access if details holds a StoredObject.
    if (event.type == EventType::objectStored) {
        const StoredObject& o = event.object();
        json["callingAeTitle"] = texts.text("/callingAeTitle", o.callingAeTitle);
        json["calledAeTitle"] = texts.text("/calledAeTitle", o.calledAeTitle);
        json["peerAddress"] = texts.text("/peerAddress", o.peerAddress);
        json["sopClassUid"] = texts.text("/sopClassUid", o.sopClassUid);
        json["sopInstanceUid"] = texts.text("/sopInstanceUid", o.sopInstanceUid);
        json["studyInstanceUid"] = texts.text("/studyInstanceUid", o.studyInstanceUid);
        json["seriesInstanceUid"] = texts.text("/seriesInstanceUid", o.seriesInstanceUid);
        json["transferSyntaxUid"] = texts.text("/transferSyntaxUid", o.transferSyntaxUid);
        json["size"] = o.size;
        json["path"] = texts.text("/path", o.path);
        json["replaced"] = o.replaced;
    } else {
        const Completion& c = event.completion();
        json["studyInstanceUid"] = texts.text("/studyInstanceUid", c.studyInstanceUid);
        // A series event carries its single series UID and a study event carries the list; the
        // other field is not written.
        if (event.type == EventType::seriesComplete)
            json["seriesInstanceUid"] = texts.text("/seriesInstanceUid", c.seriesInstanceUid);
        else
            json["seriesInstanceUids"] = texts.texts("/seriesInstanceUids", c.seriesInstanceUids);
        json["objectCount"] = c.objectCount;
        json["paths"] = texts.texts("/paths", c.paths);
        json["callingAeTitles"] = texts.texts("/callingAeTitles", c.callingAeTitles);
        json["firstArrival"] = formatTime(c.firstArrival);
        json["lastArrival"] = formatTime(c.lastArrival);
        json["quietSeconds"] = c.quietSeconds;
        // Derived from updateSequence: the first event of a series gives false, the next one
        // (updateSequence 1) gives true.
        json["update"] = c.isUpdate();
        json["updateSequence"] = c.updateSequence;
    }
    texts.finish(json);
    // dump(-1) writes one line with no indentation, and ensure_ascii false leaves UTF-8 unescaped.
    // The strict handler makes dump throw on invalid UTF-8, which is why every peer text goes
    // through TextWriter first.
    return json.dump(-1, ' ', false, Json::error_handler_t::strict);
}

} // namespace host::events
