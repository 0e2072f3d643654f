// Limits of the component's reader, which dicom-host's object check reads
// with too (dicomkit/object_summary.h): beyond them a file is unreadable to
// both alike.
#ifndef DICOMKIT_READING_LIMITS_H
#define DICOMKIT_READING_LIMITS_H

#include <cstdint>

namespace dicomkit {

// How deep sequences may nest: a sequence at the top level of the data set
// is at depth 1, a sequence in one of its items at depth 2, and so on. A data
// set with a sequence deeper than this is taken as malformed. Structured
// reports nest deeply; 64 leaves them room while bounding the reader's
// recursion.
inline constexpr int kMaxSequenceDepth = 64;

// How many bytes of a deflated data set are inflated at most, up to the end
// of its pixel data (or its end): a data set that needs more is taken as
// malformed rather than inflated without bound.
inline constexpr std::uint64_t kMaxInflatedDataSet = 64ull * 1024 * 1024;

} // namespace dicomkit

#endif // DICOMKIT_READING_LIMITS_H
