// How reading a file ended, shared by the component's readers and by what
// opens the file for them.
#ifndef DICOMKIT_READ_OUTCOME_H
#define DICOMKIT_READ_OUTCOME_H

#include <string>

namespace dicomkit {

enum class ReadStatus {
    Loaded,
    NotDicom,     // neither a Part 10 file nor something that starts like a data set
    Truncated,    // the file ends inside an element
    Malformed,    // the structure breaks the encoding rules; `reason` says how
    BeyondLimits, // beyond the reader's limits (dicomkit/reading_limits.h), which
                  // DCMTK does not get to read either; `reason` says which
    NeedsDcmtk,   // valid, but an encoding the lean reader leaves to DCMTK
    IoError,      // the system failed a read; `reason` says why
    CannotOpen,   // the system refused to open or look at the file; `systemError` says why
    NotAFile,     // a folder, a device, a FIFO; `reason` says which
};

struct ReadOutcome {
    ReadStatus status = ReadStatus::Loaded;
    std::string reason;
    int systemError = 0;  // the errno of CannotOpen
};

} // namespace dicomkit

#endif // DICOMKIT_READ_OUTCOME_H
