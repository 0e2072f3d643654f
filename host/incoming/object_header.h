// Reading the header of a DICOM file cheaply: the meta header, then the data
// set's elements up to its pixel data at most (never the pixel data itself),
// walking into sequences and items, with every length checked against what
// encloses it and against the end of the file. Sequences may nest as deep as
// the toolkit component reads them (dicomkit/reading_limits.h: 64), so
// nothing the module could file is refused for its depth. Values are read only for the
// SOP Class UID and SOP Instance UID at the top level; the rest is skipped.
// Explicit and implicit VR little endian, explicit VR big endian and the
// deflated transfer syntax are understood; every other (encapsulated) syntax
// keeps its data set in explicit VR little endian.
//
// Stateless and thread-safe.
#ifndef HOST_OBJECT_HEADER_H
#define HOST_OBJECT_HEADER_H

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace host {

struct ObjectHeader {
    bool readable = false;
    std::string problem; // why not, when not readable
    bool empty = false;  // readable, but the data set has no element
    std::string sopClassUid;
    std::string sopInstanceUid;
    std::string metaSopInstanceUid; // the meta header's Media Storage SOP Instance UID
};

ObjectHeader readObjectHeader(const std::filesystem::path& file);
// The same reading of a whole file's bytes in memory (a file just written
// from them), without opening it again.
ObjectHeader readObjectHeader(std::span<const std::uint8_t> wholeFile);

} // namespace host

#endif // HOST_OBJECT_HEADER_H
