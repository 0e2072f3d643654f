// IDicomElement; see element.h.
#include "element.h"

#include "error_info.h"
#include "utf8.h"
#include "value_conversion.h"
#include "dicomkit/value_representation.h"

namespace dicomkit {

// record_ refers into the loaded data, and the shared_ptr keeps that data alive. LoadFile reuses a
// LoadedFile only when nothing else holds it, so while this element exists its record is never
// overwritten.
Element::Element(std::shared_ptr<const LoadedFile> file, const ElementRecord& record)
    : file_(std::move(file)), record_(record)
{
}

HRESULT STDMETHODCALLTYPE Element::GetValueLength(ULONG* length)
{
    if (!length)
        return fail(E_POINTER, toolkit::IID_IDicomElement, L"GetValueLength: no place for the length");
    *length = record_.length;
    return succeed();
}

HRESULT STDMETHODCALLTYPE Element::GetValue(VARIANT* value)
{
    if (!value)
        return fail(E_POINTER, toolkit::IID_IDicomElement, L"GetValue: no place for the value");
    return guardedCall(
        toolkit::IID_IDicomElement, L"unexpected failure in GetValue",
        [&] {
            std::string error;
            // On failure `value` is reset with VariantInit here, and the undo step does the same
            // for exceptions. Every failing call therefore leaves an empty VARIANT.
            const HRESULT hr = elementValue(*file_, record_, value, error);
            if (FAILED(hr)) {
                VariantInit(value);
                if (hr == E_OUTOFMEMORY)
                    return fail(hr, toolkit::IID_IDicomElement, L"out of memory");
                // The description names the tag in "(gggg,eeee)" form followed by the decoder's
                // reason, for example "cannot decode the value of (0010,0010): ...".
                return fail(hr, toolkit::IID_IDicomElement,
                            L"cannot decode the value of " + widen(tagText(record_.tag)) + L": " + widen(error));
            }
            return succeed();
        },
        [&] { VariantInit(value); });
}

} // namespace dicomkit
