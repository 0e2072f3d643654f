// The component's side of COM error info: every failing operation leaves a
// description (and the source "DicomToolkit") in the thread's error info
// slot, every succeeding one empties the slot. Per thread; thread-safe.
#ifndef DICOMKIT_ERROR_INFO_H
#define DICOMKIT_ERROR_INFO_H

#include "win32/win32.h"

#include <new>
#include <string>
#include <string_view>

namespace dicomkit {

// Sets the thread's error info for a failure of interface `iid` and answers
// `hr`, so that a failing operation can `return fail(...)`.
HRESULT fail(HRESULT hr, REFIID iid, std::wstring_view description);

// Empties the thread's error info slot and answers S_OK.
HRESULT succeed();

// The one shell around a COM method's work: `body` answers the method's
// HRESULT, and no exception leaves through the shell. std::bad_alloc answers
// E_OUTOFMEMORY ("out of memory"), anything else E_UNEXPECTED with
// `unexpectedFailure` as its description; `undo` first puts the method's
// outputs and state back as a failure leaves them.
template <class Body, class Undo>
HRESULT guardedCall(REFIID iid, std::wstring_view unexpectedFailure, Body&& body, Undo&& undo)
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        undo();
        return fail(E_OUTOFMEMORY, iid, L"out of memory");
    } catch (...) {
        undo();
        return fail(E_UNEXPECTED, iid, unexpectedFailure);
    }
}

template <class Body>
HRESULT guardedCall(REFIID iid, std::wstring_view unexpectedFailure, Body&& body)
{
    return guardedCall(iid, unexpectedFailure, body, [] {});
}

} // namespace dicomkit

#endif // DICOMKIT_ERROR_INFO_H
