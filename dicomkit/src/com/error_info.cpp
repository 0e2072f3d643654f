// Error info for failing operations; see error_info.h.
#include "error_info.h"

#include "toolkit/com_ptr.h"

namespace dicomkit {

namespace {

constexpr const wchar_t kSource[] = L"DicomToolkit";

} // namespace

// If the error info object cannot be created or queried, `hr` is still answered, only without a
// description in the thread's slot.
HRESULT fail(HRESULT hr, REFIID iid, std::wstring_view description)
{
    toolkit::ComPtr<ICreateErrorInfo> create;
    if (FAILED(CreateErrorInfo(create.receive())) || !create)
        return hr;
    // The copies provide the null-terminated, writable LPOLESTR buffers that SetSource and
    // SetDescription take; a wstring_view need not end in a null.
    std::wstring source(kSource);
    std::wstring text(description);
    create->SetGUID(iid);
    create->SetSource(source.data());
    create->SetDescription(text.data());
    toolkit::ComPtr<IErrorInfo> info;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, info.receiveVoid())) && info)
        SetErrorInfo(0, info.get());
    return hr;
}

HRESULT succeed()
{
    SetErrorInfo(0, nullptr);
    return S_OK;
}

} // namespace dicomkit
