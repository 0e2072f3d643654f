// ITagDictionary; see tag_dictionary.h.
#include "tag_dictionary.h"

#include "dictionary.h"
#include "error_info.h"

#include <string>

namespace dicomkit {

HRESULT STDMETHODCALLTYPE TagDictionary::TagFromKeyword(BSTR keyword, LONG* tag)
{
    // A null out-pointer is refused first; otherwise the tag starts at 0, so every early success
    // below reports "no keyword".
    if (!tag)
        return fail(E_POINTER, toolkit::IID_ITagDictionary, L"TagFromKeyword: no place for the tag");
    *tag = 0;
    return guardedCall(toolkit::IID_ITagDictionary, L"unexpected failure in TagFromKeyword", [&] {
        if (!dictionaryLoaded())
            return fail(E_FAIL, toolkit::IID_ITagDictionary,
                        L"no DICOM data dictionary loaded (check DCMDICTPATH and the dictionary files)");
        const UINT length = keyword ? SysStringLen(keyword) : 0;
        // A word longer than kLongestKeyword cannot be a keyword and would not fit in `narrow`; it
        // gives S_OK and 0, as an empty or null BSTR does.
        if (length == 0 || length > kLongestKeyword)
            return succeed();
        char narrow[kLongestKeyword];
        for (UINT i = 0; i < length; ++i) {
            const wchar_t c = keyword[i];
            // A character mayStandInKeyword rejects ends the search with 0; each accepted one is
            // narrowed by a plain cast, so L"PatientID" becomes "PatientID".
            if (!mayStandInKeyword(static_cast<uint32_t>(c)))
                return succeed();
            narrow[i] = static_cast<char>(c);
        }
        *tag = static_cast<LONG>(tagFromKeyword(std::string_view(narrow, length)));
        return succeed();
    });
}

} // namespace dicomkit
