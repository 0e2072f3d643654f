// What the module's answer for one handed-over file means, the C-STORE status
// that tells the sender what to do, and what becomes of a refused file.
//
// The module answers only true or false; what is left at the handed name
// tells the two failures apart. A false answer with the file still there is a
// refusal of the object itself (a name it will not file under, content it
// cannot read): resending cannot help, so the status is 0xC000 (cannot
// understand), which senders do not retry. A false answer with the file gone
// is a failed move (the module deletes what it cannot file): a full or
// read-only volume, worth a retry later, so 0xA700 (out of resources), as for
// a failed write or sync. The module leaves the move's error as the thread's
// last error; the verdict reads it, so the log says why.
//
// A refused file has been answered as failed and the sender still holds the
// object, so it is removed from the incoming folder, or moved into a folder
// kept for inspection. Thread-safe.
#ifndef HOST_FILING_OUTCOME_H
#define HOST_FILING_OUTCOME_H

#include "base/status.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctypes.h>
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

namespace host {

enum class FilingOutcome {
    Filed,   // true: filed, or left in the incoming folder without a toolkit
    Refused, // false, file still there: refused for its name or content
    Failed,  // false, file gone: the move failed
};

struct ModuleVerdict {
    FilingOutcome outcome = FilingOutcome::Failed;
    Status filing; // ok when filed; else, for the log, what the outcome means (with the system's reason for a failed move)
};

// What the module's answer for `handed` means, with the last error its call
// left.
ModuleVerdict judgeModuleAnswer(bool answeredTrue, DWORD lastError, const std::filesystem::path& handed);

// The C-STORE status (DCMTK's STATUS_* constants): Success, Cannot
// understand (0xC000) or Out of resources (0xA700).
Uint16 storeStatusFor(FilingOutcome outcome);

class RefusedFiles {
public:
    // Without a folder refused files are deleted.
    explicit RefusedFiles(std::optional<std::filesystem::path> keepIn = std::nullopt);

    // Creates the keeping folder when missing.
    Status prepare() const;

    // Deletes `file`, or moves it into the keeping folder; answers what was
    // done, for the log.
    std::string dispose(const std::filesystem::path& file) const;

private:
    std::optional<std::filesystem::path> keepIn_;
};

} // namespace host

#endif // HOST_FILING_OUTCOME_H
