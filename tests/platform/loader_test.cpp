// The module loader against real shared libraries (test_module.cpp's
// variants, built beside this program): search beside the executable,
// reference counts, DllMain reasons and their order, a refusing DllMain,
// error codes, module paths and their truncation, detach at process exit.
#include <platform/host_threads.h>
#include <platform/testing.h>
#include <windows.h>
#include <platform/windows_path.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Loads the test_module_*.so libraries through LoadLibraryA and checks reference counts, the order
// and thread of DllMain calls, export lookup, module paths with their truncation, and Windows
// error codes. DllMain calls are reported through RecordDllMainCall, which this executable
// exports; it appends a DllMainCall under recordedLock. Tests drain the list with
// takeRecordedCalls and compare it with entries built by call. LoaderTest's SetUp empties the list
// so earlier tests' calls are not counted, and TearDown clears any main module name override.
// isMapped asks the dynamic linker directly whether a library is still loaded, apart from the
// platform's own bookkeeping.
struct DllMainCall {
    std::string module;
    DWORD reason;
    bool reservedIsNull;
    std::thread::id thread;

    bool operator==(const DllMainCall&) const = default;
};

std::mutex recordedLock;
std::vector<DllMainCall> recorded;

std::vector<DllMainCall> takeRecordedCalls()
{
    std::lock_guard<std::mutex> guard(recordedLock);
    // Swaps the list out under the lock, so the caller gets every call so far and the next call
    // starts from empty.
    return std::exchange(recorded, {});
}

// Builds an expected entry: the reserved argument is always expected to be null, and the thread
// defaults to the caller's.
DllMainCall call(const char* module, DWORD reason, std::thread::id thread = std::this_thread::get_id())
{
    return DllMainCall{module, reason, true, thread};
}

std::string executablePath()
{
    char buffer[PATH_MAX];
    // readlink does not terminate the buffer, so its returned length bounds the string; a failure
    // (-1) gives an empty path.
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    return std::string(buffer, static_cast<size_t>(length > 0 ? length : 0));
}

std::string besideExecutable(const std::string& name)
{
    std::string exe = executablePath();
    // Keeps everything up to and including the last '/', so the name lands in the executable's
    // folder.
    return exe.substr(0, exe.rfind('/') + 1) + name;
}

bool isMapped(const std::string& name)
{
    // RTLD_NOLOAD only finds an already mapped library and never loads one. The handle it returns
    // holds a reference of its own, so it is closed at once.
    void* library = dlopen(besideExecutable(name).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (library)
        dlclose(library);
    return library != nullptr;
}

class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override { takeRecordedCalls(); }
    void TearDown() override { PlatformOverrideMainModuleFileName(nullptr); }
};

} // namespace

// C linkage and default visibility let the test modules find this function by name in the
// executable.
extern "C" __attribute__((visibility("default"))) void RecordDllMainCall(const char* module, DWORD reason,
                                                                         int reservedIsNull)
{
    std::lock_guard<std::mutex> guard(recordedLock);
    recorded.push_back(DllMainCall{module, reason, reservedIsNull != 0, std::this_thread::get_id()});
}

TEST_F(LoaderTest, LoadsOnceAndCountsReferences)
{
    HMODULE byName = LoadLibraryA("test_module_a.so");
    ASSERT_NE(byName, nullptr) << "a bare name is looked for beside the executable";
    // Loading the same library by its full Windows-form path gives the same handle and no second
    // process attach.
    HMODULE byPath = LoadLibraryA(platform::toWindowsForm(besideExecutable("test_module_a.so")).c_str());
    EXPECT_EQ(byPath, byName);
    EXPECT_EQ(takeRecordedCalls(), std::vector<DllMainCall>{call("a", DLL_PROCESS_ATTACH)});

    EXPECT_TRUE(FreeLibrary(byName));
    // Two loads mean two references, so the first FreeLibrary drops one without calling DllMain.
    EXPECT_TRUE(takeRecordedCalls().empty()) << "one reference is still held";
    EXPECT_TRUE(isMapped("test_module_a.so"));

    EXPECT_TRUE(FreeLibrary(byPath));
    EXPECT_EQ(takeRecordedCalls(), std::vector<DllMainCall>{call("a", DLL_PROCESS_DETACH)});
    EXPECT_FALSE(isMapped("test_module_a.so"));

    SetLastError(ERROR_SUCCESS);
    // The handle is stale now, so a second free is refused with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(FreeLibrary(byPath));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST_F(LoaderTest, AnnouncedThreadGetsThreadAttachAndDetach)
{
    HMODULE module = LoadLibraryA("test_module_a.so");
    ASSERT_NE(module, nullptr);
    std::thread::id second;
    std::thread([&second] {
        second = std::this_thread::get_id();
        // The announcement's construction and destruction produce the thread attach and detach,
        // recorded with the second thread's id.
        ScopedThreadAnnouncement announced;
    }).join();
    ASSERT_TRUE(FreeLibrary(module));

    std::vector<DllMainCall> expected = {call("a", DLL_PROCESS_ATTACH), call("a", DLL_THREAD_ATTACH, second),
                                         call("a", DLL_THREAD_DETACH, second), call("a", DLL_PROCESS_DETACH)};
    EXPECT_EQ(takeRecordedCalls(), expected);

    // No module is loaded after the FreeLibrary above, so these notifications reach nobody.
    PlatformThreadAttach();
    PlatformThreadDetach();
    EXPECT_TRUE(takeRecordedCalls().empty()) << "a freed module hears of no thread";
}

TEST_F(LoaderTest, DllMainMayLoadAnotherModuleUnderTheLoaderLock)
{
    HMODULE nesting = LoadLibraryA("test_module_nesting.so");
    ASSERT_NE(nesting, nullptr);
    // Attach and detach on the main thread, after both modules' process attach, to record the
    // order asserted below.
    PlatformThreadAttach();
    PlatformThreadDetach();
    ASSERT_TRUE(FreeLibrary(nesting));

    std::vector<DllMainCall> expected = {
        call("nesting", DLL_PROCESS_ATTACH), call("b", DLL_PROCESS_ATTACH),
        // Thread attach in order of initialisation (b finished first), detach
        // in reverse.
        call("b", DLL_THREAD_ATTACH), call("nesting", DLL_THREAD_ATTACH),
        call("nesting", DLL_THREAD_DETACH), call("b", DLL_THREAD_DETACH),
        call("nesting", DLL_PROCESS_DETACH), call("b", DLL_PROCESS_DETACH)};
    EXPECT_EQ(takeRecordedCalls(), expected);
    // Freeing the nesting module also unloaded b, which its DllMain had loaded.
    EXPECT_FALSE(isMapped("test_module_b.so"));
}

TEST_F(LoaderTest, RefusingDllMainFailsTheLoad)
{
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(LoadLibraryA("test_module_refusing.so"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DLL_INIT_FAILED));
    // A refused process attach is still followed by a process detach before the library is
    // unmapped.
    std::vector<DllMainCall> expected = {call("refusing", DLL_PROCESS_ATTACH), call("refusing", DLL_PROCESS_DETACH)};
    EXPECT_EQ(takeRecordedCalls(), expected);
    EXPECT_FALSE(isMapped("test_module_refusing.so"));
}

TEST_F(LoaderTest, LooksUpOnlyTheModulesOwnExports)
{
    HMODULE module = LoadLibraryA("test_module_a.so");
    ASSERT_NE(module, nullptr);
    // GetProcAddress's result is cast through a generic function pointer to the export's real
    // signature.
    auto name = reinterpret_cast<const char* (*)()>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "TestModuleName")));
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name(), "a");

    struct Row {
        const char* name;
        const char* symbol;
    };
    // LoadLibraryA is visible to the module through a library it links with, but GetProcAddress
    // must not find it because the module does not export it.
    const Row rows[] = {
        {"absent symbol", "NoSuchFunction"},
        {"a dependency's export", "LoadLibraryA"},
    };
    for (const Row& row : rows) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(GetProcAddress(module, row.symbol), nullptr) << row.name;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND)) << row.name;
    }
    EXPECT_TRUE(FreeLibrary(module));
}

TEST_F(LoaderTest, FailuresSetWindowsCodes)
{
    // The address of a global, never a module handle, so each call below gets an unknown handle.
    HMODULE bogus = reinterpret_cast<HMODULE>(&recorded);
    struct Row {
        const char* name;
        bool (*failed)(HMODULE bogus);
        DWORD code;
    };
    const Row rows[] = {
        {"missing library", [](HMODULE) { return LoadLibraryA("no_such_module.so") == nullptr; }, ERROR_MOD_NOT_FOUND},
        {"missing library by path", [](HMODULE) { return LoadLibraryA("\\no\\such\\module.so") == nullptr; },
         ERROR_MOD_NOT_FOUND},
        {"empty name", [](HMODULE) { return LoadLibraryA("") == nullptr; }, ERROR_MOD_NOT_FOUND},
        {"free unknown handle", [](HMODULE h) { return !FreeLibrary(h); }, ERROR_INVALID_HANDLE},
        {"proc of unknown handle", [](HMODULE h) { return GetProcAddress(h, "DllMain") == nullptr; },
         ERROR_INVALID_HANDLE},
        {"path of unknown handle",
         [](HMODULE h) {
             char buffer[MAX_PATH];
             return GetModuleFileNameA(h, buffer, MAX_PATH) == 0;
         },
         ERROR_MOD_NOT_FOUND},
    };
    for (const Row& row : rows) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_TRUE(row.failed(bogus)) << row.name;
        EXPECT_EQ(GetLastError(), row.code) << row.name;
    }
}

TEST_F(LoaderTest, ModuleFileNamesAreWindowsForm)
{
    char buffer[PATH_MAX];
    // The answer counts the characters copied without the terminator, and so equals the length of
    // the executable's path.
    DWORD length = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer), platform::toWindowsForm(executablePath()));
    EXPECT_EQ(length, executablePath().size());

    HMODULE module = LoadLibraryA("test_module_a.so");
    ASSERT_NE(module, nullptr);
    GetModuleFileNameA(module, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer), platform::toWindowsForm(besideExecutable("test_module_a.so")));
    EXPECT_TRUE(FreeLibrary(module));

    // The override replaces what GetModuleFileNameA reports for the main module until it is
    // cleared with nullptr.
    PlatformOverrideMainModuleFileName("C:\\Program Files\\Server\\server.exe");
    GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "C:\\Program Files\\Server\\server.exe");
    PlatformOverrideMainModuleFileName(nullptr);
    GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer), platform::toWindowsForm(executablePath()));
}

TEST_F(LoaderTest, ModuleFileNameTruncatesAsWindowsDoes)
{
    const std::string path = "D:\\dicom\\host.exe"; // 17 characters
    PlatformOverrideMainModuleFileName(path.c_str());
    struct Row {
        const char* name;
        DWORD size;
        DWORD answer;
        std::string text;
        DWORD lastError; // ERROR_SUCCESS: left alone
    };
    // The 17-character path fits an 18-byte buffer with its terminator. With 17 bytes, 16
    // characters are copied plus a terminator, the answer is the buffer size 17, and
    // ERROR_INSUFFICIENT_BUFFER is set. Size 4 keeps "D:\" the same way, and size 1 keeps only the
    // terminator.
    const Row rows[] = {
        {"roomy", 64, 17, path, ERROR_SUCCESS},
        {"exact fit", 18, 17, path, ERROR_SUCCESS},
        {"one short", 17, 17, path.substr(0, 16), ERROR_INSUFFICIENT_BUFFER},
        {"tiny", 4, 4, "D:\\", ERROR_INSUFFICIENT_BUFFER},
        {"terminator only", 1, 1, "", ERROR_INSUFFICIENT_BUFFER},
    };
    for (const Row& row : rows) {
        char buffer[64];
        // Filled with 'x' so a missing terminator would show up as extra text in the comparison.
        memset(buffer, 'x', sizeof buffer);
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(GetModuleFileNameA(nullptr, buffer, row.size), row.answer) << row.name;
        EXPECT_EQ(std::string(buffer), row.text) << row.name;
        EXPECT_EQ(GetLastError(), row.lastError) << row.name;
    }
}

TEST_F(LoaderTest, ThreadAnnouncementsRaceLoadsSafely)
{
    // Announces a thread 200 times on another thread while this thread loads and frees
    // test_module_b.so 200 times, so the two run at the same time.
    std::thread announcer([] {
        for (int i = 0; i < 200; ++i) {
            ScopedThreadAnnouncement announced;
        }
    });
    for (int i = 0; i < 200; ++i) {
        HMODULE module = LoadLibraryA("test_module_b.so");
        ASSERT_NE(module, nullptr);
        ASSERT_TRUE(FreeLibrary(module));
    }
    announcer.join();
    int attaches = 0;
    int detaches = 0;
    // Thread attaches are not counted because their number depends on timing. Each load must still
    // give exactly one process attach and one process detach.
    for (const DllMainCall& recordedCall : takeRecordedCalls()) {
        attaches += recordedCall.reason == DLL_PROCESS_ATTACH;
        detaches += recordedCall.reason == DLL_PROCESS_DETACH;
    }
    EXPECT_EQ(attaches, 200);
    EXPECT_EQ(detaches, 200);
}

TEST(LoaderExitTest, ModulesStillLoadedDetachAtExitInReverseOrder)
{
    // The threadsafe style re-runs the test binary for the child instead of only forking, so
    // threads left over from earlier tests do not affect the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // At exit, the child must detach the modules still loaded in reverse load order: nesting, then
    // b which it loaded, then a. The expected lines are matched against the child's stderr.
    EXPECT_EXIT(
        {
            LoadLibraryA("test_module_a.so");
            LoadLibraryA("test_module_nesting.so");
            exit(0);
        },
        ::testing::ExitedWithCode(0),
        "process detach nesting at exit, statics alive\n"
        "process detach b at exit, statics alive\n"
        "process detach a at exit, statics alive\n");
}
