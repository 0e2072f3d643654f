/*
 * Sends DCMTK's log events into the host log. routeDcmtkLog sets the threshold and makes a
 * HostLogAppender the root logger's only appender. That appender writes each event as one escaped
 * line, starting with "DCMTK" and a level word.
 */
#include "log/dcmtk_log.h"

#include "log/host_log.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/oflog/appender.h>
#include <dcmtk/oflog/logger.h>
#include <dcmtk/oflog/oflog.h>
#include <dcmtk/oflog/spi/logevent.h>

#include <string>

namespace host {
namespace {

namespace log4cplus = dcmtk::log4cplus;

// Maps by threshold. For example, a level at or above WARN but below ERROR gives "warning", and
// anything below INFO gives "debug".
const char* levelName(log4cplus::LogLevel level)
{
    if (level >= log4cplus::FATAL_LOG_LEVEL)
        return "fatal error";
    if (level >= log4cplus::ERROR_LOG_LEVEL)
        return "error";
    if (level >= log4cplus::WARN_LOG_LEVEL)
        return "warning";
    if (level >= log4cplus::INFO_LOG_LEVEL)
        return "note";
    return "debug";
}

class HostLogAppender : public log4cplus::Appender {
public:
    ~HostLogAppender() override { destructorImpl(); }
    void close() override { closed = true; }

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& event) override
    {
        const log4cplus::tstring& message = event.getMessage();
        std::string text(message.data(), message.length());
        // Trailing line breaks are dropped so that each event stays on a single log line.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        logLine(std::string("DCMTK ") + levelName(event.getLogLevel()) + ": " + escapeForLog(text));
    }
};

} // namespace

void routeDcmtkLog(bool verbose)
{
    OFLog::configure(verbose ? OFLogger::INFO_LOG_LEVEL : OFLogger::WARN_LOG_LEVEL);
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    // Appenders already on the root are removed first, so no earlier appender also receives the
    // events.
    root.removeAllAppenders();
    root.addAppender(log4cplus::SharedAppenderPtr(new HostLogAppender));
}

} // namespace host
