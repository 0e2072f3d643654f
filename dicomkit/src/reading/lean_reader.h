// The component's own reader for the common encodings: Part 10 files and bare
// data sets in implicit VR little endian, explicit VR little endian (native
// or with encapsulated pixel data) and explicit VR big endian, and Part 10
// files with a deflated data set (inflated as it is read, see
// inflated_window.h).
//
// It walks the top-level elements up to and including the pixel data header
// and indexes them (loaded_file.h): the file is read into the loaded file's
// buffer, and the index points at the values of text and binary-number
// elements where they lie there, without copying or decoding them (values of
// a deflated data set are copied once, out of the inflated bytes). Sequences
// and bulk values are stepped over by their lengths (item by item for
// undefined lengths) without being read or kept. Everything after the pixel
// data is left unread; its stored length is still checked against the file's
// size (the inflated size for a deflated data set). No stored length is acted
// on before it is checked that way.
//
// Implicit VR big endian, and Part 10 files whose structure it cannot follow,
// come back as NeedsDcmtk / Malformed for the DCMTK reader to try; a file
// beyond its limits (sequences nested too deeply, a deflated data set
// inflating to too much) as BeyondLimits, which DCMTK does not get. Not
// thread-safe per loaded file.
//
// A whole file already in memory is read the same way where it lies: nothing
// is copied but the values of a deflated data set, and the index points into
// the caller's bytes (LoadedFile::wholeFile).
#ifndef DICOMKIT_LEAN_READER_H
#define DICOMKIT_LEAN_READER_H

#include "loaded_file.h"
#include "read_outcome.h"

#include <cstdint>
#include <span>

namespace dicomkit {

// Reads the open file `fd` of `fileSize` bytes into `out` (cleared first; its
// buffer's memory is reused).
ReadOutcome readLean(int fd, uint64_t fileSize, LoadedFile& out);

// Reads the whole file `wholeFile` into `out` the same way; `out` refers to
// those bytes until it is cleared or read into again.
ReadOutcome readLean(std::span<const uint8_t> wholeFile, LoadedFile& out);

} // namespace dicomkit

#endif // DICOMKIT_LEAN_READER_H
