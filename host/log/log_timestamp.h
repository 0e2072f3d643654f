// The time at the start of each of dicom-host's log lines: ISO 8601 local
// time with milliseconds and the offset from UTC,
// "2026-12-12T14:05:09.042+01:00 ". Left out when standard error is the
// systemd journal, which stamps every line itself: systemd names the stream
// it connects in JOURNAL_STREAM ("<device>:<inode>"). Thread-safe.
#ifndef HOST_LOG_TIMESTAMP_H
#define HOST_LOG_TIMESTAMP_H

#include <chrono>
#include <string>

namespace host {

// The stamp and one blank for now, or empty text when the journal stamps.
std::string logTimestamp();

// `time` as local time: "2026-12-12T14:05:09.042+01:00".
std::string formatLocalTime(std::chrono::system_clock::time_point time);

// True when JOURNAL_STREAM names the file that standard error is.
bool standardErrorIsJournal();

} // namespace host

#endif // HOST_LOG_TIMESTAMP_H
