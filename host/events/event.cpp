// Journal form of an event: a format byte, then each field in a fixed order,
// numbers as LEB128 varints, texts as a varint length and their bytes,
// times as microseconds since 1970 (zigzag varint), lists as a count and
// their items. Fields are only ever added at the end of a type, under a new
// format byte.
#include "events/event.h"

#include <cstdio>
#include <random>

namespace host::events {

namespace {

// Written first in every payload; decodeEvent refuses any other value.
constexpr std::uint8_t kFormat = 1;

class Writer {
public:
    // LEB128 stores seven bits per byte, low bits first, with the high bit set on every byte but
    // the last. For example, 300 becomes 0xAC 0x02.
    void number(std::uint64_t value)
    {
        while (value >= 0x80) {
            out_.push_back(static_cast<char>((value & 0x7f) | 0x80));
            value >>= 7;
        }
        out_.push_back(static_cast<char>(value));
    }
    void text(std::string_view value)
    {
        // A text is its varint length followed by its bytes, so a text under 128 bytes costs one
        // extra byte.
        number(value.size());
        out_.append(value);
    }
    void time(TimePoint value)
    {
        const std::int64_t micros =
            std::chrono::duration_cast<std::chrono::microseconds>(value.time_since_epoch()).count();
        // Zigzag maps signed values to unsigned ones so that small negative times stay short: 3
        // becomes 6 and -3 becomes 5.
        number((static_cast<std::uint64_t>(micros) << 1) ^ static_cast<std::uint64_t>(micros >> 63));
    }
    void texts(const std::vector<std::string>& values)
    {
        // A list is its count followed by each text, so an empty list is the single byte 0.
        number(values.size());
        for (const std::string& value : values)
            text(value);
    }
    void byte(std::uint8_t value) { out_.push_back(static_cast<char>(value)); }
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

class Reader {
public:
    explicit Reader(std::string_view in) : in_(in) {}

    bool failed() const { return failed_; }
    bool atEnd() const { return in_.empty(); }

    std::uint64_t number()
    {
        std::uint64_t value = 0;
        // Reads at most ten bytes, enough for 64 bits. Running out of input, or a tenth byte with
        // its high bit set, marks the reader failed.
        for (unsigned shift = 0; shift < 64; shift += 7) {
            if (in_.empty())
                break;
            const auto b = static_cast<std::uint8_t>(in_.front());
            in_.remove_prefix(1);
            value |= static_cast<std::uint64_t>(b & 0x7f) << shift;
            if ((b & 0x80) == 0)
                return value;
        }
        // failed_ is never cleared, so decodeEvent needs only one check after all fields are read.
        failed_ = true;
        return 0;
    }
    std::string text()
    {
        const std::uint64_t size = number();
        // A length beyond the remaining bytes means truncation or damage. Checking it before
        // copying keeps a damaged length from causing a huge allocation.
        if (failed_ || size > in_.size()) {
            failed_ = true;
            return {};
        }
        std::string value(in_.substr(0, size));
        in_.remove_prefix(size);
        return value;
    }
    TimePoint time()
    {
        const std::uint64_t zigzag = number();
        // Undoes the zigzag: 5 gives 2 XOR all-ones, which is -3, and 6 gives 3.
        const auto micros = static_cast<std::int64_t>((zigzag >> 1) ^ (~(zigzag & 1) + 1));
        return TimePoint(std::chrono::duration_cast<Clock::duration>(std::chrono::microseconds(micros)));
    }
    std::vector<std::string> texts()
    {
        std::vector<std::string> values;
        const std::uint64_t count = number();
        // Each text takes at least one byte: a larger count is damage.
        if (count > in_.size()) {
            failed_ = true;
            return values;
        }
        values.reserve(count);
        for (std::uint64_t i = 0; i < count && !failed_; ++i)
            values.push_back(text());
        return values;
    }
    std::uint8_t byte()
    {
        if (in_.empty()) {
            failed_ = true;
            return 0;
        }
        const auto b = static_cast<std::uint8_t>(in_.front());
        in_.remove_prefix(1);
        return b;
    }

private:
    std::string_view in_;
    bool failed_ = false;
};

std::uint64_t randomBits()
{
    // One generator per thread, seeded once from four random_device words, so concurrent callers
    // need no lock.
    thread_local std::mt19937_64 generator = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    return generator();
}

} // namespace

std::string_view eventTypeName(EventType type)
{
    switch (type) {
    case EventType::objectStored:
        return "object.stored";
    case EventType::seriesComplete:
        return "series.complete";
    case EventType::studyComplete:
        return "study.complete";
    }
    // Reached only for a value outside the three named types.
    return "unknown";
}

std::string newEventId(TimePoint now)
{
    const auto millis = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
    // Follows the UUID version 7 layout: the low 48 bits of the millisecond time, the version
    // nibble 7 and 12 random bits; low holds the variant bits 10 and 62 random bits. Ids made in
    // later milliseconds therefore compare greater as text.
    const std::uint64_t high = (millis << 16) | 0x7000 | (randomBits() & 0x0fff);
    const std::uint64_t low = (randomBits() & 0x3fffffffffffffffULL) | 0x8000000000000000ULL;
    // 36 characters in the 8-4-4-4-12 form, plus the terminating null.
    char text[37];
    std::snprintf(text, sizeof text, "%08llx-%04llx-%04llx-%04llx-%012llx",
                  static_cast<unsigned long long>(high >> 32),
                  static_cast<unsigned long long>((high >> 16) & 0xffff),
                  static_cast<unsigned long long>(high & 0xffff),
                  static_cast<unsigned long long>(low >> 48),
                  static_cast<unsigned long long>(low & 0xffffffffffffULL));
    return text;
}

// The id is built from the same time as event.time, so the milliseconds embedded in the id match
// that time.
Event objectStoredEvent(StoredObject object, TimePoint now, std::string instance)
{
    Event event;
    event.type = EventType::objectStored;
    event.id = newEventId(now);
    event.time = now;
    event.instance = std::move(instance);
    event.details = std::move(object);
    return event;
}

Event completionEvent(EventType type, Completion completion, TimePoint now, std::string instance)
{
    Event event;
    event.type = type;
    event.id = newEventId(now);
    event.time = now;
    event.instance = std::move(instance);
    event.details = std::move(completion);
    return event;
}

std::string encodeEvent(const Event& event)
{
    Writer out;
    out.byte(kFormat);
    out.text(event.id);
    out.time(event.time);
    out.text(event.instance);
    // Only objectStored has a layout of its own; every other type is written as a Completion.
    // Field order must match decodeEvent exactly.
    if (event.type == EventType::objectStored) {
        const StoredObject& o = event.object();
        out.text(o.callingAeTitle);
        out.text(o.calledAeTitle);
        out.text(o.peerAddress);
        out.text(o.sopClassUid);
        out.text(o.sopInstanceUid);
        out.text(o.studyInstanceUid);
        out.text(o.seriesInstanceUid);
        out.text(o.transferSyntaxUid);
        out.number(o.size);
        out.text(o.path);
        out.byte(o.replaced ? 1 : 0);
    } else {
        const Completion& c = event.completion();
        out.text(c.studyInstanceUid);
        out.text(c.seriesInstanceUid);
        out.texts(c.seriesInstanceUids);
        out.number(c.objectCount);
        out.texts(c.paths);
        out.texts(c.callingAeTitles);
        out.time(c.firstArrival);
        out.time(c.lastArrival);
        out.number(c.updateSequence);
        out.number(c.quietSeconds);
        out.number(c.coveredThrough);
    }
    return out.take();
}

Result<Event> decodeEvent(std::uint8_t type, std::string_view payload, Sequence sequence)
{
    // Only type bytes from objectStored through studyComplete are accepted. The type and the
    // sequence come from the journal record, not from the payload.
    if (type < static_cast<std::uint8_t>(EventType::objectStored) ||
        type > static_cast<std::uint8_t>(EventType::studyComplete))
        return Status::failure("unknown event type " + std::to_string(type) + " at sequence " +
                               std::to_string(sequence));
    Reader in(payload);
    // A payload under any other format byte is refused rather than read with the wrong field
    // layout.
    if (in.byte() != kFormat)
        return Status::failure("unknown event format at sequence " + std::to_string(sequence));
    Event event;
    event.type = static_cast<EventType>(type);
    event.sequence = sequence;
    // Fields are read in encodeEvent's order. A read past the end only marks the reader failed, so
    // every field is read before the single check below.
    event.id = in.text();
    event.time = in.time();
    event.instance = in.text();
    if (event.type == EventType::objectStored) {
        StoredObject o;
        o.callingAeTitle = in.text();
        o.calledAeTitle = in.text();
        o.peerAddress = in.text();
        o.sopClassUid = in.text();
        o.sopInstanceUid = in.text();
        o.studyInstanceUid = in.text();
        o.seriesInstanceUid = in.text();
        o.transferSyntaxUid = in.text();
        o.size = in.number();
        o.path = in.text();
        o.replaced = in.byte() != 0;
        event.details = std::move(o);
    } else {
        Completion c;
        c.studyInstanceUid = in.text();
        c.seriesInstanceUid = in.text();
        c.seriesInstanceUids = in.texts();
        c.objectCount = in.number();
        c.paths = in.texts();
        c.callingAeTitles = in.texts();
        c.firstArrival = in.time();
        c.lastArrival = in.time();
        c.updateSequence = static_cast<std::uint32_t>(in.number());
        c.quietSeconds = in.number();
        c.coveredThrough = in.number();
        event.details = std::move(c);
    }
    // Truncated or over-long varints, and bytes left over after the last field, all mark the
    // record damaged.
    if (in.failed() || !in.atEnd())
        return Status::failure("damaged event record at sequence " + std::to_string(sequence));
    return event;
}

} // namespace host::events
