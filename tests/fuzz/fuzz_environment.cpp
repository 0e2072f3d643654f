/*
 * Holds the setup that the fuzz targets share. One Environment per process, built on the first
 * get(), makes a scratch folder, enters a COM apartment and registers the toolkit's classes. The
 * helpers convert paths, write inputs and empty folders. check aborts on a broken invariant.
 */
#include "fuzz_environment.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "dicomkit/registration.h"
#include "platform/testing.h"
#include "win32/win32.h"

#include <platform/windows_path.h>

namespace fuzz {

namespace fs = std::filesystem;

Environment& Environment::get()
{
    // A function-local static is built once, on the first call, and C++ makes that first
    // construction thread-safe.
    static Environment environment;
    return environment;
}

Environment::Environment()
{
    std::string pattern = (fs::temp_directory_path() / "dsp-fuzz-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so afterwards pattern holds the name of the folder it
    // made.
    check(mkdtemp(pattern.data()) != nullptr, "a scratch folder can be made");
    scratch_ = pattern;
    // The folder goes with the process; an aborting run leaves it for the
    // inspection of the crash.
    static const fs::path removeAtExit = scratch_;
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(removeAtExit, ignored);
    });
    check(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)), "the thread enters an apartment");
    check(RegisterToolkitClasses() == S_OK, "the toolkit's classes register");
}

std::string windowsPath(const fs::path& path)
{
    return platform::toWindowsForm(path.string());
}

void writeBytes(const fs::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    check(out.good(), "the input file is written");
}

void emptyFolder(const fs::path& folder)
{
    std::error_code error;
    // Errors are ignored: a missing folder yields no entries, and an entry that cannot be removed
    // stays.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error))
        fs::remove_all(entry.path(), error);
}

void check(bool holds, std::string_view invariant)
{
    if (holds)
        return;
    std::fprintf(stderr, "fuzz invariant broken: %.*s\n", static_cast<int>(invariant.size()), invariant.data());
    std::abort();
}

ResourceCounts resourceCounts() { return {PlatformLiveBstrCount(), PlatformApartmentDepth()}; }

} // namespace fuzz
