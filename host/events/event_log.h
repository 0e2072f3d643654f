// How the events library writes to the host's log: one call per line, the
// text without its line end. The host hands in its own line writer; the
// library puts no peer-supplied value into a line (event ids, sequences,
// sink names and error texts only, error texts made printable first).
#ifndef HOST_EVENTS_EVENT_LOG_H
#define HOST_EVENTS_EVENT_LOG_H

#include <functional>
#include <string>

namespace host::events {

using LogFunction = std::function<void(const std::string& line)>;

} // namespace host::events

#endif // HOST_EVENTS_EVENT_LOG_H
