// Fuzz target: arbitrary bytes as a file received by dicom-host, read the way
// its object check reads every object a peer sends before anything else
// reads it (dicomkit/object_summary.h: the toolkit component's own reader).
//
// Invariants: the reader ends (no crash, no read past its buffers, no
// unbounded recursion); an unreadable file has a reason and a readable one
// none; an empty data set carries no UIDs; the same bytes read from memory,
// as dicom-host checks a small object it has just written, give the same
// result; and the real component's LoadFile, asked through COM as the module
// asks it, agrees on whether the file is readable and on its UIDs.
#include "component_reading.h"
#include "dicomkit/object_summary.h"
#include "fuzz_environment.h"
#include "fuzz_targets.h"

#include <span>
#include <string_view>

namespace fuzz {

int objectHeaderOne(const std::uint8_t* data, std::size_t size)
{
    const std::filesystem::path file = Environment::get().scratch() / "received.dcm";
    writeBytes(file, std::string_view(reinterpret_cast<const char*>(data), size));

    const dicomkit::ObjectSummary summary = dicomkit::readObjectSummary(file.native());

    check(summary.readable == summary.problem.empty(), "an unreadable file has a reason, a readable one none");
    check(!summary.empty || (summary.sopClassUid.empty() && summary.sopInstanceUid.empty()),
          "an empty data set carries no UIDs");

    const dicomkit::ObjectSummary fromMemory =
        dicomkit::readObjectSummary(file.native(), std::span<const std::uint8_t>(data, size));
    check(fromMemory.readable == summary.readable && fromMemory.problem == summary.problem &&
              fromMemory.empty == summary.empty && fromMemory.sopClassUid == summary.sopClassUid &&
              fromMemory.sopInstanceUid == summary.sopInstanceUid &&
              fromMemory.metaSopInstanceUid == summary.metaSopInstanceUid,
          "the bytes in memory read as the file does");

    check(disagreement(summary, readWithComponent(file)).empty(),
          "the component's LoadFile reads the file as dicom-host's check does");
    return 0;
}

} // namespace fuzz
