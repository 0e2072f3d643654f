// The first bytes a destination answered (a program's output, an HTTP
// response body), made fit to quote in a failure and a log line: ASCII
// printable characters as they are, every other byte as \xNN, line ends as
// \n. Thread-safe.
#ifndef HOST_EVENTS_OUTPUT_EXCERPT_H
#define HOST_EVENTS_OUTPUT_EXCERPT_H

#include <string>
#include <string_view>

namespace host::events {

// ": <escaped text>" of at most `limit` bytes of `output` ("..." after when
// more were cut), or nothing for an empty output.
std::string outputExcerpt(std::string_view output, size_t limit = 200);

} // namespace host::events

#endif // HOST_EVENTS_OUTPUT_EXCERPT_H
