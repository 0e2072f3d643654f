/*
 * Builds the time that starts each log line, or nothing when systemd's journal already stamps
 * standard error. standardErrorIsJournal is checked once per process. formatLocalTime makes the
 * full local stamp, which logTimestamp caches per thread and per second, patching only the three
 * millisecond digits on each call.
 */
#include "log/log_timestamp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace host {

bool standardErrorIsJournal()
{
    const char* stream = std::getenv("JOURNAL_STREAM");
    uintmax_t device = 0;
    uintmax_t inode = 0;
    struct stat standardError {};
    // JOURNAL_STREAM must parse as "<device>:<inode>", and both numbers must match those of file
    // descriptor 2; an unset variable, a malformed one or a failed fstat means no journal.
    return stream != nullptr && std::sscanf(stream, "%" SCNuMAX ":%" SCNuMAX, &device, &inode) == 2 &&
           fstat(STDERR_FILENO, &standardError) == 0 && uintmax_t(standardError.st_dev) == device &&
           uintmax_t(standardError.st_ino) == inode;
}

std::string formatLocalTime(std::chrono::system_clock::time_point time)
{
    const auto sinceEpoch = time.time_since_epoch();
    const std::time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch).count();
    const long milliseconds =
        static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count() % 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    // tm_gmtoff is in seconds east of UTC. For example, 3600 gives 60 minutes and "+01:00", and
    // -12600 gives -210 minutes and "-03:30".
    const long offsetMinutes = local.tm_gmtoff / 60;
    const long offset = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    char text[64];
    std::snprintf(text, sizeof text, "%s.%03ld%c%02ld:%02ld", date, milliseconds, offsetMinutes < 0 ? '-' : '+',
                  offset / 60, offset % 60);
    return text;
}

std::string logTimestamp()
{
    // Evaluated once, on the first call; later changes to the environment or to descriptor 2 are
    // not seen.
    static const bool journal = standardErrorIsJournal();
    if (journal)
        return std::string();
    // The date, time and offset change once a second: each thread formats
    // them once per second and puts in the milliseconds of every line.
    thread_local std::time_t stampedSecond = -1;
    thread_local std::string stamp;
    thread_local std::size_t millisecondsAt = 0;
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
    if (seconds.count() != stampedSecond) {
        stamp = formatLocalTime(std::chrono::system_clock::time_point(seconds)) + " ";
        // Points just past the '.' that formatLocalTime puts before the milliseconds; the cached
        // "000" there is overwritten on each call.
        millisecondsAt = stamp.find('.') + 1;
        stampedSecond = seconds.count();
    }
    const long milliseconds = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch - seconds).count());
    std::string text = stamp;
    // 42 ms gives the digits '0', '4', '2'.
    text[millisecondsAt] = static_cast<char>('0' + milliseconds / 100);
    text[millisecondsAt + 1] = static_cast<char>('0' + milliseconds / 10 % 10);
    text[millisecondsAt + 2] = static_cast<char>('0' + milliseconds % 10);
    return text;
}

} // namespace host
