/*
 * Delivers journal records to one sink. start() settles the sink's cursor and launches a jthread
 * running run(), which reads durable records through a JournalReader, decodes each one, hands it
 * to deliverOne() for retries and dead-lettering, and then advances position_. position_,
 * storedPosition_, pendingSince_ and lastStore_ are shared between that thread and callers of
 * backlog() and storedPosition(), always under mutex_, while the cursor file itself is written
 * outside the lock. stop(), which the destructor also runs, requests the stop, wakes any pause,
 * joins the thread and stores the final position.
 */
#include "events/delivery.h"

#include "events/cursor_file.h"
#include "events/durable_file.h"
#include "events/event_json.h"
#include "events/journal_reader.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace host::events {

std::filesystem::path Delivery::cursorFile(const std::filesystem::path& eventsFolder, const std::string& sink)
{
    return eventsFolder / "cursors" / sink;
}

std::filesystem::path Delivery::deadLetterFile(const std::filesystem::path& eventsFolder, const std::string& sink)
{
    return eventsFolder / "dead-letter" / (sink + ".jsonl");
}

Result<std::unique_ptr<Delivery>> Delivery::start(Journal& journal, std::unique_ptr<Sink> sink, DeliveryOptions options)
{
    const std::filesystem::path cursor = cursorFile(options.eventsFolder, sink->name());
    auto stored = loadCursor(cursor);
    if (!stored)
        return stored.status();
    // end is the sequence the next appended record will get, so a sink with no cursor receives
    // only events appended from now on.
    const Sequence end = journal.lastAppended() + 1;
    Sequence position;
    if (!*stored) {
        position = end;
        if (options.log)
            options.log(sink->name() + ": no delivery position yet; beginning with sequence " + std::to_string(position));
    } else if (**stored > end) {
        // A stored position beyond end is replaced by end, and the log says so.
        position = end;
        if (options.log)
            options.log(sink->name() + ": the stored position " + std::to_string(**stored) +
                        " lies past the journal's end; beginning with sequence " + std::to_string(position));
    } else {
        position = **stored;
    }
    // The chosen position is stored before the thread starts, so a restart before any delivery
    // resumes here rather than at a later end.
    if (!*stored || position != **stored) {
        if (Status saved = storeCursor(cursor, position); !saved)
            return saved;
    }
    std::unique_ptr<Delivery> delivery(new Delivery(journal, std::move(sink), std::move(options), position));
    // The thread holds a raw pointer; stop(), run by the destructor, joins it before the Delivery
    // is destroyed.
    delivery->thread_ = std::jthread([d = delivery.get()](std::stop_token stop) { d->run(stop); });
    return delivery;
}

Delivery::Delivery(Journal& journal, std::unique_ptr<Sink> sink, DeliveryOptions options, Sequence position)
    : journal_(journal), sink_(std::move(sink)), options_(std::move(options)), position_(position),
      storedPosition_(position), lastStore_(std::chrono::steady_clock::now())
{
}

Delivery::~Delivery()
{
    stop();
}

void Delivery::stop()
{
    // Once joined, the thread is no longer joinable, so a second stop() does nothing.
    if (!thread_.joinable())
        return;
    thread_.request_stop();
    wake_.notify_all();
    thread_.join();
    // Runs after the join, so position_ no longer moves and this cannot overlap the thread's own
    // storePosition().
    storePosition();
}

void Delivery::log(const std::string& line) const
{
    if (options_.log)
        options_.log(line);
}

Backlog Delivery::backlog() const
{
    const Sequence durable = journal_.durableThrough();
    std::lock_guard<std::mutex> lock(mutex_);
    Backlog backlog;
    // Counts from position_ through the last durable sequence. Durable 120 with position 100 gives
    // 21; durable below position gives 0.
    backlog.eventsBehind = durable >= position_ ? durable - position_ + 1 : 0;
    if (pendingSince_)
        backlog.oldestAge = std::max(std::chrono::milliseconds(0),
                                     std::chrono::duration_cast<std::chrono::milliseconds>(options_.clock() - *pendingSince_));
    return backlog;
}

Sequence Delivery::storedPosition() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return storedPosition_;
}

void Delivery::storePosition()
{
    Sequence position;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (position_ == storedPosition_)
            return;
        position = position_;
    }
    // The disk write happens outside the lock so that backlog() callers never wait on a sync. On
    // failure, storedPosition_ keeps its old value and a later call tries again.
    if (Status stored = storeCursor(cursorFile(options_.eventsFolder, sink_->name()), position); !stored) {
        log(sink_->name() + ": cannot store the delivery position: " + stored.message());
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    storedPosition_ = position;
    lastStore_ = std::chrono::steady_clock::now();
}

bool Delivery::pause(std::chrono::milliseconds delay, std::stop_token stop)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate never holds, so this waits the whole delay unless a stop is requested; the
    // stop_token overload wakes on a stop.
    wake_.wait_for(lock, stop, delay, [] { return false; });
    return !stop.stop_requested();
}

void Delivery::run(std::stop_token stop)
{
    JournalReader reader(journal_.folder(), position_, options_.log);
    while (!stop.stop_requested()) {
        const Sequence durable = journal_.durableThrough();
        auto record = reader.next(durable);
        if (!record) {
            log(sink_->name() + ": cannot read the events journal: " + record.status().message());
            if (!pause(options_.policy.maxRetryDelay, stop))
                break;
            continue;
        }
        if (!*record) {
            storePosition(); // caught up
            // The journal reports this sequence durable, yet the reader returned nothing. Pausing
            // for maxRetryDelay keeps the loop from spinning.
            if (durable >= reader.position()) {
                log(sink_->name() + ": the record at sequence " + std::to_string(reader.position()) +
                    " is durable but cannot be read; trying again in " +
                    std::to_string(options_.policy.maxRetryDelay.count()) + " ms");
                if (!pause(options_.policy.maxRetryDelay, stop))
                    break;
                continue;
            }
            // Waits at most one second for the durable point to move, then loops to recheck stop
            // and read again.
            journal_.waitForDurable(reader.position() - 1, std::chrono::steady_clock::now() + std::chrono::seconds(1),
                                    stop);
            continue;
        }
        auto event = decodeEvent((*record)->type, (*record)->payload, (*record)->sequence);
        if (!event) {
            // An undecodable record is logged and passed over; the position still advances past
            // it, so it does not stall the sink.
            log(sink_->name() + ": skipped the record at sequence " + std::to_string((*record)->sequence) + ": " +
                event.status().message());
        } else if (!deliverOne(*event, stop)) {
            // Stopped mid-delivery: position_ stays before this event, so the event is delivered
            // again after a restart.
            break;
        }
        bool storeNow;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            position_ = reader.position();
            pendingSince_.reset();
            // With storeCursorEvery 64, a sink last stored at 100 stores again on reaching 164, or
            // sooner once a second has passed since the last store.
            storeNow = position_ - storedPosition_ >= options_.policy.storeCursorEvery ||
                       std::chrono::steady_clock::now() - lastStore_ >= std::chrono::seconds(1);
        }
        if (storeNow)
            storePosition();
    }
}

bool Delivery::deliverOne(const Event& event, std::stop_token stop)
{
    const std::string body = eventToJson(event);
    const std::string type(eventTypeName(event.type));
    const std::string what = "event " + event.id + " (sequence " + std::to_string(event.sequence) + ")";
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pendingSince_ = event.time;
    }
    const TimePoint firstAttempt = options_.clock();
    std::chrono::milliseconds delay = options_.policy.firstRetryDelay;
    for (unsigned attempt = 1;; ++attempt) {
        const Status delivered = sink_->deliver({type, event.id, body, attempt}, stop);
        if (delivered) {
            if (attempt > 1)
                log(sink_->name() + ": delivered " + what + " at attempt " + std::to_string(attempt));
            return true;
        }
        if (stop.stop_requested())
            return false;
        const bool exhausted = attempt >= options_.policy.maxAttempts ||
                               options_.clock() - firstAttempt >= options_.policy.maxTime;
        if (exhausted) {
            if (Status written = deadLetter(body, delivered, attempt); !written) {
                log(sink_->name() + ": cannot write " + what + " to the dead-letter file: " + written.message() +
                    "; trying the event again");
                // The event is not dropped when the dead-letter write fails: the attempt count
                // restarts and delivery is tried again after the pause.
                attempt = 0;
            } else {
                log(sink_->name() + ": gave up on " + what + " after " + std::to_string(attempt) +
                    " attempts; written to " + deadLetterFile(options_.eventsFolder, sink_->name()).string() +
                    ": " + delivered.message());
                return true;
            }
        } else {
            log(sink_->name() + ": attempt " + std::to_string(attempt) + " of " + what + " failed: " +
                delivered.message() + "; next in " + std::to_string(delay.count()) + " ms (" +
                std::to_string(backlog().eventsBehind) + " events behind)");
        }
        if (!pause(delay, stop))
            return false;
        // With the default policy, the pauses run 1 s, 2 s, 4 s and so on up to 256 s, then stay
        // at 300 s.
        delay = std::min(delay * 2, options_.policy.maxRetryDelay);
    }
}

Status Delivery::deadLetter(const std::string& body, const Status& lastError, unsigned attempts)
{
    nlohmann::ordered_json entry;
    entry["sink"] = sink_->name();
    entry["failedAt"] = formatTime(options_.clock());
    entry["attempts"] = attempts;
    entry["lastError"] = toValidUtf8(lastError.message());
    std::string line = entry.dump();
    line.pop_back(); // its closing brace: the event follows as it was sent
    // Splicing keeps the event body byte for byte as sent, without parsing it again. The brace and
    // newline close the one-line JSON object.
    line += ",\"event\":" + body + "}\n";
    return appendLineDurably(deadLetterFile(options_.eventsFolder, sink_->name()), line);
}

} // namespace host::events
