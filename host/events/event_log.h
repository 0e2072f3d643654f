// How the events library writes to the host's log (base/log_function.h).
// The library puts no peer-supplied value into a line (event ids,
// sequences, sink names and error texts only, error texts made printable
// first).
#ifndef HOST_EVENTS_EVENT_LOG_H
#define HOST_EVENTS_EVENT_LOG_H

#include "base/log_function.h"

namespace host::events {

using LogFunction = host::LogFunction;

} // namespace host::events

#endif // HOST_EVENTS_EVENT_LOG_H
