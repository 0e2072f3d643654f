// The component's exported entry points; see dicomkit/registration.h.
#include "dicomkit/registration.h"

#include "class_factory.h"
#include "module_lifetime.h"
#include "toolkit/interfaces.h"

#include <mutex>

namespace {

// Guards `registered` and both cookies, so that concurrent Register and Revoke calls never
// interleave their steps.
std::mutex registrationLock;
DWORD tagDictionaryCookie = 0;
DWORD fileObjectCookie = 0;
bool registered = false;

} // namespace

DICOMKIT_API HRESULT RegisterToolkitClasses(void)
{
    std::lock_guard<std::mutex> guard(registrationLock);
    // While registered, a second call registers nothing and returns S_FALSE, so each class object
    // is registered at most once.
    if (registered)
        return S_FALSE;
    HRESULT hr = CoRegisterClassObject(toolkit::CLSID_TagDictionary, dicomkit::tagDictionaryClassObject(),
                                       CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &tagDictionaryCookie);
    if (FAILED(hr))
        return hr;
    hr = CoRegisterClassObject(toolkit::CLSID_DicomFileObject, dicomkit::fileObjectClassObject(),
                               CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &fileObjectCookie);
    // When the second registration fails, the first is revoked and `registered` stays false, so no
    // class is left half-registered and a later call can try both again.
    if (FAILED(hr)) {
        CoRevokeClassObject(tagDictionaryCookie);
        return hr;
    }
    registered = true;
    return S_OK;
}

DICOMKIT_API HRESULT RevokeToolkitClasses(void)
{
    std::lock_guard<std::mutex> guard(registrationLock);
    if (!registered)
        return S_FALSE;
    // Cleared before revoking, so even when a revocation fails the classes count as revoked and a
    // later RegisterToolkitClasses registers them afresh.
    registered = false;
    const HRESULT first = CoRevokeClassObject(tagDictionaryCookie);
    const HRESULT second = CoRevokeClassObject(fileObjectCookie);
    // The first failure wins: when both revocations fail, the tag dictionary's error is the one
    // returned.
    return FAILED(first) ? first : FAILED(second) ? second : S_OK;
}

DICOMKIT_API HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // Null for a CLSID this module does not serve, which becomes CLASS_E_CLASSNOTAVAILABLE with
    // *ppv already null.
    IClassFactory* factory = dicomkit::classObjectFor(rclsid);
    if (!factory)
        return CLASS_E_CLASSNOTAVAILABLE;
    return factory->QueryInterface(riid, ppv);
}

DICOMKIT_API HRESULT DllCanUnloadNow(void) { return dicomkit::moduleIdle() ? S_OK : S_FALSE; }
