// POSIX stand-in for the part of the Win32 and COM surface that the module,
// the toolkit component and the host use: kernel32 (module loader, module
// path, profile files, file functions, last error, code pages), ole32 (COM
// apartments, class table, error info) and oleaut32 (BSTR, VARIANT).
//
// Names, types, constants and signatures are those of the Windows SDK, so code
// written against this header compiles unchanged against <windows.h>,
// <objbase.h> and <oleauto.h> on Windows. Behaviour follows Windows where
// POSIX differs; docs/platform.md lists every such rule.
//
// Path text is Windows-form: every '\' in a path argument names a '/' on the
// file system, and GetModuleFileNameA shows '/' as '\'.
//
// The functions live in one shared library (libplatform), so a process has
// one COM class table, one set of apartments and one last-error value per
// thread, shared by every module loaded into it.
#ifndef PLATFORM_WINDOWS_H
#define PLATFORM_WINDOWS_H

#include <cstddef>
#include <cstdint>

// extern "C" gives the functions unmangled names, and default visibility keeps them exported from
// the shared library even when it is built with hidden visibility, so modules find them under
// their Windows names.
#define PLATFORM_API extern "C" __attribute__((visibility("default")))

// Calling conventions do not exist on x86-64 System V; keep the words so that
// declarations read as they do on Windows.
#define WINAPI
#define STDMETHODCALLTYPE
#define STDAPICALLTYPE
#define CALLBACK

// ---------------------------------------------------------------- base types
typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short WORD;
// The 32-bit types use fixed-width integers because long is 64 bits on LP64 Linux; with long, LONG
// and ULONG would grow and change struct layouts and the 4-byte BSTR length prefix.
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef short SHORT;
typedef unsigned short USHORT;
typedef int INT;
typedef unsigned int UINT;
typedef char CHAR;
typedef float FLOAT;
typedef double DOUBLE;
// HRESULT is a signed 32-bit value, so every code with the top bit set, such as 0x80004005, is
// negative and therefore FAILED.
typedef LONG HRESULT;
typedef DWORD LCID;
typedef LONG DISPID;
typedef WORD VARTYPE;
typedef short VARIANT_BOOL;
typedef double DATE;
// The _PTR types are pointer-sized, 64 bits here, so a pointer passes through them without
// truncation.
typedef uintptr_t UINT_PTR;
typedef intptr_t INT_PTR;
typedef uintptr_t ULONG_PTR;
typedef intptr_t LONG_PTR;
typedef ULONG_PTR SIZE_T;
typedef void VOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef DWORD* LPDWORD;
typedef BOOL* LPBOOL;

// Wide text is wchar_t, as the module's code expects of WCHAR; on Linux that
// is UTF-32, on Windows UTF-16. Nothing in the module depends on its width.
typedef wchar_t WCHAR;
// OLECHAR is WCHAR, so each BSTR character takes four bytes here: a three-character BSTR carries
// the byte count 12 in its prefix, and SysStringLen divides by four to give 3 back.
typedef WCHAR OLECHAR;
typedef CHAR* LPSTR;
typedef const CHAR* LPCSTR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
// A BSTR is a plain character pointer whose length lives in the four bytes before the first
// character, so only pointers returned by SysAllocString or SysAllocStringLen may go to
// SysStringLen or SysFreeString.
typedef OLECHAR* BSTR;

struct HINSTANCE__;
// HINSTANCE points to a struct that is only declared, so a module handle can be compared and
// passed on but never dereferenced, and no other pointer type converts to it implicitly.
typedef HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
// GetProcAddress answers this generic function pointer; it must be cast to the export's real
// signature before it is called.
typedef int (*FARPROC)();

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#define MAX_PATH 260

// VARIANT_TRUE is -1 (all bits set), unlike TRUE, which is 1; VariantChangeType without
// VARIANT_ALPHABOOL therefore writes VARIANT_TRUE as the text "-1".
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

// ------------------------------------------------------------------- HRESULT
#define _HRESULT_TYPEDEF_(sc) ((HRESULT)(sc))
// S_FALSE (1) counts as success too, so code that must tell it from S_OK compares with S_OK
// instead of using SUCCEEDED.
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
// Values of zero or below pass unchanged, so ERROR_SUCCESS becomes S_OK and a negative HRESULT
// stays as it is; others keep their low 16 bits under facility 7 with the failure bit: 5 gives
// 0x80070005. The argument is evaluated up to three times, so it should have no side effects.
#define HRESULT_FROM_WIN32(x) \
    ((HRESULT)(x) <= 0 ? ((HRESULT)(x)) : ((HRESULT)(((x)&0x0000FFFF) | (7 << 16) | 0x80000000)))

#define S_OK _HRESULT_TYPEDEF_(0x00000000L)
#define S_FALSE _HRESULT_TYPEDEF_(0x00000001L)
#define E_NOTIMPL _HRESULT_TYPEDEF_(0x80004001L)
#define E_NOINTERFACE _HRESULT_TYPEDEF_(0x80004002L)
#define E_POINTER _HRESULT_TYPEDEF_(0x80004003L)
#define E_ABORT _HRESULT_TYPEDEF_(0x80004004L)
#define E_FAIL _HRESULT_TYPEDEF_(0x80004005L)
#define E_UNEXPECTED _HRESULT_TYPEDEF_(0x8000FFFFL)
// These four equal HRESULT_FROM_WIN32 of ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE,
// ERROR_OUTOFMEMORY and ERROR_INVALID_PARAMETER: 87 is 0x57, giving 0x80070057.
#define E_ACCESSDENIED _HRESULT_TYPEDEF_(0x80070005L)
#define E_HANDLE _HRESULT_TYPEDEF_(0x80070006L)
#define E_OUTOFMEMORY _HRESULT_TYPEDEF_(0x8007000EL)
#define E_INVALIDARG _HRESULT_TYPEDEF_(0x80070057L)
#define CLASS_E_NOAGGREGATION _HRESULT_TYPEDEF_(0x80040110L)
#define CLASS_E_CLASSNOTAVAILABLE _HRESULT_TYPEDEF_(0x80040111L)
#define REGDB_E_CLASSNOTREG _HRESULT_TYPEDEF_(0x80040154L)
#define CO_E_NOTINITIALIZED _HRESULT_TYPEDEF_(0x800401F0L)
#define CO_E_OBJNOTREG _HRESULT_TYPEDEF_(0x800401FBL)
#define RPC_E_CHANGED_MODE _HRESULT_TYPEDEF_(0x80010106L)
// VariantChangeType answers DISP_E_TYPEMISMATCH for a conversion it does not make and
// DISP_E_BADVARTYPE for a type code it does not accept.
#define DISP_E_TYPEMISMATCH _HRESULT_TYPEDEF_(0x80020005L)
#define DISP_E_BADVARTYPE _HRESULT_TYPEDEF_(0x80020008L)
#define DISP_E_OVERFLOW _HRESULT_TYPEDEF_(0x8002000AL)
#define DISP_E_UNKNOWNNAME _HRESULT_TYPEDEF_(0x80020006L)
#define STG_E_FILENOTFOUND _HRESULT_TYPEDEF_(0x80030002L)

// ------------------------------------------------------- Win32 error codes
#define ERROR_SUCCESS 0L
// NO_ERROR is the same 0 as ERROR_SUCCESS; these are Win32 codes for GetLastError and
// SetLastError, not HRESULTs, and HRESULT_FROM_WIN32 turns them into S_OK.
#define NO_ERROR 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_TOO_MANY_OPEN_FILES 4L
// CreateDirectoryA also fails with this code when a test observer from platform/testing.h refuses
// the path.
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_NOT_SAME_DEVICE 17L
#define ERROR_WRITE_PROTECT 19L
#define ERROR_SHARING_VIOLATION 32L
#define ERROR_HANDLE_DISK_FULL 39L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_FILE_EXISTS 80L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_DISK_FULL 112L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_INVALID_NAME 123L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_DIR_NOT_EMPTY 145L
#define ERROR_BAD_PATHNAME 161L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_FILENAME_EXCED_RANGE 206L
#define ERROR_NO_UNICODE_TRANSLATION 1113L
#define ERROR_DLL_INIT_FAILED 1114L
#define ERROR_INVALID_FLAGS 1004L
#define ERROR_DIRECTORY 267L

// ------------------------------------------------------------------- GUIDs
struct GUID {
    // Fixed-width fields give 4 + 2 + 2 + 8 bytes, the 16-byte GUID layout with no padding.
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;
typedef IID* LPIID;
typedef CLSID* LPCLSID;

// Equal exactly when every field and all eight trailing bytes agree; the first difference answers
// false.
inline bool IsEqualGUID(REFGUID a, REFGUID b)
{
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
        return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i])
            return false;
    return true;
}
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)
// Lets C++ code compare IIDs and CLSIDs with == and !=; both operators go through IsEqualGUID.
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
inline bool operator!=(REFGUID a, REFGUID b) { return !IsEqualGUID(a, b); }

// The identifiers are only declared here, with C linkage, so every module that includes the header
// refers to the same objects defined outside it.
extern "C" const IID IID_IUnknown;
extern "C" const IID IID_IDispatch;
extern "C" const IID IID_IClassFactory;
extern "C" const IID IID_ISupportErrorInfo;
extern "C" const IID IID_IErrorInfo;
extern "C" const IID IID_ICreateErrorInfo;
extern "C" const IID IID_IRunnableObject;
extern "C" const IID GUID_NULL;
#define IID_NULL GUID_NULL

// ---------------------------------------------------------- COM interfaces
#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define PURE = 0

// Objects are reached only through these virtual functions, whose declaration order fixes the
// vtable slots that compiled callers use, so members here and in the derived interfaces must keep
// their order. There is no virtual destructor: objects are freed through Release, not delete.
struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;
};
typedef IUnknown* LPUNKNOWN;

// VARIANT is declared ahead of its definition so that DISPPARAMS and IDispatch::Invoke can take
// pointers to it.
struct tagVARIANT;
typedef tagVARIANT VARIANT;
typedef VARIANT* LPVARIANT;
typedef VARIANT VARIANTARG;

struct ITypeInfo;
struct SAFEARRAY;

struct DISPPARAMS {
    VARIANTARG* rgvarg;
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    void* pvReserved;
    HRESULT(STDMETHODCALLTYPE* pfnDeferredFillIn)(EXCEPINFO*);
    LONG scode;
};

// IDispatch derives only from IUnknown, so the same pointer works as an IUnknown; copyVariant and
// VariantClear call AddRef and Release on a VT_DISPATCH value through punkVal.
struct IDispatch : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames,
                                                    LCID lcid, DISPID* rgDispId) = 0;
    virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                             DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                             EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;
};

struct IClassFactory : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) = 0;
};

struct ISupportErrorInfo : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) = 0;
};

struct IErrorInfo : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetGUID(GUID* pGUID) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSource(BSTR* pBstrSource) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDescription(BSTR* pBstrDescription) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* pBstrHelpFile) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* pdwHelpContext) = 0;
};

// What OleRun asks an object for: it puts the object into its running state
// through Run; an object without the interface counts as running.
struct IBindCtx;
typedef IBindCtx* LPBINDCTX;
struct IRunnableObject : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetRunningClass(LPCLSID lpClsid) = 0;
    virtual HRESULT STDMETHODCALLTYPE Run(LPBINDCTX pbc) = 0;
    virtual BOOL STDMETHODCALLTYPE IsRunning() = 0;
    virtual HRESULT STDMETHODCALLTYPE LockRunning(BOOL fLock, BOOL fLastUnlockCloses) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetContainedObject(BOOL fContained) = 0;
};

struct ICreateErrorInfo : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetGUID(REFGUID rguid) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR szSource) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR szDescription) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR szHelpFile) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD dwHelpContext) = 0;
};

// ------------------------------------------------------------------ VARIANT
enum VARENUM {
    // VT_EMPTY is 0, the type that VariantInit and VariantClear leave behind.
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    // The value 15 between VT_DECIMAL and VT_I1 has no name, and automation.cpp rejects it as a
    // type.
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    // isValidVarType rejects VT_VOID and every base type from it upward, so neither VT_VOID nor
    // VT_HRESULT can be stored in a variant.
    VT_VOID = 24,
    VT_HRESULT = 25,
    // VT_ARRAY and VT_BYREF are flags ORed onto a base type, and VT_TYPEMASK extracts the base:
    // VT_BYREF | VT_I4 is 0x4003, and 0x4003 & 0xfff is 3, VT_I4.
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_TYPEMASK = 0xfff
};

// vt tells which union member holds the value; the three reserved words fill the header to eight
// bytes before the union. Assigning one VARIANT to another copies the bits without taking
// ownership, so VariantCopy duplicates BSTRs and AddRefs interfaces itself.
struct tagVARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        // scode and lVal are both LONG in the same storage, so a VT_ERROR value is read through
        // either.
        LONG scode;
        DATE date;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        BYTE* pbVal;
        SHORT* piVal;
        LONG* plVal;
        LONGLONG* pllVal;
        FLOAT* pfltVal;
        DOUBLE* pdblVal;
        VARIANT_BOOL* pboolVal;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        VARIANT* pvarVal;
        void* byref;
        CHAR cVal;
        USHORT uiVal;
        ULONG ulVal;
        ULONGLONG ullVal;
        INT intVal;
        UINT uintVal;
        CHAR* pcVal;
        USHORT* puiVal;
        ULONG* pulVal;
        ULONGLONG* pullVal;
        INT* pintVal;
        UINT* puintVal;
        // This pair of pointers is the widest member, making the union 16 bytes and the whole
        // VARIANT 24 bytes on x86-64.
        struct {
            void* pvRecord;
            void* pRecInfo;
        } brecord;
    };
};

// VariantChangeType flags.
#define VARIANT_NOVALUEPROP 0x01
// With VARIANT_ALPHABOOL, converting VT_BOOL to VT_BSTR gives "True" or "False"; without it the
// number, "-1" or "0".
#define VARIANT_ALPHABOOL 0x02

// The accessors take a pointer to a VARIANT and name a field without checking vt: V_BSTR(&v) on a
// VT_I4 variant reads the integer's bytes as a pointer.
#define V_VT(v) ((v)->vt)
#define V_BSTR(v) ((v)->bstrVal)
#define V_I4(v) ((v)->lVal)
#define V_UI4(v) ((v)->ulVal)
#define V_R8(v) ((v)->dblVal)
#define V_BOOL(v) ((v)->boolVal)
#define V_UNKNOWN(v) ((v)->punkVal)
#define V_DISPATCH(v) ((v)->pdispVal)

// ----------------------------------------------------------- module loader
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

PLATFORM_API HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName);
PLATFORM_API FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
PLATFORM_API BOOL WINAPI FreeLibrary(HMODULE hLibModule);
// With a null module answers the executable's path, or, in tests, the path set by
// PlatformOverrideMainModuleFileName, returned as given.
PLATFORM_API DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);

// ------------------------------------------------------------------ profile
PLATFORM_API DWORD WINAPI GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault,
                                                   LPSTR lpReturnedString, DWORD nSize, LPCSTR lpFileName);
PLATFORM_API UINT WINAPI GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault,
                                               LPCSTR lpFileName);

// -------------------------------------------------------------------- files
struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

// These flags are ORed into MoveFileExA's dwFlags; MoveFileA takes none. A move that replaces an
// existing file is reported to the thread's file-change observer with replaced set.
#define MOVEFILE_REPLACE_EXISTING 0x00000001
#define MOVEFILE_COPY_ALLOWED 0x00000002
#define MOVEFILE_WRITE_THROUGH 0x00000008

// A test observer, if set, sees each call first and can refuse it; only a successful creation
// reaches the thread's file-change observer.
PLATFORM_API BOOL WINAPI CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
PLATFORM_API BOOL WINAPI DeleteFileA(LPCSTR lpFileName);
PLATFORM_API BOOL WINAPI MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName);
PLATFORM_API BOOL WINAPI MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags);
// The last-error value belongs to the calling thread, so it must be read on the thread whose call
// failed.
PLATFORM_API DWORD WINAPI GetLastError(void);
PLATFORM_API void WINAPI SetLastError(DWORD dwErrCode);

// ---------------------------------------------------------------- code pages
#define CP_ACP 0
#define CP_OEMCP 1
#define CP_THREAD_ACP 3
#define CP_UTF8 65001
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_ERR_INVALID_CHARS 0x00000080

// Wide counts are in wchar_t units, four bytes here: a character outside the Basic Multilingual
// Plane takes one WCHAR where UTF-16 takes two, so buffer sizes computed for Windows are large
// enough here.
PLATFORM_API int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                                            LPWSTR lpWideCharStr, int cchWideChar);
PLATFORM_API int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                                            LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                                            LPBOOL lpUsedDefaultChar);

// ---------------------------------------------------------------------- COM
enum COINIT {
    // COINIT_MULTITHREADED is 0, so a multithreaded apartment is chosen by leaving the
    // apartment-threaded bit clear.
    COINIT_APARTMENTTHREADED = 0x2,
    COINIT_MULTITHREADED = 0x0,
    COINIT_DISABLE_OLE1DDE = 0x4,
    COINIT_SPEED_OVER_MEMORY = 0x8
};

enum CLSCTX {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_REMOTE_SERVER = 0x10
};
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

enum REGCLS {
    REGCLS_SINGLEUSE = 0,
    REGCLS_MULTIPLEUSE = 1,
    REGCLS_MULTI_SEPARATE = 2,
    REGCLS_SUSPENDED = 4,
    REGCLS_SURROGATE = 8
};

// Each successful CoInitialize or CoInitializeEx on a thread is balanced by one CoUninitialize on
// that thread; PlatformApartmentDepth counts the initialisations still held.
PLATFORM_API HRESULT STDAPICALLTYPE CoInitialize(LPVOID pvReserved);
PLATFORM_API HRESULT STDAPICALLTYPE CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
PLATFORM_API void STDAPICALLTYPE CoUninitialize(void);
PLATFORM_API HRESULT STDAPICALLTYPE CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext,
                                                     REFIID riid, LPVOID* ppv);
// The cookie written to lpdwRegister is what CoRevokeClassObject takes to remove the class from
// the process-wide table.
PLATFORM_API HRESULT STDAPICALLTYPE CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD dwClsContext,
                                                          DWORD flags, LPDWORD lpdwRegister);
PLATFORM_API HRESULT STDAPICALLTYPE CoRevokeClassObject(DWORD dwRegister);
PLATFORM_API HRESULT STDAPICALLTYPE OleRun(LPUNKNOWN pUnknown);
PLATFORM_API HRESULT STDAPICALLTYPE SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo);
PLATFORM_API HRESULT STDAPICALLTYPE GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo);
PLATFORM_API HRESULT STDAPICALLTYPE CreateErrorInfo(ICreateErrorInfo** pperrinfo);

// --------------------------------------------------------- BSTR and VARIANT
PLATFORM_API BSTR STDAPICALLTYPE SysAllocString(const OLECHAR* psz);
// A null strIn allocates ui zero characters for the caller to fill in, as toBstr does.
PLATFORM_API BSTR STDAPICALLTYPE SysAllocStringLen(const OLECHAR* strIn, UINT ui);
PLATFORM_API void STDAPICALLTYPE SysFreeString(BSTR bstrString);
PLATFORM_API UINT STDAPICALLTYPE SysStringLen(BSTR pbstr);

// Only sets VT_EMPTY and zeroes the reserved words; it releases nothing, so it belongs on fresh
// variants, and one holding a BSTR or interface needs VariantClear.
PLATFORM_API void STDAPICALLTYPE VariantInit(VARIANTARG* pvarg);
PLATFORM_API HRESULT STDAPICALLTYPE VariantClear(VARIANTARG* pvarg);
PLATFORM_API HRESULT STDAPICALLTYPE VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc);
// Converts only to VT_BSTR or to the source's own type; the result is built apart from pvargDest,
// so both pointers may name the same variant.
PLATFORM_API HRESULT STDAPICALLTYPE VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc,
                                                      USHORT wFlags, VARTYPE vt);

#endif // PLATFORM_WINDOWS_H
