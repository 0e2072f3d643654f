// How the observe library writes to the host's log: one call per line, the
// text without its line end. The host hands in its own line writer; the
// library's lines hold no peer-supplied value (paths and names from the
// server's own configuration, numbers, the system's error texts).
#ifndef HOST_OBSERVE_OBSERVE_LOG_H
#define HOST_OBSERVE_OBSERVE_LOG_H

#include <functional>
#include <string>

namespace host::observe {

using LogFunction = std::function<void(const std::string& line)>;

} // namespace host::observe

#endif // HOST_OBSERVE_OBSERVE_LOG_H
