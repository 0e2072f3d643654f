// A file read for dicom-host's check; see dicomkit/object_summary.h.
#include "dicomkit/object_summary.h"

#include "file_reading.h"
#include "loaded_file.h"
#include "utf8.h"
#include "value_conversion.h"

#include <algorithm>

namespace dicomkit {

namespace {

constexpr uint32_t kTagMediaStorageSopInstanceUid = 0x00020003;
constexpr uint32_t kTagSopClassUid = 0x00080016;
constexpr uint32_t kTagSopInstanceUid = 0x00080018;
constexpr uint32_t kTagStudyInstanceUid = 0x0020000D;
constexpr uint32_t kTagSeriesInstanceUid = 0x0020000E;
constexpr uint32_t kGroupFileMeta = 0x0002;

// A thread's buffer larger than this after a reading (a header with large
// text values, or one the DCMTK reader copied) is given back rather than
// kept for the next one.
constexpr size_t kLargestKeptBuffer = 1024 * 1024;

// Owns one VARIANT.
struct Variant : VARIANT {
    Variant() { VariantInit(this); }
    ~Variant() { VariantClear(this); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
};

// valueText through GetValue's VARIANT, for any value.
std::string generalValueText(const LoadedFile& file, const ElementRecord& record)
{
    Variant value;
    std::string error;
    if (FAILED(elementValue(file, record, &value, error)))
        return {};
    if (value.vt != VT_BSTR && FAILED(VariantChangeType(&value, &value, 0, VT_BSTR)))
        return {};
    std::wstring_view text(value.bstrVal, SysStringLen(value.bstrVal));
    return narrow(text.substr(0, text.find(L'\0')));
}

// The text the module makes of an attribute's value: GetValue's answer, as
// text where it is none (VariantChangeType), up to its first NUL; empty when
// the attribute is absent, of length 0 or has no text. Plain text (the UIDs
// the host checks) is taken straight from the bytes, for the same result.
std::string valueText(const LoadedFile& file, uint32_t tag)
{
    const ElementRecord* record = file.find(tag);
    if (!record || record->length == 0)
        return {};
    if (std::optional<std::string> plain = plainTextValue(file, *record))
        return std::move(*plain);
    return generalValueText(file, *record);
}

ObjectSummary summarize(const ReadOutcome& outcome, LoadedFile& file)
{
    ObjectSummary summary;
    if (outcome.status != ReadStatus::Loaded) {
        summary.problem = readProblem(outcome);
    } else {
        summary.readable = true;
        summary.empty = std::none_of(file.elements.rbegin(), file.elements.rend(),
                                     [](const ElementRecord& e) { return e.tag >> 16 != kGroupFileMeta; });
        summary.sopClassUid = valueText(file, kTagSopClassUid);
        summary.sopInstanceUid = valueText(file, kTagSopInstanceUid);
        summary.metaSopInstanceUid = valueText(file, kTagMediaStorageSopInstanceUid);
        summary.studyInstanceUid = valueText(file, kTagStudyInstanceUid);
        summary.seriesInstanceUid = valueText(file, kTagSeriesInstanceUid);
    }
    file.clear();
    if (file.bytes.capacity() > kLargestKeptBuffer)
        file.bytes.release();
    return summary;
}

// This thread's buffer and index, reused from reading to reading.
LoadedFile& threadFile()
{
    thread_local LoadedFile file;
    return file;
}

} // namespace

ObjectSummary readObjectSummary(const std::string& path)
{
    LoadedFile& file = threadFile();
    return summarize(readDicomFile(path, file), file);
}

ObjectSummary readObjectSummary(const std::string& path, std::span<const std::uint8_t> wholeFile)
{
    LoadedFile& file = threadFile();
    return summarize(readDicomFile(path, wholeFile, file), file);
}

} // namespace dicomkit
