/*
 * Keeps a consumer's journal position as the single line "next-sequence N\n", read back by
 * loadCursor and written whole by storeCursor through replaceFileDurably.
 */
#include "events/cursor_file.h"

#include "events/durable_file.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

namespace host::events {

namespace {
constexpr std::string_view kKey = "next-sequence ";
}

Result<std::optional<Sequence>> loadCursor(const std::filesystem::path& file)
{
    std::error_code error;
    // A missing file is not an error: it yields an empty optional, so the caller can tell "no
    // position yet" from a read failure.
    if (!std::filesystem::exists(file, error)) {
        if (error)
            return Status::systemFailure("cannot read " + file.string(), error.value());
        return std::optional<Sequence>();
    }
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in)
        return Status::failure("cannot read " + file.string());
    const std::string content = text.str();
    Sequence next = 0;
    bool digits = false;
    size_t at = kKey.size();
    if (content.compare(0, kKey.size(), kKey) == 0) {
        // Reads at most 20 digits after the key: "next-sequence 1234\n" gives 1234, with at left
        // on the newline.
        for (; at < content.size() && content[at] >= '0' && content[at] <= '9' && at < kKey.size() + 20; ++at) {
            next = next * 10 + static_cast<Sequence>(content[at] - '0');
            digits = true;
        }
    }
    // Refuses a missing key, no digits, position 0, and anything after the digits other than one
    // newline, such as "\r\n".
    if (!digits || next == 0 || content.substr(at) != "\n")
        return Status::failure(file.string() + " holds no journal position (\"next-sequence N\")");
    return std::optional<Sequence>(next);
}

Status storeCursor(const std::filesystem::path& file, Sequence next)
{
    return replaceFileDurably(file, std::string(kKey) + std::to_string(next) + "\n");
}

} // namespace host::events
