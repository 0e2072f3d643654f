// Class objects of the component; see class_factory.h.
#include "class_factory.h"

#include "file_object.h"
#include "module_lifetime.h"
#include "tag_dictionary.h"
#include "toolkit/com_ptr.h"
#include "toolkit/interfaces.h"

#include <atomic>
#include <new>

namespace dicomkit {

namespace {

// Each instance is a class object for one class. Both instances are static and live as long as the
// library, so AddRef and Release only move the count and never free anything.
template <class Object>
class ClassFactory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        // The class derives only from IClassFactory, so IUnknown and IClassFactory are answered
        // with the same pointer.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *object = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

    ULONG STDMETHODCALLTYPE AddRef() override { return references_.fetch_add(1) + 1; }
    ULONG STDMETHODCALLTYPE Release() override { return references_.fetch_sub(1) - 1; }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        // The new object's first reference is released once the caller's
        // own, from QueryInterface, is handed out.
        const auto created = toolkit::ComPtr<Object>::adopt(new (std::nothrow) Object());
        if (!created)
            return E_OUTOFMEMORY;
        // Trace: the new object starts at count 1, owned by `created`. A successful QueryInterface
        // raises it to 2, and `created` going out of scope drops it back to 1, which is the
        // caller's reference. If the object lacks `riid`, QueryInterface answers E_NOINTERFACE and
        // that same release takes the count to 0, deleting the object.
        return created->QueryInterface(riid, object);
    }

    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override
    {
        // Each lock or unlock moves the module-wide lock count that DllCanUnloadNow consults; the
        // call itself cannot fail.
        if (lock)
            serverLocked();
        else
            serverUnlocked();
        return S_OK;
    }

private:
    std::atomic<ULONG> references_{1};
};

ClassFactory<TagDictionary> tagDictionaryFactory;
ClassFactory<FileObject> fileObjectFactory;

} // namespace

IClassFactory* tagDictionaryClassObject() { return &tagDictionaryFactory; }
IClassFactory* fileObjectClassObject() { return &fileObjectFactory; }

// Answers the same static objects as the two accessors above, compared by CLSID; any other CLSID
// gives nullptr.
IClassFactory* classObjectFor(REFCLSID clsid)
{
    if (IsEqualCLSID(clsid, toolkit::CLSID_TagDictionary))
        return &tagDictionaryFactory;
    if (IsEqualCLSID(clsid, toolkit::CLSID_DicomFileObject))
        return &fileObjectFactory;
    return nullptr;
}

} // namespace dicomkit
