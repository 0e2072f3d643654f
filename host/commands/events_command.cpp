#include "commands/events_command.h"

#include "base/shutdown_signal.h"
#include "events/event_json.h"
#include "events/journal_reader.h"
#include "log/host_log.h"

#include <poll.h>

#include <charconv>
#include <cstdio>
#include <limits>

namespace host {
namespace {

using events::Sequence;

// How often --follow looks for new records: the server's writes reach the
// files without telling other processes.
constexpr int kFollowPollMilliseconds = 200;

// Waits for the next look, or a shutdown request: false when one came.
bool waitForMore()
{
    pollfd wake{ShutdownSignal::waitFd(), POLLIN, 0};
    ::poll(&wake, 1, kFollowPollMilliseconds);
    return !ShutdownSignal::requested();
}

events::LogFunction journalLog()
{
    return [](const std::string& line) { logLine(line); };
}

// The sequence `from` names: a number, or the sequence of the event of
// that id (searched from the oldest event kept).
Result<Sequence> startOf(const std::filesystem::path& folder, const std::string& from)
{
    if (from.empty())
        return Sequence(1);
    Sequence sequence = 0;
    const auto [end, error] = std::from_chars(from.data(), from.data() + from.size(), sequence);
    if (error == std::errc() && end == from.data() + from.size())
        return sequence;
    events::JournalReader reader(folder, 1, journalLog());
    for (;;) {
        auto record = reader.next();
        if (!record)
            return record.status();
        if (!*record)
            return Status::failure("no event with id " + escapeForLog(from) + " in " + folder.string());
        auto event = events::decodeEvent((*record)->type, (*record)->payload, (*record)->sequence);
        if (event && event->id == from)
            return event->sequence;
    }
}

} // namespace

int runEventsCommand(const EventOptions& options)
{
    if (!options.folder) {
        logLine("events wants the journal's folder: --events DIR, or events = DIR in dicom-host.conf");
        return 1;
    }
    std::error_code error;
    if (!std::filesystem::is_directory(*options.folder, error)) {
        logLine("no events journal in " + options.folder->string() + ": not a folder");
        return 1;
    }
    const Result<Sequence> from = startOf(*options.folder, options.from);
    if (!from) {
        logLine(from.status().message());
        return 1;
    }
    const Sequence through = options.to != 0 ? options.to : std::numeric_limits<Sequence>::max();
    // Only what the server has confirmed: a record can be on disk a moment
    // before the object it names is durable.
    events::JournalReader reader(*options.folder, *from, journalLog(), events::JournalReader::Reading::confirmedOnly);
    while (reader.position() <= through) {
        auto record = reader.next(through);
        if (!record) {
            logLine(record.status().message());
            return 1;
        }
        if (!*record) {
            std::fflush(stdout);
            if (!options.follow || !waitForMore())
                break;
            continue;
        }
        auto event = events::decodeEvent((*record)->type, (*record)->payload, (*record)->sequence);
        if (!event) {
            logLine("events: the record at sequence " + std::to_string((*record)->sequence) +
                    " is not an event this version knows: " + event.status().message());
            continue;
        }
        const std::string line = events::eventToJson(*event) + "\n";
        if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size())
            return 1; // standard output closed: the reader went away
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace host
