/*
 * Serializes diagnostic lines to standard error under one mutex and keeps an optional status line
 * drawn below them. Each line and its status redraw leave in a single write, and escapeForLog
 * turns outside text into printable ASCII before it joins a line.
 */
#include "log/host_log.h"

#include "log/log_timestamp.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

namespace host {
namespace {

// Guards statusLine, linePrefix and every write, so lines and status redraws from different
// threads never mix.
std::mutex logMutex;
std::string statusLine;
std::atomic<bool> verboseOutput{false};
std::string linePrefix = "dicom-host: ";

// Carriage return, then the terminal's erase-to-end-of-line sequence: wipes the status line in
// place.
const char kClearLine[] = "\r\033[K";

void write(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

} // namespace

void logLine(const std::string& text)
{
    std::string out;
    // The status line is cleared, the log line written and the status redrawn in one write, so the
    // status always stands below the newest line.
    std::lock_guard<std::mutex> lock(logMutex);
    if (!statusLine.empty())
        out += kClearLine;
    out += logTimestamp();
    out += linePrefix;
    out += text;
    out += '\n';
    out += statusLine;
    write(out);
}

void setInstanceName(const std::string& name)
{
    std::lock_guard<std::mutex> lock(logMutex);
    // With name "ct1", lines read "dicom-host[ct1]: ...".
    linePrefix = name.empty() ? "dicom-host: " : "dicom-host[" + name + "]: ";
}

namespace {

bool needsEscape(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return c == '\\' || byte < 0x20 || byte >= 0x7f;
}

} // namespace

std::string escapeForLog(std::string_view text)
{
    // Most values (UIDs, AE titles, paths) need no escape: they are copied
    // whole up to the first character that does.
    const auto clean = std::find_if(text.begin(), text.end(), needsEscape);
    std::string out(text.begin(), clean);
    if (clean == text.end())
        return out;
    out.reserve(text.size() + 8);
    // For the text a, tab, b, byte 0x01, the clean prefix "a" is copied whole and this loop yields
    // \t, b, \x01.
    for (char c : text.substr(static_cast<size_t>(clean - text.begin()))) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (byte < 0x20 || byte >= 0x7f) {
                static const char hex[] = "0123456789ABCDEF";
                out += "\\x";
                out += hex[byte >> 4];
                out += hex[byte & 0xf];
            } else {
                out += c;
            }
        }
    }
    return out;
}

void setVerbose(bool verbose) { verboseOutput = verbose; }

bool isVerbose() { return verboseOutput; }

void logVerbose(const std::string& text)
{
    if (verboseOutput)
        logLine(text);
}

void setStatusLine(const std::string& text)
{
    std::lock_guard<std::mutex> lock(logMutex);
    std::string out = kClearLine + text;
    // With nothing shown and nothing to show, even the clear sequence is not written.
    if (text.empty() && statusLine.empty())
        return;
    statusLine = text;
    write(out);
}

} // namespace host
