// Reading one DICOM file the one way the component reads it, whether LoadFile
// asks (com/file_loader.h) or dicom-host checks an object before handing it
// over (dicomkit/object_summary.h): the lean reader, DCMTK where the lean
// reader leaves the file to it, the same limits.
//
// Thread-safe for separate loaded files.
#ifndef DICOMKIT_FILE_READING_H
#define DICOMKIT_FILE_READING_H

#include "loaded_file.h"
#include "read_outcome.h"

#include <cstdint>
#include <span>
#include <string>

namespace dicomkit {

// Opens the file at `path` (file-system form; non-blocking, so that a FIFO
// there cannot stall the caller), refuses anything but a regular file, reads
// it into `out` and closes it. On failure `out` is left in an unspecified
// state.
ReadOutcome readDicomFile(const std::string& path, LoadedFile& out);

// The same for the file at `path` whose whole content the caller holds in
// `wholeFile`: read from there where it lies, without opening the file, but
// for DCMTK, which reads `path` where the lean reader leaves the file to it.
ReadOutcome readDicomFile(const std::string& path, std::span<const uint8_t> wholeFile, LoadedFile& out);

// Why a file was not read, without its name: "not a DICOM file", "truncated
// DICOM file", "file not found", "permission denied", "it is a folder", or the
// reader's or the system's reason.
std::string readProblem(const ReadOutcome& outcome);

} // namespace dicomkit

#endif // DICOMKIT_FILE_READING_H
