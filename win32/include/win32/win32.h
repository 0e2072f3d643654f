// The module's one view of the platform: the Win32 and COM declarations it
// calls, and how it exports a function. On Windows the names below are the
// system's headers; elsewhere they are platform/'s stand-in headers of the
// same names. The export switch is the only place where the module's code
// tells the two apart; everything else is written once, against the Windows
// names.
#ifndef WIN32_WIN32_H
#define WIN32_WIN32_H

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#ifdef _WIN32
#define MODULE_EXPORT extern "C" __declspec(dllexport)
#else
#define MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#endif // WIN32_WIN32_H
