// A consumer's durable position in the events journal: the sequence of the
// next record it has not finished with, in a small text file
// ("next-sequence 1234\n"). Stored by writing a temporary file beside it,
// syncing it, renaming it over the old one and syncing the folder, so a
// crash leaves the old position or the new one, never a torn one.
// Thread-safe for distinct files.
#ifndef HOST_EVENTS_CURSOR_FILE_H
#define HOST_EVENTS_CURSOR_FILE_H

#include "base/status.h"
#include "events/event.h"

#include <filesystem>
#include <optional>

namespace host::events {

// The stored position, or nothing when the file does not exist.
Result<std::optional<Sequence>> loadCursor(const std::filesystem::path& file);

Status storeCursor(const std::filesystem::path& file, Sequence next);

} // namespace host::events

#endif // HOST_EVENTS_CURSOR_FILE_H
