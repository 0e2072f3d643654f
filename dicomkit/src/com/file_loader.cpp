// LoadFile's results and descriptions; see file_loader.h.
#include "file_loader.h"

#include "file_reading.h"
#include "utf8.h"

#include <cerrno>

namespace dicomkit {

namespace {

// Only a failure to open carries a system error worth mapping. Any other status, such as not DICOM
// or truncated, answers E_FAIL. For example, ENOENT or ENOTDIR gives
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND).
HRESULT resultOf(const ReadOutcome& outcome)
{
    if (outcome.status != ReadStatus::CannotOpen)
        return E_FAIL;
    switch (outcome.systemError) {
    case ENOENT:
    case ENOTDIR:
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    case EACCES:
    case EPERM:
        return E_ACCESSDENIED;
    case EMFILE:
    case ENFILE:
        return HRESULT_FROM_WIN32(ERROR_TOO_MANY_OPEN_FILES);
    case ENOMEM:
        return E_OUTOFMEMORY;
    default:
        return E_FAIL;
    }
}

// Whether the description is the problem followed by the path ("not a DICOM
// file: <path>") rather than "cannot read <path>: <problem>".
bool namesPathLast(const ReadOutcome& outcome)
{
    switch (outcome.status) {
    case ReadStatus::NotDicom:
    case ReadStatus::Truncated:
        return true;
    case ReadStatus::CannotOpen:
        // Only a missing file or folder puts the path last; a permission error keeps the "cannot
        // read <path>: ..." form.
        return outcome.systemError == ENOENT || outcome.systemError == ENOTDIR;
    default:
        return false;
    }
}

} // namespace

HRESULT loadDicomFile(const std::string& path, std::wstring_view shownPath, LoadedFile& out,
                      std::wstring& description)
{
    const ReadOutcome outcome = readDicomFile(path, out);
    if (outcome.status == ReadStatus::Loaded)
        return S_OK;
    const std::wstring problem = widen(readProblem(outcome));
    // The description uses shownPath, the caller's own form of the name, not the file-system path
    // that was read. For example, a truncated x.dcm gives "truncated DICOM file: x.dcm", and a
    // folder gives "cannot read x.dcm: it is a folder".
    description = namesPathLast(outcome) ? problem + L": " + std::wstring(shownPath)
                                         : L"cannot read " + std::wstring(shownPath) + L": " + problem;
    return resultOf(outcome);
}

} // namespace dicomkit
