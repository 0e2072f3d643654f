// IDicomFileObject; see file_object.h.
#include "file_object.h"

#include "element.h"
#include "error_info.h"
#include "file_loader.h"
#include "utf8.h"

#include <platform/windows_path.h>

#include <new>
#include <string>

namespace dicomkit {

HRESULT STDMETHODCALLTYPE FileObject::LoadFile(BSTR path)
{
    return guardedCall(
        toolkit::IID_IDicomFileObject, L"unexpected failure in LoadFile",
        [&] {
            // A null BSTR counts as empty. An empty name drops any loaded file before failing, so
            // FindElement then answers "no file loaded".
            const std::wstring_view shown(path ? path : L"", path ? SysStringLen(path) : 0);
            if (shown.empty()) {
                file_.reset();
                return fail(E_INVALIDARG, toolkit::IID_IDicomFileObject, L"LoadFile: no file name given");
            }
            // The name is shown in descriptions as given, but the file is opened by the
            // file-system form that platform::fromWindowsForm makes of its UTF-8 text.
            const std::string systemPath = platform::fromWindowsForm(narrow(shown));
            // Reuse the previous file's buffer and index unless an element still
            // holds them.
            if (!file_ || file_.use_count() != 1)
                file_ = std::make_shared<LoadedFile>();
            std::wstring description;
            const HRESULT hr = loadDicomFile(systemPath, shown, *file_, description);
            // loadDicomFile leaves *file_ unspecified on failure, so the file is dropped. Elements
            // handed out earlier keep their own reference to their data.
            if (FAILED(hr)) {
                file_.reset();
                return fail(hr, toolkit::IID_IDicomFileObject, description);
            }
            return succeed();
        },
        [&] { file_.reset(); });
}

HRESULT STDMETHODCALLTYPE FileObject::FindElement(LONG tag, toolkit::IDicomElement** element)
{
    if (!element)
        return fail(E_POINTER, toolkit::IID_IDicomFileObject, L"FindElement: no place for the element");
    *element = nullptr;
    if (!file_)
        return fail(E_UNEXPECTED, toolkit::IID_IDicomFileObject, L"no file loaded");
    return guardedCall(toolkit::IID_IDicomFileObject, L"unexpected failure in FindElement", [&] {
        // The LONG is taken as (group << 16) | element, so a tag whose group is 0x8000 or above
        // arrives as a negative LONG.
        const ElementRecord* record = file_->find(static_cast<uint32_t>(tag));
        // A tag absent from the data set is no failure: the call answers S_OK with *element left
        // null.
        if (!record)
            return succeed();
        // The element's initial count of 1 becomes the caller's reference. Because it shares
        // file_, a later LoadFile allocates a fresh LoadedFile rather than overwriting the one
        // this element reads.
        auto* found = new (std::nothrow) Element(file_, *record);
        if (!found)
            return fail(E_OUTOFMEMORY, toolkit::IID_IDicomFileObject, L"out of memory");
        *element = found;
        return succeed();
    });
}

} // namespace dicomkit
