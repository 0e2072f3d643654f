// Limits of the component's reader that dicom-host's own header check keeps
// too, so that the host refuses no object the component would file.
#ifndef DICOMKIT_READING_LIMITS_H
#define DICOMKIT_READING_LIMITS_H

namespace dicomkit {

// How deep sequences may nest: a sequence at the top level of the data set
// is at depth 1, a sequence in one of its items at depth 2, and so on. A data
// set with a sequence deeper than this is taken as malformed. Structured
// reports nest deeply; 64 leaves them room while bounding the reader's
// recursion.
inline constexpr int kMaxSequenceDepth = 64;

} // namespace dicomkit

#endif // DICOMKIT_READING_LIMITS_H
