// Apartments, the class table, CoCreateInstance and error info of the
// platform's COM runtime. Class objects are counting test doubles registered
// with CoRegisterClassObject, so every test can check that references end
// balanced.
#include <windows.h>
#include <platform/testing.h>

#include "com_apartment.h"
#include "counted_object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

namespace {

// Drives the COM runtime's apartment depth, its process-wide class table, CoCreateInstance, OleRun
// and per-thread error info through their Windows entry points, checking each HRESULT and
// reference count. TestFactory and CountedRunnable are counting doubles whose QueryInterface adds
// a reference, so each test can require that counts end back at 1 once registrations are revoked
// and returned pointers released. Tests that enter apartments by hand must leave the thread at
// depth 0, because later tests assert that before they start. makeErrorInfo builds the objects
// that the SetErrorInfo and GetErrorInfo tests pass around.
const CLSID kTestClass = {0x6B1D6A10, 0x2F3C, 0x4E51, {0x9A, 0x1E, 0x35, 0x0C, 0x7F, 0x42, 0x11, 0x01}};

// A class factory that makes `product` (handing out references to it), or
// answers `answer` when that is a failure.
class TestFactory final : public Counted<IClassFactory> {
public:
    // With the default S_OK, CreateInstance goes on to the product; any failing HRESULT is
    // returned before the outer or interface checks are reached.
    explicit TestFactory(HRESULT answer = S_OK) : answer_(answer) {}

    // Answers only IUnknown and IClassFactory, and clears *ppv otherwise. Each success adds one
    // reference, which the registration tests count: 2 while registered, 1 after revoke.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid != IID_IUnknown && riid != IID_IClassFactory) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    // The checks run in a fixed order. A failing answer_ wins over everything, then a non-null
    // outer gives CLASS_E_NOAGGREGATION, then the product's own QueryInterface decides, so an
    // unknown riid comes back as E_NOINTERFACE. *ppv is cleared first so that every failure leaves
    // the caller's pointer null.
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        *ppv = nullptr;
        if (FAILED(answer_))
            return answer_;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        return product.QueryInterface(riid, ppv);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

    // Public so tests can compare the created pointer with &product and read its count. Each
    // successful CreateInstance adds one reference, so the count is 2 until the caller releases.
    CountedUnknown product;

private:
    HRESULT answer_;
};

// Formats a GUID as upper-case hex without braces so identifiers compare as text. The 36
// characters (8+4+4+4+12 digits and four dashes) plus the terminator fit in 40.
std::string toString(const GUID& g)
{
    char text[40];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// ------------------------------------------------------------- apartments
TEST(Apartments, SecondInitialisationNestsInTheSameModeAndIsRefusedInTheOther)
{
    struct Row {
        const char* name;
        DWORD first;
        DWORD second;
        HRESULT secondResult;
        ULONG depthAfterSecond;
    };
    // A second init on the same thread nests (S_FALSE, depth 2) when its threading mode matches.
    // When the mode differs it is refused with RPC_E_CHANGED_MODE and adds no depth.
    // COINIT_DISABLE_OLE1DDE is not a mode, so the last row still nests.
    const Row rows[] = {
        {"sta then sta", COINIT_APARTMENTTHREADED, COINIT_APARTMENTTHREADED, S_FALSE, 2},
        {"mta then mta", COINIT_MULTITHREADED, COINIT_MULTITHREADED, S_FALSE, 2},
        {"sta then mta", COINIT_APARTMENTTHREADED, COINIT_MULTITHREADED, RPC_E_CHANGED_MODE, 1},
        {"mta then sta", COINIT_MULTITHREADED, COINIT_APARTMENTTHREADED, RPC_E_CHANGED_MODE, 1},
        {"extra flags do not change the mode", COINIT_APARTMENTTHREADED,
         COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE, S_FALSE, 2},
    };
    for (const Row& row : rows) {
        // ASSERT rather than EXPECT: a row that left the thread inside an apartment would make
        // every later row start at the wrong depth.
        ASSERT_EQ(PlatformApartmentDepth(), 0u) << row.name;
        EXPECT_EQ(CoInitializeEx(nullptr, row.first), S_OK) << row.name;
        EXPECT_EQ(CoInitializeEx(nullptr, row.second), row.secondResult) << row.name;
        EXPECT_EQ(PlatformApartmentDepth(), row.depthAfterSecond) << row.name;
        // Uninitialises once per level actually entered: twice for a nesting row, once for a
        // refused one. This returns the thread to depth 0.
        for (ULONG i = 0; i < row.depthAfterSecond; ++i)
            CoUninitialize();
        EXPECT_EQ(PlatformApartmentDepth(), 0u) << row.name;
    }
}

TEST(Apartments, CoInitializeEntersASingleThreadedApartment)
{
    // Plain CoInitialize counts as apartment-threaded. A later multithreaded request is refused
    // and an apartment-threaded one nests, leaving depth 2, hence the two CoUninitialize calls.
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(PlatformApartmentDepth(), 0u);
}

TEST(Apartments, UninitialiseOutsideAnApartmentDoesNothing)
{
    // An unmatched CoUninitialize at depth 0 must leave the depth at 0 without wrapping, so the
    // next init still answers S_OK as a first entry.
    CoUninitialize();
    EXPECT_EQ(PlatformApartmentDepth(), 0u);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
    EXPECT_EQ(PlatformApartmentDepth(), 0u);
}

TEST(Apartments, EachThreadHasItsOwnApartment)
{
    // Keeps the main thread in a single-threaded apartment for the whole test. If apartments were
    // shared, the other thread's multithreaded init would be refused.
    ComApartment sta(COINIT_APARTMENTTHREADED);
    ASSERT_EQ(sta.result(), S_OK);
    // Seeded with values the thread must overwrite, so a thread that never ran fails the checks
    // below.
    HRESULT otherFirst = E_FAIL;
    ULONG otherDepthBefore = 99;
    std::thread other([&] {
        otherDepthBefore = PlatformApartmentDepth();
        otherFirst = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        CoUninitialize();
    });
    other.join();
    EXPECT_EQ(otherDepthBefore, 0u);
    EXPECT_EQ(otherFirst, S_OK);
    // The other thread's init and uninit leave this thread's depth untouched at 1.
    EXPECT_EQ(PlatformApartmentDepth(), 1u);
}

// ------------------------------------------------------------ class table
TEST(ClassTable, CallsOutsideAnApartmentAreRefused)
{
    // The expected CO_E_NOTINITIALIZED answers only come if nothing before this test left the
    // thread in an apartment.
    ASSERT_EQ(PlatformApartmentDepth(), 0u);
    TestFactory factory;
    // Seeded non-zero so the test can see the refused registration clear the cookie.
    DWORD cookie = 123;
    EXPECT_EQ(CoRegisterClassObject(kTestClass, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(cookie, 0u);
    // Seeded non-null so the check below proves a refused creation clears the out pointer.
    void* object = &factory;
    EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(CoRevokeClassObject(1), CO_E_NOTINITIALIZED);
    // A refused registration takes no reference, so the factory keeps only its own.
    EXPECT_EQ(factory.references(), 1u);
}

TEST(ClassTable, RegisteredFactoryCreatesUntilRevoked)
{
    ComApartment apartment;
    TestFactory factory;
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(kTestClass, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    // The registration holds one reference of its own, on top of the one the factory starts with.
    EXPECT_EQ(factory.references(), 2u);

    IUnknown* object = nullptr;
    // CLSCTX_ALL still finds a factory registered as CLSCTX_INPROC_SERVER.
    ASSERT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&object)),
              S_OK);
    EXPECT_EQ(object, static_cast<IUnknown*>(&factory.product));
    EXPECT_EQ(factory.product.references(), 2u);
    object->Release();
    // Any reference taken on the factory during creation is given back, leaving only the table's,
    // so the count stays at 2.
    EXPECT_EQ(factory.references(), 2u);

    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    // Revoking gives back the table's reference, and a cookie can be revoked only once.
    EXPECT_EQ(factory.references(), 1u);
    EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
    // Seeded with a live pointer so the check below proves a failed lookup clears it rather than
    // leaving it alone.
    object = &factory.product;
    EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&object)),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
    // The lookup found no class, so nothing was created and the product keeps only its own
    // reference.
    EXPECT_EQ(factory.product.references(), 1u);
}

TEST(ClassTable, CreationFailuresReachTheCallerUnchanged)
{
    struct Row {
        const char* name;
        HRESULT factoryAnswer;
        const IID* iid;
        IUnknown* outer;
        HRESULT expected;
    };
    // Lives outside the loop so its count can be checked after all rows: refusing aggregation must
    // not keep a reference to the outer object.
    CountedUnknown outer;
    // An identifier that neither TestFactory nor the product answers, so the product's
    // QueryInterface fails with E_NOINTERFACE.
    const IID otherIid = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    const Row rows[] = {
        {"factory answers E_NOINTERFACE", E_NOINTERFACE, &IID_IUnknown, nullptr, E_NOINTERFACE},
        {"factory answers E_OUTOFMEMORY", E_OUTOFMEMORY, &IID_IUnknown, nullptr, E_OUTOFMEMORY},
        {"product lacks the interface", S_OK, &otherIid, nullptr, E_NOINTERFACE},
        {"factory refuses aggregation", S_OK, &IID_IUnknown, &outer, CLASS_E_NOAGGREGATION},
    };
    ComApartment apartment;
    for (const Row& row : rows) {
        // A fresh factory for each row, so each row's counts start at 1 and its failure comes only
        // from row.factoryAnswer, row.iid or row.outer.
        TestFactory factory(row.factoryAnswer);
        DWORD cookie = 0;
        ASSERT_EQ(CoRegisterClassObject(kTestClass, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
                  S_OK)
            << row.name;
        void* object = &factory;
        EXPECT_EQ(CoCreateInstance(kTestClass, row.outer, CLSCTX_INPROC_SERVER, *row.iid, &object), row.expected)
            << row.name;
        EXPECT_EQ(object, nullptr) << row.name;
        EXPECT_EQ(CoRevokeClassObject(cookie), S_OK) << row.name;
        // After revoke, neither the factory nor its product may keep a reference from the failed
        // creation.
        EXPECT_EQ(factory.references(), 1u) << row.name;
        EXPECT_EQ(factory.product.references(), 1u) << row.name;
    }
    EXPECT_EQ(outer.references(), 1u);
}

TEST(ClassTable, ClassObjectWithoutAFactoryInterfaceGivesNoInterface)
{
    ComApartment apartment;
    // Registration accepts a bare IUnknown. The missing IClassFactory only shows when
    // CoCreateInstance asks the class object for it, giving E_NOINTERFACE.
    CountedUnknown notAFactory;
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(kTestClass, &notAFactory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), E_NOINTERFACE);
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    EXPECT_EQ(notAFactory.references(), 1u);
}

TEST(ClassTable, NewestRegistrationWinsAndRevokingItUncoversTheOlder)
{
    ComApartment apartment;
    TestFactory older;
    TestFactory newer;
    DWORD olderCookie = 0;
    DWORD newerCookie = 0;
    ASSERT_EQ(CoRegisterClassObject(kTestClass, &older, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &olderCookie),
              S_OK);
    ASSERT_EQ(CoRegisterClassObject(kTestClass, &newer, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &newerCookie),
              S_OK);
    // Each registration gets its own cookie even for the same CLSID, so one can be revoked while
    // the other stays.
    EXPECT_NE(olderCookie, newerCookie);

    IUnknown* object = nullptr;
    ASSERT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&object)),
              S_OK);
    // The most recent registration answers lookups.
    EXPECT_EQ(object, static_cast<IUnknown*>(&newer.product));
    object->Release();

    ASSERT_EQ(CoRevokeClassObject(newerCookie), S_OK);
    ASSERT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&object)),
              S_OK);
    // With the newer registration revoked, the older one is found again instead of the class
    // becoming unregistered.
    EXPECT_EQ(object, static_cast<IUnknown*>(&older.product));
    object->Release();
    ASSERT_EQ(CoRevokeClassObject(olderCookie), S_OK);
    // Both counts are back to 1: every reference taken by a registration or a lookup was given
    // back.
    EXPECT_EQ(older.references(), 1u);
    EXPECT_EQ(newer.references(), 1u);
}

TEST(ClassTable, IsSharedByAllThreadsOfTheProcess)
{
    ComApartment apartment;
    TestFactory factory;
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(kTestClass, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    HRESULT created = E_FAIL;
    // The other thread joins its own multithreaded apartment, yet must find the class registered
    // from this thread's single-threaded one.
    std::thread other([&] {
        ComApartment mta(COINIT_MULTITHREADED);
        IUnknown* object = nullptr;
        created = CoCreateInstance(kTestClass, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&object));
        // Releases only on success, so the product's count below balances either way.
        if (object)
            object->Release();
    });
    other.join();
    EXPECT_EQ(created, S_OK);
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    EXPECT_EQ(factory.product.references(), 1u);
}

TEST(ClassTable, ConcurrentCreationWhileRegistrationsChangeKeepsCountsBalanced)
{
    // Three creator threads each make 300 creations of the stable class and 300 attempts on
    // churnClass. Meanwhile this thread registers and revokes churnClass in a loop.
    constexpr int kThreads = 3;
    constexpr int kCreationsPerThread = 300;
    // A second identifier, distinct from kTestClass, used only by the registration that churns.
    const CLSID churnClass = {0x6B1D6A10, 0x2F3C, 0x4E51, {0x9A, 0x1E, 0x35, 0x0C, 0x7F, 0x42, 0x11, 0x02}};
    ComApartment apartment(COINIT_MULTITHREADED);
    TestFactory stable;
    TestFactory churning;
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(kTestClass, &stable, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);

    // Atomic because every thread adds to it. Any unexpected HRESULT, from a creator or from the
    // churn loop, lands here.
    std::atomic<int> failures{0};
    // Each creator decrements this when done, and the churn loop below keeps toggling the
    // registration until all three have finished.
    std::atomic<int> running{kThreads};
    std::vector<std::thread> creators;
    for (int t = 0; t < kThreads; ++t) {
        creators.emplace_back([&] {
            ComApartment mta(COINIT_MULTITHREADED);
            for (int i = 0; i < kCreationsPerThread; ++i) {
                IUnknown* object = nullptr;
                if (CoCreateInstance(kTestClass, nullptr, CLSCTX_ALL, IID_IUnknown,
                                     reinterpret_cast<void**>(&object)) != S_OK)
                    ++failures;
                else
                    object->Release();
                // S_OK and REGDB_E_CLASSNOTREG are both allowed, depending on whether churnClass
                // is registered at that moment. Anything else means the table broke under
                // concurrency.
                const HRESULT churned =
                    CoCreateInstance(churnClass, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&object));
                if (churned == S_OK)
                    object->Release();
                else if (churned != REGDB_E_CLASSNOTREG)
                    ++failures;
            }
            --running;
        });
    }
    // Each pass registers and at once revokes, so creators see the class appear and vanish many
    // times. If registering fails, the || short-circuit skips the revoke of a zero cookie.
    while (running > 0) {
        DWORD churnCookie = 0;
        if (CoRegisterClassObject(churnClass, &churning, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &churnCookie) !=
                S_OK ||
            CoRevokeClassObject(churnCookie) != S_OK)
            ++failures;
    }
    // The loop above ends only when running reaches 0, so these joins do not wait on unfinished
    // work.
    for (std::thread& creator : creators)
        creator.join();

    EXPECT_EQ(failures, 0);
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    EXPECT_EQ(stable.references(), 1u);
    EXPECT_EQ(stable.product.references(), 1u);
    // A factory that was revoked while a creator may have been using it must still end balanced.
    EXPECT_EQ(churning.references(), 1u);
    EXPECT_EQ(churning.product.references(), 1u);
}

TEST(ClassTable, ArgumentChecks)
{
    ComApartment apartment;
    TestFactory factory;
    // A null out pointer is E_POINTER for creation, while a null cookie or null object is
    // E_INVALIDARG for registration.
    EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_ALL, IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(CoRegisterClassObject(kTestClass, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, nullptr),
              E_INVALIDARG);
    DWORD cookie = 0;
    EXPECT_EQ(CoRegisterClassObject(kTestClass, nullptr, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
              E_INVALIDARG);
    EXPECT_EQ(OleRun(nullptr), E_INVALIDARG);
    // TestFactory does not answer IRunnableObject, yet OleRun answers S_OK for it and leaves its
    // count at 1.
    EXPECT_EQ(OleRun(&factory), S_OK);
    EXPECT_EQ(factory.references(), 1u);
}

// An object that runs through IRunnableObject and answers `answer`.
class CountedRunnable final : public Counted<IRunnableObject> {
public:
    // Run returns answer; IsRunning turns true after the first Run.
    explicit CountedRunnable(HRESULT answer) : answer_(answer) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid != IID_IUnknown && riid != IID_IRunnableObject) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = static_cast<IRunnableObject*>(this);
        AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetRunningClass(LPCLSID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Run(LPBINDCTX) override
    {
        ++runs;
        return answer_;
    }
    BOOL STDMETHODCALLTYPE IsRunning() override { return runs > 0; }
    HRESULT STDMETHODCALLTYPE LockRunning(BOOL, BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetContainedObject(BOOL) override { return S_OK; }

    // Counts Run calls, so the test can check that OleRun calls Run exactly once whatever Run
    // answers.
    int runs = 0;

private:
    const HRESULT answer_;
};

TEST(ClassTable, OleRunRunsWhatIsRunnableAndAnswersItsResult)
{
    // E_NOINTERFACE is among the answers to show that a failure from Run itself is passed on
    // unchanged.
    for (const HRESULT answer : {S_OK, E_FAIL, E_NOINTERFACE}) {
        CountedRunnable runnable(answer);
        EXPECT_EQ(OleRun(&runnable), answer);
        EXPECT_EQ(runnable.runs, 1);
        // Any reference OleRun took on the object is given back, even when Run fails.
        EXPECT_EQ(runnable.references(), 1u);
    }
}

TEST(ClassTable, InterfaceIdentifiersHaveTheirWindowsValues)
{
    struct Row {
        const char* name;
        const IID& iid;
        const char* text;
    };
    // Compared as text, so a wrong identifier shows up readably in the failure message.
    const Row rows[] = {
        {"IUnknown", IID_IUnknown, "00000000-0000-0000-C000-000000000046"},
        {"IDispatch", IID_IDispatch, "00020400-0000-0000-C000-000000000046"},
        {"IClassFactory", IID_IClassFactory, "00000001-0000-0000-C000-000000000046"},
        {"ISupportErrorInfo", IID_ISupportErrorInfo, "DF0B3D60-548F-101B-8E65-08002B2BD119"},
        {"IErrorInfo", IID_IErrorInfo, "1CF2B120-547D-101B-8E65-08002B2BD119"},
        {"ICreateErrorInfo", IID_ICreateErrorInfo, "22F03340-547D-101B-8E65-08002B2BD119"},
        {"IRunnableObject", IID_IRunnableObject, "00000126-0000-0000-C000-000000000046"},
        {"GUID_NULL", GUID_NULL, "00000000-0000-0000-0000-000000000000"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(toString(row.iid), row.text) << row.name;
}

// ------------------------------------------------------------- error info
// An error info object made by CreateErrorInfo, as IErrorInfo, with the
// given description.
IErrorInfo* makeErrorInfo(const wchar_t* description)
{
    // Returns null if CreateErrorInfo fails. Otherwise the creator's reference is released before
    // returning, so the caller owns the only reference, through the IErrorInfo.
    ICreateErrorInfo* creator = nullptr;
    if (CreateErrorInfo(&creator) != S_OK)
        return nullptr;
    creator->SetDescription(const_cast<LPOLESTR>(description));
    creator->SetSource(const_cast<LPOLESTR>(L"test source"));
    IErrorInfo* info = nullptr;
    // IErrorInfo and ICreateErrorInfo are one object, as the next test checks, so releasing
    // creator leaves it alive through info.
    creator->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info));
    creator->Release();
    return info;
}

TEST(ErrorInfo, CreatedObjectAnswersCopiesOfWhatWasSet)
{
    // Every BSTR handed out by GetDescription must be freed, so the live count at the end must
    // match this one.
    const LONG bstrsBefore = PlatformLiveBstrCount();
    ICreateErrorInfo* creator = nullptr;
    ASSERT_EQ(CreateErrorInfo(&creator), S_OK);
    IErrorInfo* info = nullptr;
    ASSERT_EQ(creator->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);

    // Seeded non-null so the test sees GetDescription set null for a description that was never
    // set.
    BSTR text = reinterpret_cast<BSTR>(&text);
    EXPECT_EQ(info->GetDescription(&text), S_OK);
    EXPECT_EQ(text, nullptr) << "never set";

    EXPECT_EQ(creator->SetDescription(const_cast<LPOLESTR>(L"it failed")), S_OK);
    EXPECT_EQ(creator->SetHelpContext(42), S_OK);
    EXPECT_EQ(creator->SetGUID(IID_IDispatch), S_OK);
    ASSERT_EQ(info->GetDescription(&text), S_OK);
    EXPECT_STREQ(text, L"it failed");
    BSTR second = nullptr;
    ASSERT_EQ(info->GetDescription(&second), S_OK);
    // Two calls give two distinct BSTRs, each of which the caller must free.
    EXPECT_NE(second, text) << "each call answers a fresh copy";
    SysFreeString(text);
    SysFreeString(second);
    DWORD context = 0;
    EXPECT_EQ(info->GetHelpContext(&context), S_OK);
    EXPECT_EQ(context, 42u);
    GUID guid = GUID_NULL;
    EXPECT_EQ(info->GetGUID(&guid), S_OK);
    EXPECT_EQ(guid, IID_IDispatch);

    ICreateErrorInfo* back = nullptr;
    ASSERT_EQ(info->QueryInterface(IID_ICreateErrorInfo, reinterpret_cast<void**>(&back)), S_OK);
    // Both interfaces live on one object: querying back gives the very same creator pointer.
    EXPECT_EQ(back, creator);
    back->Release();
    // Seeded non-null to prove the refused query clears it.
    void* none = &none;
    EXPECT_EQ(info->QueryInterface(IID_IDispatch, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);

    // info and creator are two references on one object. Releasing info leaves 1, and releasing
    // creator takes the count to 0 and frees the object's strings.
    EXPECT_EQ(info->Release(), 1u);
    EXPECT_EQ(creator->Release(), 0u);
    EXPECT_EQ(PlatformLiveBstrCount(), bstrsBefore);
}

TEST(ErrorInfo, GetErrorInfoHandsTheObjectOverAndClearsTheSlot)
{
    IErrorInfo* info = makeErrorInfo(L"first");
    ASSERT_NE(info, nullptr);
    // SetErrorInfo takes its own reference, so after the caller's release the object lives on in
    // the thread's slot with a count of 1.
    ASSERT_EQ(SetErrorInfo(0, info), S_OK);
    EXPECT_EQ(info->Release(), 1u) << "the thread holds its own reference";

    IErrorInfo* taken = nullptr;
    // GetErrorInfo moves the slot's reference to the caller and empties the slot.
    ASSERT_EQ(GetErrorInfo(0, &taken), S_OK);
    EXPECT_EQ(taken, info);
    BSTR description = nullptr;
    ASSERT_EQ(taken->GetDescription(&description), S_OK);
    EXPECT_STREQ(description, L"first");
    SysFreeString(description);

    IErrorInfo* again = info;
    // An empty slot answers S_FALSE and clears the out pointer.
    EXPECT_EQ(GetErrorInfo(0, &again), S_FALSE);
    EXPECT_EQ(again, nullptr);
    EXPECT_EQ(GetErrorInfo(0, nullptr), E_INVALIDARG);
    // The reference taken over from the slot is the last one.
    EXPECT_EQ(taken->Release(), 0u);
}

TEST(ErrorInfo, SettingReplacesAndNullClears)
{
    IErrorInfo* first = makeErrorInfo(L"first");
    IErrorInfo* second = makeErrorInfo(L"second");
    ASSERT_EQ(SetErrorInfo(0, first), S_OK);
    ASSERT_EQ(SetErrorInfo(0, second), S_OK);
    // Replacing dropped the slot's reference to the first object, so the caller's release is its
    // last.
    EXPECT_EQ(first->Release(), 0u) << "replacing released the first";
    ASSERT_EQ(SetErrorInfo(0, nullptr), S_OK);
    EXPECT_EQ(second->Release(), 0u) << "clearing released the second";
    IErrorInfo* none = nullptr;
    EXPECT_EQ(GetErrorInfo(0, &none), S_FALSE);
}

TEST(ErrorInfo, IsPerThreadAndReleasedWhenTheApartmentEnds)
{
    // Two nested levels, so uninitialising once leaves the thread still inside an apartment.
    CoInitialize(nullptr);
    CoInitialize(nullptr);
    IErrorInfo* info = makeErrorInfo(L"kept");
    ASSERT_EQ(SetErrorInfo(0, info), S_OK);

    HRESULT seenByOther = E_FAIL;
    // The slot belongs to this thread, so another thread's lookup finds nothing.
    std::thread other([&] {
        IErrorInfo* none = nullptr;
        seenByOther = GetErrorInfo(0, &none);
    });
    other.join();
    EXPECT_EQ(seenByOther, S_FALSE);

    CoUninitialize();
    // AddRef answers 3 (the caller, the slot and this AddRef), which shows the slot kept its
    // reference through the inner uninit.
    EXPECT_EQ(info->AddRef(), 3u) << "an inner level leaves it in place";
    info->Release();
    CoUninitialize();
    // The final CoUninitialize emptied the slot, so the caller's reference is the last.
    EXPECT_EQ(info->Release(), 0u) << "the last level released it";
}

} // namespace
