// Whether the module refuses to file a received file under a built name, and
// the line it then writes: the one place that decides it, for the module's
// filing (received_file.h) and for dicom-host's check of a template.
//
// A name is refused, and the received file left where the host put it, when
//
// - it is unsafe (safe_name.h): "Unsafe file name in storeReceivedFile";
// - no file system will take it, so that no move could ever file it and a
//   sender told to retry would retry for ever: "Unusable file name in
//   storeReceivedFile: " and the reason, for
//   - a '/' anywhere in the name: folders are made only at '\', so a '/'
//     inside a value would name a folder that is never made;
//   - a folder or file name (the name split at '\') longer than the
//     platform's limit, and a full path longer than the platform's limit
//     (win32/file_name_limits.h; the storage root counts towards the path).
//
// Pure functions; thread-safe.
#ifndef FILING_NAME_REFUSAL_H
#define FILING_NAME_REFUSAL_H

#include <optional>
#include <string>
#include <string_view>

namespace filing {

// The path a received file is filed at: the storage root, one backslash and
// the relative name, joined as they are.
std::string fullPathFor(const std::string& storageRoot, const std::string& relativeName);

// The line (without its line end) for a refused non-empty `relativeName`
// whose full path is `fullPath`, or nothing when the module tries the move.
std::optional<std::string> nameRefusal(std::string_view relativeName, std::string_view fullPath);

} // namespace filing

#endif // FILING_NAME_REFUSAL_H
