/*
 * Builds and parses the bytes of journal segments: file names, segment headers, framed records and
 * confirmation records, and lists a folder's segments oldest first. A record is a header (payload
 * length at byte 0, CRC at 4, sequence at 8, type at 16) followed by its payload. appendRecord
 * computes the CRC over everything except the CRC field. payloadMatches rebuilds the same header
 * bytes from a parsed header to check a record read back.
 */
#include "events/journal_format.h"

#include "base/little_endian.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace host::events::journal_format {

namespace {

// The CRC of a record: its length, sequence and type (the header less the
// CRC itself), then its payload.
std::uint32_t recordCrc(const char* header, std::string_view payload)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    // Bytes 4 to 7 are skipped because they hold the CRC itself, so the CRC can be computed before
    // it is stored.
    crc = crc32(crc, reinterpret_cast<const Bytef*>(header), 4);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(header + 8), kRecordHeaderSize - 8);
    // zlib answers 0 for a null buffer, which an empty payload may have.
    if (!payload.empty())
        crc = crc32(crc, reinterpret_cast<const Bytef*>(payload.data()), static_cast<uInt>(payload.size()));
    return static_cast<std::uint32_t>(crc);
}

} // namespace

std::string segmentFileName(Sequence first)
{
    char name[40];
    // The first sequence is zero-padded to twenty digits so that names sort in sequence order. For
    // example, 42 gives "00000000000000000042.journal", the 28 characters segmentFirstSequence
    // expects.
    std::snprintf(name, sizeof name, "%020llu.journal", static_cast<unsigned long long>(first));
    return name;
}

std::optional<Sequence> segmentFirstSequence(const std::filesystem::path& file)
{
    const std::string name = file.filename().string();
    // Twenty digits plus ".journal" make 28 characters; any other file in the folder is ignored.
    if (name.size() != 28 || name.compare(20, 8, ".journal") != 0)
        return std::nullopt;
    Sequence first = 0;
    for (size_t i = 0; i < 20; ++i) {
        if (name[i] < '0' || name[i] > '9')
            return std::nullopt;
        first = first * 10 + static_cast<Sequence>(name[i] - '0');
    }
    // A name of all zeros is not taken as a segment.
    if (first == 0)
        return std::nullopt;
    return first;
}

std::string segmentHeader(Sequence first)
{
    std::string header(kMagic);
    // Pads the magic with zero bytes up to the header size, with the first sequence stored at byte
    // 8.
    header.resize(kSegmentHeaderSize);
    storeLittleEndian(header.data() + 8, first, 8);
    return header;
}

std::optional<Sequence> parseSegmentHeader(std::string_view bytes)
{
    if (bytes.size() < kSegmentHeaderSize || bytes.substr(0, kMagic.size()) != kMagic)
        return std::nullopt;
    return loadLittleEndian(bytes.data() + 8, 8);
}

void appendRecord(std::string& out, Sequence sequence, std::uint8_t type, std::string_view payload)
{
    char header[kRecordHeaderSize];
    storeLittleEndian(header, payload.size(), 4);
    storeLittleEndian(header + 8, sequence, 8);
    header[16] = static_cast<char>(type);
    // The CRC is stored last because it covers the length, sequence and type already written.
    storeLittleEndian(header + 4, recordCrc(header, payload), 4);
    out.append(header, kRecordHeaderSize);
    out.append(payload);
}

void appendConfirmation(std::string& out, Sequence sequence, Sequence confirmed)
{
    char payload[8];
    storeLittleEndian(payload, confirmed, 8);
    appendRecord(out, sequence, kConfirmationType, std::string_view(payload, sizeof payload));
}

std::optional<Sequence> parseConfirmation(std::string_view payload)
{
    if (payload.size() != 8)
        return std::nullopt;
    return loadLittleEndian(payload.data(), 8);
}

bool endsRecords(const char* bytes)
{
    // The newest segment is zero-filled ahead of its records, so an all-zero header marks where
    // its records end.
    return std::all_of(bytes, bytes + kRecordHeaderSize, [](char byte) { return byte == '\0'; });
}

RecordHeader parseRecordHeader(const char* bytes)
{
    RecordHeader header;
    header.payloadLength = static_cast<std::uint32_t>(loadLittleEndian(bytes, 4));
    header.crc = static_cast<std::uint32_t>(loadLittleEndian(bytes + 4, 4));
    header.sequence = loadLittleEndian(bytes + 8, 8);
    header.type = static_cast<std::uint8_t>(bytes[16]);
    return header;
}

bool payloadMatches(const RecordHeader& header, std::string_view payload)
{
    char bytes[kRecordHeaderSize];
    storeLittleEndian(bytes, header.payloadLength, 4);
    storeLittleEndian(bytes + 8, header.sequence, 8);
    bytes[16] = static_cast<char>(header.type);
    return payload.size() == header.payloadLength && recordCrc(bytes, payload) == header.crc;
}

Result<std::vector<SegmentFile>> listSegments(const std::filesystem::path& folder)
{
    std::vector<SegmentFile> segments;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error)
        return Status::systemFailure("cannot list " + folder.string(), error.value());
    // Incrementing with an error code lets a failed step end the loop and be reported below
    // instead of throwing.
    for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        if (const auto first = segmentFirstSequence(entries->path()))
            segments.push_back({*first, entries->path()});
    }
    if (error)
        return Status::systemFailure("cannot list " + folder.string(), error.value());
    // Directory order is unspecified, so segments are sorted by first sequence.
    std::sort(segments.begin(), segments.end(),
              [](const SegmentFile& a, const SegmentFile& b) { return a.first < b.first; });
    return segments;
}

} // namespace host::events::journal_format
