/*
 * Reads a file through the toolkit's COM file object and compares the result with dicom-host's own
 * summary of the same file. readWithComponent makes one file object per call, loads the file by
 * its Windows-form path and, only when it loads, reads three tags as text. disagreement then
 * reports the first field where the two readings differ.
 */
#include "component_reading.h"

#include "fuzz_environment.h"
#include "toolkit/automation.h"
#include "toolkit/creation.h"

namespace fuzz {

namespace {

// Each tag packs the group into the high 16 bits and the element into the low 16, so 0x00080018 is
// group 0008, element 0018.
constexpr LONG kTagMediaStorageSopInstanceUid = 0x00020003;
constexpr LONG kTagSopClassUid = 0x00080016;
constexpr LONG kTagSopInstanceUid = 0x00080018;

// Any failure gives the empty string: no element, a null element, a value length of 0, or a failed
// GetValue or conversion. An absent value and an empty one therefore read the same.
std::string valueText(toolkit::IDicomFileObject* file, LONG tag)
{
    toolkit::ComPtr<toolkit::IDicomElement> element;
    ULONG length = 0;
    if (FAILED(file->FindElement(tag, element.receive())) || !element ||
        FAILED(element->GetValueLength(&length)) || length == 0)
        return {};
    toolkit::Variant value;
    if (FAILED(element->GetValue(value.get())))
        return {};
    toolkit::Variant text;
    // Converting to VT_BSTR gives a text form even for a value that is stored as something else.
    if (FAILED(VariantChangeType(text.get(), value.get(), 0, VT_BSTR)))
        return {};
    // The length comes from SysStringLen because a BSTR can hold NULs. The text is then cut at the
    // first one, so "1.2\0" becomes "1.2". When there is no NUL, find returns npos and substr
    // keeps the whole string.
    const std::wstring_view wide(text.get()->bstrVal, SysStringLen(text.get()->bstrVal));
    const std::wstring_view beforeNul = wide.substr(0, wide.find(L'\0'));
    return toolkit::narrowFromWide(beforeNul.data(), beforeNul.size(), CP_UTF8);
}

} // namespace

ComponentReading readWithComponent(const std::filesystem::path& file)
{
    const toolkit::ComPtr<toolkit::IDicomFileObject> object = toolkit::createDicomFileObject();
    check(static_cast<bool>(object), "the component creates a file object");
    const toolkit::Bstr path = toolkit::bstrFromNarrow(windowsPath(file));
    ComponentReading reading;
    reading.loaded = SUCCEEDED(object->LoadFile(path.get()));
    // A file that fails to load keeps the three empty strings.
    if (reading.loaded) {
        reading.sopClassUid = valueText(object.get(), kTagSopClassUid);
        reading.sopInstanceUid = valueText(object.get(), kTagSopInstanceUid);
        reading.metaSopInstanceUid = valueText(object.get(), kTagMediaStorageSopInstanceUid);
    }
    return reading;
}

// The fields are compared in a fixed order: readable, class UID, instance UID, then meta instance
// UID. Only the first mismatch is reported. When the host finds a file unreadable, the host's
// problem text goes into the message.
std::string disagreement(const dicomkit::ObjectSummary& summary, const ComponentReading& reading)
{
    if (summary.readable != reading.loaded)
        return "readable (host " + std::string(summary.readable ? "yes" : "no: " + summary.problem) +
               ", component " + (reading.loaded ? "yes" : "no") + ")";
    if (summary.sopClassUid != reading.sopClassUid)
        return "SOP Class UID (host '" + summary.sopClassUid + "', component '" + reading.sopClassUid + "')";
    if (summary.sopInstanceUid != reading.sopInstanceUid)
        return "SOP Instance UID (host '" + summary.sopInstanceUid + "', component '" + reading.sopInstanceUid + "')";
    if (summary.metaSopInstanceUid != reading.metaSopInstanceUid)
        return "Media Storage SOP Instance UID (host '" + summary.metaSopInstanceUid + "', component '" +
               reading.metaSopInstanceUid + "')";
    return {};
}

} // namespace fuzz
