#include "toolkit/automation.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "toolkit/com_error.h"

namespace toolkit {

namespace {

// Wide characters converted on the stack; a longer text takes the heap.
constexpr int kStackRoom = 256;

} // namespace

Bstr bstrFromNarrow(const std::string& text)
{
    if (text.size() >= static_cast<size_t>(std::numeric_limits<int>::max()))
        return {};
    // The whole text with its terminator, so the wide text is terminated too.
    // One conversion into one wide character per byte, which a text in the
    // ANSI code page never exceeds; only if it did, a second call asks for
    // the room.
    const int narrowCount = static_cast<int>(text.size()) + 1;
    WCHAR onStack[kStackRoom];
    std::vector<WCHAR> onHeap;
    WCHAR* wide = onStack;
    if (narrowCount > kStackRoom) {
        onHeap.resize(static_cast<size_t>(narrowCount));
        wide = onHeap.data();
    }
    int converted =
        MultiByteToWideChar(CP_THREAD_ACP, 0, text.c_str(), narrowCount, wide, std::max(narrowCount, kStackRoom));
    if (converted <= 0 && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        const int wideCount = MultiByteToWideChar(CP_THREAD_ACP, 0, text.c_str(), narrowCount, nullptr, 0);
        if (wideCount <= 0)
            return {};
        onHeap.assign(static_cast<size_t>(wideCount), 0);
        wide = onHeap.data();
        converted = MultiByteToWideChar(CP_THREAD_ACP, 0, text.c_str(), narrowCount, wide, wideCount);
    }
    if (converted <= 0)
        return {};
    BSTR allocated = SysAllocString(wide);
    if (!allocated)
        throw ComError(E_OUTOFMEMORY);
    return Bstr::adopt(allocated);
}

std::string narrowFromWide(const WCHAR* text, size_t count, UINT codePage)
{
    if (!text || count == 0 || count >= static_cast<size_t>(std::numeric_limits<int>::max()))
        return {};
    const int wideCount = static_cast<int>(count);
    // One conversion into four bytes per wide character, which no ANSI code
    // page or UTF-8 exceeds; only if it did, a second call asks for the room.
    std::string narrow;
    int written = 0;
    if (count <= static_cast<size_t>(std::numeric_limits<int>::max() / 4)) {
        narrow.resize(count * 4);
        written = WideCharToMultiByte(codePage, 0, text, wideCount, narrow.data(), static_cast<int>(narrow.size()),
                                      nullptr, nullptr);
    }
    if (written <= 0) {
        const int narrowCount = WideCharToMultiByte(codePage, 0, text, wideCount, nullptr, 0, nullptr, nullptr);
        if (narrowCount <= 0)
            return {};
        narrow.assign(static_cast<size_t>(narrowCount), '\0');
        written = WideCharToMultiByte(codePage, 0, text, wideCount, narrow.data(), narrowCount, nullptr, nullptr);
        if (written <= 0)
            return {};
    }
    narrow.resize(static_cast<size_t>(written));
    return narrow;
}

} // namespace toolkit
