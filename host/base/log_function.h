// How a library of the host writes to the host's log: one call per line,
// the text without its line end. The host hands in its own line writer
// (which adds the time and the instance name); each library says what it
// puts in its lines and keeps peer-supplied values out of them or escaped.
#ifndef HOST_BASE_LOG_FUNCTION_H
#define HOST_BASE_LOG_FUNCTION_H

#include <functional>
#include <string>

namespace host {

using LogFunction = std::function<void(const std::string& line)>;

} // namespace host

#endif // HOST_BASE_LOG_FUNCTION_H
