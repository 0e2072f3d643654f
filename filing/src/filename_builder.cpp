#include "filing/filename_builder.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "filing/log_line.h"
#include "filing/replace_all.h"
#include "toolkit/automation.h"
#include "toolkit/creation.h"

namespace filing {

namespace {

using toolkit::Bstr;
using toolkit::ComError;
using toolkit::ComPtr;
using toolkit::IDicomElement;
using toolkit::IDicomFileObject;
using toolkit::Variant;

// The narrow form of `text` up to its first NUL, as a copy of it would hold
// it (a null text is empty), with all the room the code page needs; raises
// when a non-empty text does not convert.
std::string narrowUpToNul(BSTR text)
{
    if (!text)
        return {};
    const std::wstring_view whole(text, SysStringLen(text));
    const size_t length = std::min(whole.find(L'\0'), whole.size());
    if (length == 0)
        return {};
    std::string narrow = toolkit::narrowFromWide(text, length);
    if (narrow.empty())
        throw ComError(HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION));
    return narrow;
}

// The value's text in narrow form: the text itself, or for any other type its
// conversion to text, which raises when the type has none. `value` is not
// changed; it is taken as modifiable because some Windows headers
// (mingw-w64's) declare VariantChangeType's source without const.
std::string valueText(Variant& value)
{
    if (value.type() == VT_BSTR)
        return narrowUpToNul(value.get()->bstrVal);
    Variant converted;
    const HRESULT result = VariantChangeType(converted.get(), value.get(), 0, VT_BSTR);
    if (FAILED(result))
        throw ComError(result);
    return narrowUpToNul(converted.get()->bstrVal);
}

void loadReceivedFile(IDicomFileObject* file, const std::string& receivedPath)
{
    const Bstr path = toolkit::bstrFromNarrow(receivedPath);
    toolkit::checkToolkitCall(file->LoadFile(path.get()), file, toolkit::IID_IDicomFileObject);
}

// The narrow value of the attribute `tag`, or the empty text when the file
// lacks it, or it has length 0 or empty text.
std::string attributeText(IDicomFileObject* file, std::int32_t tag)
{
    ComPtr<IDicomElement> element;
    toolkit::checkToolkitCall(file->FindElement(tag, element.receive()), file, toolkit::IID_IDicomFileObject);
    if (!element)
        return {};
    ULONG length = 0;
    toolkit::checkToolkitCall(element->GetValueLength(&length), element.get(), toolkit::IID_IDicomElement);
    if (length == 0)
        return {};
    Variant value;
    toolkit::checkToolkitCall(element->GetValue(value.get()), element.get(), toolkit::IID_IDicomElement);
    return valueText(value);
}

std::string expandTemplate(const std::string& filenameTemplate, const TemplateElements& elements,
                           const std::string& receivedPath, const std::string& sourceAeTitle,
                           const std::string& destinationAeTitle)
{
    const ComPtr<IDicomFileObject> fileObject = toolkit::createDicomFileObject();
    IDicomFileObject* file = toolkit::requireObject(fileObject);
    loadReceivedFile(file, receivedPath);

    std::string name = filenameTemplate;
    replaceAll(name, kSourceAeTitlePlaceholder, sourceAeTitle);
    replaceAll(name, kDestinationAeTitlePlaceholder, destinationAeTitle);
    for (const TemplateElement& element : elements) {
        const std::string value = attributeText(file, element.tag);
        if (!value.empty())
            replaceAll(name, element.keyword, value);
    }
    return name;
}

// The line writes the description as a terminated wide text: it ends at the
// description's first NUL.
std::string comErrorLine(const ComError& error)
{
    const std::wstring& whole = error.description();
    const size_t length = std::min(whole.find(L'\0'), whole.size());
    const std::string description = toolkit::narrowFromWide(whole.c_str(), length, CP_UTF8);
    char code[16];
    std::snprintf(code, sizeof code, "%08x", static_cast<unsigned>(error.code()));
    return "COM Error in buildFnameFromTemplate, code: " + std::string(code) + ", Description: " + description +
           "\n";
}

} // namespace

std::string buildFnameFromTemplate(const std::string& filenameTemplate, const TemplateElements& elements,
                                   const std::string& receivedPath, const std::string& sourceAeTitle,
                                   const std::string& destinationAeTitle)
{
    try {
        return expandTemplate(filenameTemplate, elements, receivedPath, sourceAeTitle, destinationAeTitle);
    } catch (const ComError& error) {
        try {
            writeLogLine(comErrorLine(error));
        } catch (...) {
            writeLogLine("Unknown error in buildFnameFromTemplate\n");
        }
    } catch (...) {
        writeLogLine("Unknown error in buildFnameFromTemplate\n");
    }
    return {};
}

} // namespace filing
