// Small files of the events folder written so that a crash leaves either
// their old content or their new one (cursors), or whole lines (dead-letter
// files). Thread-safe for distinct files.
#ifndef HOST_EVENTS_DURABLE_FILE_H
#define HOST_EVENTS_DURABLE_FILE_H

#include "base/status.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace host::events {

// Writes all of `bytes` to `fd` (at its offset), retrying short writes;
// `path` names the file in the failure.
Status writeAll(int fd, std::string_view bytes, const std::filesystem::path& path);
// The same at `offset` of `fd` (pwrite), leaving its file offset as it is.
Status writeAllAt(int fd, std::string_view bytes, std::uint64_t offset, const std::filesystem::path& path);

// Replaces `file` with `content`: a temporary file beside it, synced,
// renamed over it, then the folder synced.
Status replaceFileDurably(const std::filesystem::path& file, std::string_view content);

// Appends `line` (which ends in a line end) to `file`, creating it and its
// folder when missing, and syncs it.
Status appendLineDurably(const std::filesystem::path& file, std::string_view line);

} // namespace host::events

#endif // HOST_EVENTS_DURABLE_FILE_H
