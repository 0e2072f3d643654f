/*
 * Turns a destination's answer into a quotable excerpt: trailing line ends are dropped first, then
 * each kept byte is escaped so the text is printable ASCII only.
 */
#include "events/output_excerpt.h"

#include <cstdio>

namespace host::events {

std::string outputExcerpt(std::string_view output, size_t limit)
{
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r'))
        output.remove_suffix(1);
    if (output.empty())
        return {};
    std::string text = ": ";
    for (size_t i = 0; i < output.size() && i < limit; ++i) {
        const auto c = static_cast<unsigned char>(output[i]);
        if (c == '\n')
            text += "\\n";
        else if (c == '\\')
            text += "\\\\";
        else if (c >= 0x20 && c < 0x7f)
            text += static_cast<char>(c);
        else {
            char escaped[5];
            // Five bytes hold the four characters of "\xNN" and the terminator; for example, byte
            // 0x1b becomes \x1b.
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            text += escaped;
        }
    }
    if (output.size() > limit)
        text += "...";
    return text;
}

} // namespace host::events
