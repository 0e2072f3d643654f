// What dicom-host needs to know of a DICOM file before it hands the file to
// the module: whether the toolkit component can read it, and the values by
// which the host checks it. Read by exactly the code, and within exactly the
// limits, that the component's LoadFile reads with (the lean reader; DCMTK
// where that one leaves the file to it), so that the host refuses nothing the
// component would read and passes nothing it would not.
//
// Each thread reuses one buffer and index for its readings, so that reading
// allocates nothing in proportion to the file once the thread has read a few
// objects. Thread-safe.
#ifndef DICOMKIT_OBJECT_SUMMARY_H
#define DICOMKIT_OBJECT_SUMMARY_H

#include <cstdint>
#include <span>
#include <string>

namespace dicomkit {

struct ObjectSummary {
    bool readable = false;  // LoadFile would succeed
    std::string problem;    // why not, without the file's name ("not a DICOM file", ...)
    bool empty = false;     // readable, but the data set has no element
    // The values as the module gets them (GetValue, converted to text),
    // as UTF-8; empty when absent, empty or not text the module could use.
    std::string sopClassUid;
    std::string sopInstanceUid;
    std::string metaSopInstanceUid;  // the meta header's Media Storage SOP Instance UID
    std::string studyInstanceUid;    // for dicom-host's events
    std::string seriesInstanceUid;
};

// Reads the file at `path` (file-system form).
ObjectSummary readObjectSummary(const std::string& path);

// Reads the file at `path` from `wholeFile`, its whole content, which the
// caller already holds (dicom-host keeps a small object it has just written):
// without opening the file, but for DCMTK, which reads `path` where the
// component's own reader leaves the file to it.
ObjectSummary readObjectSummary(const std::string& path, std::span<const std::uint8_t> wholeFile);

} // namespace dicomkit

#endif // DICOMKIT_OBJECT_SUMMARY_H
