// The on-disk form of the events journal, shared by its writer and readers.
//
// A journal is a folder of segment files named by the sequence of their
// first record, 20 decimal digits and ".journal" ("00000000000000000001.journal").
// A segment begins with a 16-byte header: the magic "DHEVJNL1" and the first
// sequence (little-endian 64 bits). Records follow back to back, each
// self-delimiting and verifiable:
//
//   u32 payload length | u32 CRC-32 | u64 sequence | u8 type | payload
//
// all little-endian; the CRC-32 (zlib's) covers the length, the sequence,
// the type and the payload. Sequences rise by one from record to record and
// from segment to segment. Zeros may follow the last record (the writer
// keeps them written ahead of its records, and a crash may leave some in
// a closed segment): a record header of 17 zero bytes, which no record
// has, ends the records.
//
// Two types are the journal's own and never reach a reader's caller:
//   - a confirmation (type 250, an 8-byte payload: a sequence C) says that
//     every record through C is confirmed: the objects they name were
//     durable before the confirmation was written. It takes no sequence of
//     its own: it carries the sequence of the record before it. Every
//     segment the writer creates begins with one; a segment without any was
//     written before confirmations existed, and all its records count as
//     confirmed;
//   - a withdrawn record (type 251, no payload) stands in for a record whose
//     object never became durable, keeping its sequence, so that sequences
//     stay contiguous.
// Thread-safe (functions of values).
#ifndef HOST_EVENTS_JOURNAL_FORMAT_H
#define HOST_EVENTS_JOURNAL_FORMAT_H

#include "events/event.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host::events::journal_format {

inline constexpr std::string_view kMagic = "DHEVJNL1";
inline constexpr size_t kSegmentHeaderSize = 16;
inline constexpr size_t kRecordHeaderSize = 17;
// Larger lengths in a record header are damage, not records.
inline constexpr std::uint32_t kMaxPayload = 64u << 20;

struct RecordHeader {
    std::uint32_t payloadLength = 0;
    std::uint32_t crc = 0;
    Sequence sequence = 0;
    std::uint8_t type = 0;
};

inline constexpr std::uint8_t kConfirmationType = 250;
inline constexpr std::uint8_t kWithdrawnType = 251;

// Whether records of `type` are the journal's own (confirmations and
// withdrawn records), which readers skip.
inline bool isJournalsOwn(std::uint8_t type) { return type == kConfirmationType || type == kWithdrawnType; }

// Appends a confirmation of every record through `confirmed`, carrying
// `sequence` (that of the record before it).
void appendConfirmation(std::string& out, Sequence sequence, Sequence confirmed);
// The sequence a confirmation's payload confirms through, or nothing when
// the payload is not one.
std::optional<Sequence> parseConfirmation(std::string_view payload);

std::string segmentFileName(Sequence first);
// The first sequence a segment's file name gives, or nothing for another file.
std::optional<Sequence> segmentFirstSequence(const std::filesystem::path& file);

std::string segmentHeader(Sequence first);
// The first sequence in a segment header, or nothing when it is not one.
std::optional<Sequence> parseSegmentHeader(std::string_view bytes);

// Appends the framed record to `out`.
void appendRecord(std::string& out, Sequence sequence, std::uint8_t type, std::string_view payload);
RecordHeader parseRecordHeader(const char* bytes); // kRecordHeaderSize bytes
// Whether the kRecordHeaderSize bytes where a record would begin are zeros,
// which end a segment's records.
bool endsRecords(const char* bytes);
// Whether `payload` is the one the header describes.
bool payloadMatches(const RecordHeader& header, std::string_view payload);

struct SegmentFile {
    Sequence first = 0;
    std::filesystem::path path;
};
// The folder's segment files, oldest first.
Result<std::vector<SegmentFile>> listSegments(const std::filesystem::path& folder);

} // namespace host::events::journal_format

#endif // HOST_EVENTS_JOURNAL_FORMAT_H
