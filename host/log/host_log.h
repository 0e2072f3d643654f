// Line-oriented diagnostics of dicom-host on standard error.
//
// Every line is written with one call under a process-wide lock, so lines
// from concurrent associations never interleave. A status line (the batch
// filer's progress bar) may stand below the log on a terminal: each log line
// is printed above it and the status line is drawn again. Thread-safe.
#ifndef HOST_HOST_LOG_H
#define HOST_HOST_LOG_H

#include <string>
#include <string_view>

namespace host {

// Writes "<time> dicom-host: <text>" (or "<time> dicom-host[<name>]: <text>")
// as one line to standard error; the time is left out when standard error is
// the systemd journal (log_timestamp.h).
void logLine(const std::string& text);

// Makes every later line "dicom-host[<name>]: <text>"; empty: no name.
// Call before other threads log.
void setInstanceName(const std::string& name);

// `text` with every control character, backslash and byte outside ASCII
// written as an escape (\n, \r, \t, \\, \xNN), so that a value from a
// peer (an AE title, a UID, an error text) cannot break a log line, forge
// another or reach the terminal as a control sequence.
std::string escapeForLog(std::string_view text);

// Lines that only -v asks for.
void setVerbose(bool verbose);
bool isVerbose();
void logVerbose(const std::string& text);

// Replaces the status line (drawn without a line end, for a terminal).
// An empty text removes it.
void setStatusLine(const std::string& text);

} // namespace host

#endif // HOST_HOST_LOG_H
