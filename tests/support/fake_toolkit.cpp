/*
 * Fake COM classes of the toolkit, a tag dictionary and a DICOM file object, are served to the
 * module through class factories that FakeToolkit registers. A factory reads the toolkit's
 * creation results and behaviour structs when it is called, creates a fake, and the fake answers
 * from those structs while recording steps, loaded paths, found tags and keywords back into them.
 * Errors are reported the way COM components do, by setting the thread's error info. Every fake
 * built on Counted is counted in one live-object census, so a test can see whether the module
 * released what it got.
 */
#include "fake_toolkit.h"

#include <mutex>
#include <stdexcept>

namespace fakes {

namespace {

// Number of Counted fakes alive, raised in Counted's constructor and lowered in its destructor;
// liveFakeObjects() reads it.
std::atomic<long> liveObjects{0};
// Guards the behaviours' call records when several threads use the fakes.
std::mutex recordsMutex;

// Reference counting and the object census shared by every fake.
class Counted {
public:
    Counted() { ++liveObjects; }
    virtual ~Counted() { --liveObjects; }

protected:
    ULONG addRef() { return ++references_; }
    // Drops one reference and deletes the object when none is left; the virtual destructor makes
    // delete this reach the most derived fake. The count after the decrement is returned, as COM's
    // Release does.
    ULONG release()
    {
        const ULONG left = --references_;
        if (left == 0)
            delete this;
        return left;
    }

private:
    // Starts at 1: the creator owns the first reference and must Release it after handing out the
    // caller's.
    std::atomic<ULONG> references_{1};
};

// Forwards IUnknown's counting to Counted, so each fake keeps one count whichever of its
// interfaces it is reached through.
#define FAKE_IUNKNOWN                                                                                   \
    ULONG STDMETHODCALLTYPE AddRef() override { return addRef(); }                                      \
    ULONG STDMETHODCALLTYPE Release() override { return release(); }

// Every IDispatch method answers E_NOTIMPL; the fakes offer no late-bound calls.
#define FAKE_IDISPATCH                                                                                  \
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }                    \
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }       \
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override            \
    {                                                                                                   \
        return E_NOTIMPL;                                                                               \
    }                                                                                                   \
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,     \
                                     UINT*) override                                                    \
    {                                                                                                   \
        return E_NOTIMPL;                                                                               \
    }

// Fills one reserved table entry with a method answering E_NOTIMPL, so the real operations keep
// the entries the toolkit's declaration gives them.
#define FAKE_RESERVED(n)                                                                                \
    HRESULT STDMETHODCALLTYPE Reserved##n() override { return E_NOTIMPL; }

class FakeElement final : public toolkit::IDicomElement, public ISupportErrorInfo, private Counted {
public:
    explicit FakeElement(const FakeAttribute& attribute) : attribute_(attribute) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        // ISupportErrorInfo is offered only when the attribute asks for it, so a test can make
        // error info unreachable from the element.
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == toolkit::IID_IDicomElement) {
            *object = static_cast<toolkit::IDicomElement*>(this);
        } else if (iid == IID_ISupportErrorInfo && attribute_.supportsErrorInfo) {
            *object = static_cast<ISupportErrorInfo*>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        // A successful query hands out a new reference that the caller must release.
        AddRef();
        return S_OK;
    }
    FAKE_IUNKNOWN
    FAKE_IDISPATCH
    FAKE_RESERVED(07)
    FAKE_RESERVED(08)
    FAKE_RESERVED(09)
    FAKE_RESERVED(10)
    FAKE_RESERVED(12)

    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override
    {
        // Only errors of IDicomElement itself are said to carry error info.
        return iid == toolkit::IID_IDicomElement ? S_OK : S_FALSE;
    }

    HRESULT STDMETHODCALLTYPE GetValueLength(ULONG* length) override
    {
        if (FAILED(attribute_.lengthResult))
            return failure(attribute_.lengthResult);
        *length = attribute_.length;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetValue(VARIANT* value) override
    {
        if (FAILED(attribute_.valueResult))
            return failure(attribute_.valueResult);
        // Without a filler the VARIANT is left as the caller passed it, yet S_OK is answered.
        if (attribute_.value)
            attribute_.value(value);
        return S_OK;
    }

private:
    // Sets the thread's error info only when a description is given, then returns the failing code
    // unchanged.
    HRESULT failure(HRESULT code) const
    {
        if (!attribute_.failureDescription.empty())
            reportError(attribute_.failureDescription);
        return code;
    }

    // A copy of the behaviour: later changes to the toolkit's attributes do not reach an element
    // already handed out.
    const FakeAttribute attribute_;
};

// Appends under the records lock, since factories and runs may record from several threads.
void recordStep(ActivationBehaviour& activation, const char* step)
{
    const std::lock_guard<std::mutex> lock(recordsMutex);
    activation.steps.emplace_back(step);
}

// A fake that reports errors for its own interface `Interface` (id `OwnIid`)
// through ISupportErrorInfo, as the component's objects do, and is runnable
// through IRunnableObject; it records the steps of its activation.
template <typename Interface, const IID* OwnIid>
class ReportingFake : public Interface, public ISupportErrorInfo, public IRunnableObject, protected Counted {
public:
    explicit ReportingFake(ActivationBehaviour& activation) : activation_(activation) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        // Queries for the own interface and IRunnableObject are recorded even when refused, so a
        // test sees the order in which the fake was activated.
        if (iid == *OwnIid)
            recordStep(activation_, "query own interface");
        if (iid == IID_IRunnableObject)
            recordStep(activation_, "query IRunnableObject");
        // The own interface is given only when offersOwnInterface is set; otherwise that query
        // gets E_NOINTERFACE while IUnknown still succeeds.
        if (iid == IID_IUnknown || iid == IID_IDispatch || (iid == *OwnIid && activation_.offersOwnInterface)) {
            *object = static_cast<Interface*>(this);
        } else if (iid == IID_ISupportErrorInfo) {
            *object = static_cast<ISupportErrorInfo*>(this);
        } else if (iid == IID_IRunnableObject) {
            *object = static_cast<IRunnableObject*>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    FAKE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override
    {
        return iid == *OwnIid ? S_OK : S_FALSE;
    }

    HRESULT STDMETHODCALLTYPE GetRunningClass(LPCLSID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Run(LPBINDCTX) override
    {
        recordStep(activation_, "run");
        // Records the step and answers whatever runResult the test set; IsRunning below always
        // answers TRUE.
        return activation_.runResult;
    }
    BOOL STDMETHODCALLTYPE IsRunning() override { return TRUE; }
    HRESULT STDMETHODCALLTYPE LockRunning(BOOL, BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetContainedObject(BOOL) override { return S_OK; }

private:
    ActivationBehaviour& activation_;
};

class FakeFileObject final : public ReportingFake<toolkit::IDicomFileObject, &toolkit::IID_IDicomFileObject> {
public:
    explicit FakeFileObject(FileBehaviour& behaviour) : ReportingFake(behaviour.activation), behaviour_(behaviour) {}

    FAKE_IDISPATCH
    FAKE_RESERVED(07)
    FAKE_RESERVED(08)
    FAKE_RESERVED(09)
    FAKE_RESERVED(10)
    FAKE_RESERVED(11)
    FAKE_RESERVED(13)
    FAKE_RESERVED(14)
    FAKE_RESERVED(15)
    FAKE_RESERVED(16)
    FAKE_RESERVED(17)
    FAKE_RESERVED(18)
    FAKE_RESERVED(19)
    FAKE_RESERVED(20)
    FAKE_RESERVED(21)
    FAKE_RESERVED(22)
    FAKE_RESERVED(23)
    FAKE_RESERVED(24)
    FAKE_RESERVED(25)
    FAKE_RESERVED(26)
    FAKE_RESERVED(27)
    FAKE_RESERVED(28)
    FAKE_RESERVED(29)
    FAKE_RESERVED(30)
    FAKE_RESERVED(31)
    FAKE_RESERVED(32)
    FAKE_RESERVED(33)
    FAKE_RESERVED(34)
    FAKE_RESERVED(35)
    FAKE_RESERVED(36)
    FAKE_RESERVED(37)
    FAKE_RESERVED(38)
    FAKE_RESERVED(39)
    FAKE_RESERVED(40)

    HRESULT STDMETHODCALLTYPE LoadFile(BSTR path) override
    {
        {
            const std::lock_guard<std::mutex> lock(recordsMutex);
            // The BSTR's length, not a terminator, bounds the copy, so embedded NULs are kept; a
            // null path is recorded as empty.
            behaviour_.loadedPaths.emplace_back(path ? std::wstring(path, SysStringLen(path)) : std::wstring());
        }
        if (FAILED(behaviour_.loadResult)) {
            if (!behaviour_.loadDescription.empty())
                reportError(behaviour_.loadDescription);
            return behaviour_.loadResult;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE FindElement(LONG tag, toolkit::IDicomElement** element) override
    {
        {
            const std::lock_guard<std::mutex> lock(recordsMutex);
            behaviour_.findCalls.push_back(tag);
        }
        // A tag without an attribute answers S_OK and leaves *element as the caller set it.
        const auto found = behaviour_.attributes.find(tag);
        if (found == behaviour_.attributes.end())
            return S_OK;
        if (FAILED(found->second.findResult))
            return found->second.findResult;
        *element = new FakeElement(found->second);
        return S_OK;
    }

private:
    FileBehaviour& behaviour_;
};

class FakeDictionary final : public ReportingFake<toolkit::ITagDictionary, &toolkit::IID_ITagDictionary> {
public:
    explicit FakeDictionary(DictionaryBehaviour& behaviour)
        : ReportingFake(behaviour.activation), behaviour_(behaviour)
    {
    }

    FAKE_IDISPATCH

    HRESULT STDMETHODCALLTYPE TagFromKeyword(BSTR keyword, LONG* tag) override
    {
        // Four bytes per UTF-16 unit is more than UTF-8 needs. The result is cut to the bytes
        // written: SOPInstanceUID has 14 units, a 56-byte buffer, resized to 14; a null or empty
        // keyword becomes the empty word.
        std::string word(4 * SysStringLen(keyword), '\0');
        word.resize(keyword && SysStringLen(keyword) > 0
                        ? WideCharToMultiByte(CP_UTF8, 0, keyword, static_cast<int>(SysStringLen(keyword)),
                                              word.data(), static_cast<int>(word.size()), nullptr, nullptr)
                        : 0);
        behaviour_.lookups.push_back(word);
        // failAtLookup counts from 1 over every lookup so far: 2 fails the second call, after it
        // was recorded, with the test's description and code.
        if (behaviour_.failAtLookup == static_cast<int>(behaviour_.lookups.size())) {
            reportError(behaviour_.failureDescription);
            return behaviour_.failure;
        }
        const auto found = behaviour_.tags.find(word);
        *tag = found == behaviour_.tags.end() ? 0 : found->second;
        return S_OK;
    }

private:
    DictionaryBehaviour& behaviour_;
};

// Error info whose description is the whole text, embedded NULs included:
// the system's own error info takes its description as a terminated text and
// cannot hold one. Not counted among the fake objects: like any error info it
// may wait on the thread after the test.
class WholeDescriptionErrorInfo final : public IErrorInfo {
public:
    explicit WholeDescriptionErrorInfo(std::wstring description) : description_(std::move(description)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IUnknown || iid == IID_IErrorInfo) {
            *object = static_cast<IErrorInfo*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --references_;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) override
    {
        *guid = GUID_NULL;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSource(BSTR* source) override
    {
        *source = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDescription(BSTR* description) override
    {
        *description = SysAllocStringLen(description_.data(), static_cast<UINT>(description_.size()));
        return *description ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* helpFile) override
    {
        *helpFile = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* context) override
    {
        *context = 0;
        return S_OK;
    }

private:
    const std::wstring description_;
    // Kept here rather than in Counted, so this object never enters the live-object census; it
    // starts at 1 for the creator.
    std::atomic<ULONG> references_{1};
};

} // namespace

// Creates either the dictionary or the file fake, chosen at construction; registerFactories
// registers one factory per class.
class FakeFactory final : public IClassFactory, private Counted {
public:
    FakeFactory(FakeToolkit& toolkit, bool dictionary) : toolkit_(toolkit), dictionary_(dictionary) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    FAKE_IUNKNOWN

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override
    {
        *object = nullptr;
        // Aggregation is refused before anything is recorded or counted.
        if (outer)
            return CLASS_E_NOAGGREGATION;
        ActivationBehaviour& activation = dictionary_ ? toolkit_.dictionary.activation : toolkit_.file.activation;
        // The step is recorded before the creation result is checked, so a failed creation still
        // shows in the steps.
        recordStep(activation, iid == IID_IUnknown ? "create for IUnknown" : "create for another interface");
        const HRESULT creation = dictionary_ ? toolkit_.dictionaryCreation : toolkit_.fileCreation;
        // A failing creation result is answered without building an object or raising the created
        // counts.
        if (FAILED(creation))
            return creation;
        IUnknown* created;
        if (dictionary_) {
            created = static_cast<toolkit::ITagDictionary*>(new FakeDictionary(toolkit_.dictionary));
            ++toolkit_.dictionariesCreated_;
        } else {
            created = static_cast<toolkit::IDicomFileObject*>(new FakeFileObject(toolkit_.file));
            ++toolkit_.filesCreated_;
        }
        // The object starts with one reference; a successful query adds the caller's and the
        // Release drops the factory's, so the caller holds the only one, while on a refused
        // interface the object is destroyed here.
        const HRESULT result = created->QueryInterface(iid, object);
        created->Release();
        return result;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    FakeToolkit& toolkit_;
    const bool dictionary_;
};

long liveFakeObjects() { return liveObjects; }

// Text with an embedded NUL goes through WholeDescriptionErrorInfo, other text through the
// system's error info. SetErrorInfo keeps its own reference, so the local one is released; failing
// to create the system object throws.
void reportError(const std::wstring& description)
{
    if (description.find(L'\0') != std::wstring::npos) {
        IErrorInfo* info = new WholeDescriptionErrorInfo(description);
        SetErrorInfo(0, info);
        info->Release();
        return;
    }
    ICreateErrorInfo* creator = nullptr;
    if (FAILED(CreateErrorInfo(&creator)))
        throw std::runtime_error("CreateErrorInfo failed");
    creator->SetDescription(const_cast<LPOLESTR>(description.c_str()));
    IErrorInfo* info = nullptr;
    creator->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info));
    SetErrorInfo(0, info);
    info->Release();
    creator->Release();
}

FakeAttribute textAttribute(const std::wstring& text)
{
    return textAttribute(text, static_cast<ULONG>(text.size()));
}

// The length answered by GetValueLength may differ from the text's; the one-argument form passes
// text.size().
FakeAttribute textAttribute(const std::wstring& text, ULONG length)
{
    FakeAttribute attribute;
    attribute.length = length;
    // The text is captured by value, and each GetValue allocates a fresh BSTR that the caller's
    // VARIANT then owns.
    attribute.value = [text](VARIANT* value) {
        value->vt = VT_BSTR;
        value->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    };
    return attribute;
}

FakeAttribute variantAttribute(std::function<void(VARIANT*)> fill, ULONG length)
{
    FakeAttribute attribute;
    attribute.length = length;
    attribute.value = std::move(fill);
    return attribute;
}

FakeToolkit::FakeToolkit() { registerClasses(); }

FakeToolkit::~FakeToolkit() { revokeClasses(); }

// Revokes any earlier registration first, so calling this again after changing the registration
// flags leaves at most one registration per class.
void FakeToolkit::registerClasses()
{
    revokeClasses();
    registerFactories(cookies_);
}

void FakeToolkit::revokeClasses()
{
    for (DWORD cookie : cookies_)
        CoRevokeClassObject(cookie);
    cookies_.clear();
}

void FakeToolkit::registerFactories(std::vector<DWORD>& cookies)
{
    const auto registerOne = [&](REFCLSID clsid, bool dictionary) {
        auto* factory = new FakeFactory(*this, dictionary);
        DWORD cookie = 0;
        // CoRegisterClassObject keeps its own reference to the factory, so the creating reference
        // is released right after; a failed registration throws after that release, leaving
        // earlier cookies recorded.
        const HRESULT result = CoRegisterClassObject(clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                                     &cookie);
        factory->Release();
        if (FAILED(result))
            throw std::runtime_error("CoRegisterClassObject failed");
        cookies.push_back(cookie);
    };
    // Each class is registered only when its flag is set, so a test can leave one class absent.
    if (registerDictionary)
        registerOne(toolkit::CLSID_TagDictionary, true);
    if (registerFile)
        registerOne(toolkit::CLSID_DicomFileObject, false);
}

// Registers the same factories again from the current thread into its own cookies, which its
// destructor revokes; the toolkit's cookies are untouched.
ApartmentRegistration::ApartmentRegistration(FakeToolkit& toolkit) { toolkit.registerFactories(cookies_); }

ApartmentRegistration::~ApartmentRegistration()
{
    for (DWORD cookie : cookies_)
        CoRevokeClassObject(cookie);
}

} // namespace fakes
