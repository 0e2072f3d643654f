// `dicom-host events`: prints the events journal of --events DIR as JSON
// lines on standard output, one event a line (events/event_json.h), in
// journal order: from the oldest event kept, or from --from (a sequence
// number, or an event id, which is looked up), up to --to; with --follow it
// goes on printing events as the server journals them, until SIGINT or
// SIGTERM. It reads the segment files alone (events/journal_reader.h), so it
// runs beside a serving instance and loads no module. Call on the main
// thread, after the shutdown signal is installed.
#ifndef HOST_COMMANDS_EVENTS_COMMAND_H
#define HOST_COMMANDS_EVENTS_COMMAND_H

#include "options/host_options.h"

namespace host {

// Answers the process exit status: 0 when the events asked for were
// printed, 1 when the journal could not be read or --from names no event.
int runEventsCommand(const EventOptions& options);

} // namespace host

#endif // HOST_COMMANDS_EVENTS_COMMAND_H
