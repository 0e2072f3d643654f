// Fuzz target: arbitrary bytes as a file received by dicom-host, read by its
// header reader (host/src/object_header.h), the code that checks every
// object a peer sends before anything else reads it.
//
// Invariants: the reader ends (no crash, no read past its buffers, no
// unbounded recursion); an unreadable file has a reason and a readable one
// none; an empty data set carries no UIDs; a UID read is at most 64
// characters; the same bytes read from memory, as dicom-host checks a small
// object it has just written, give the same result.
#include "fuzz_environment.h"
#include "fuzz_targets.h"
#include "incoming/object_header.h"

#include <span>
#include <string_view>

namespace fuzz {

int objectHeaderOne(const std::uint8_t* data, std::size_t size)
{
    const std::filesystem::path file = Environment::get().scratch() / "received.dcm";
    writeBytes(file, std::string_view(reinterpret_cast<const char*>(data), size));

    const host::ObjectHeader header = host::readObjectHeader(file);

    check(header.readable == header.problem.empty(), "an unreadable file has a reason, a readable one none");
    check(!header.empty || (header.sopClassUid.empty() && header.sopInstanceUid.empty()),
          "an empty data set carries no UIDs");
    check(header.sopClassUid.size() <= 64 && header.sopInstanceUid.size() <= 64, "a UID is at most 64 characters");

    const host::ObjectHeader fromMemory = host::readObjectHeader(std::span<const std::uint8_t>(data, size));
    check(fromMemory.readable == header.readable && fromMemory.problem == header.problem &&
              fromMemory.empty == header.empty && fromMemory.sopClassUid == header.sopClassUid &&
              fromMemory.sopInstanceUid == header.sopInstanceUid,
          "the bytes in memory read as the file does");
    return 0;
}

} // namespace fuzz
