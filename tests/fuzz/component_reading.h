// What the real toolkit component makes of a file, asked through COM the way
// the module asks it: whether LoadFile loads it, and the values dicom-host
// checks objects by as the module would put them in a name (GetValue,
// converted to text where it is none, up to its first NUL, as UTF-8; empty
// when absent, of length 0 or without text). For comparing dicom-host's
// reading of a file (dicomkit/object_summary.h) with the component's.
//
// The calling thread must be in a COM apartment with the component's classes
// registered (fuzz_environment.h).
#ifndef TESTS_FUZZ_COMPONENT_READING_H
#define TESTS_FUZZ_COMPONENT_READING_H

#include "dicomkit/object_summary.h"

#include <filesystem>
#include <string>

namespace fuzz {

struct ComponentReading {
    bool loaded = false;
    std::string sopClassUid;
    std::string sopInstanceUid;
    std::string metaSopInstanceUid;
};

ComponentReading readWithComponent(const std::filesystem::path& file);

// Where the host's reading `summary` and the component's `reading` of one
// file differ ("readable", "SOP Class UID", ...), or the empty text.
std::string disagreement(const dicomkit::ObjectSummary& summary, const ComponentReading& reading);

} // namespace fuzz

#endif // TESTS_FUZZ_COMPONENT_READING_H
