/*
 * Runs timed filing passes over bench objects. Each pass hard-links the objects into an incoming
 * folder, starts a Stopwatch, and then does one of three things: files them through the module's
 * storeReceivedFile, does a bare read, mkdir and rename, or only loads them with DCMTK. The filing
 * passes then remove the storage root. A LoadedModule must exist before a module pass. Its
 * constructor loads the toolkit once per process, writes DicomServer.ini, sets the main module
 * file name and loads the module; the destructor frees the module and clears that name.
 */
#include "filing_passes.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <stdexcept>

#include "dicomkit/registration.h"
#include "host/server_configuration.h"
#include "platform/testing.h"
#include "win32/win32.h"

#include <platform/windows_path.h>

namespace bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

} // namespace

void loadToolkitOnce()
{
    // A function-local static runs its initializer once; if the initializer throws, the next call
    // tries again.
    static const bool loaded = [] {
        if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
            throw std::runtime_error("cannot enter a COM apartment");
        HMODULE toolkit = LoadLibraryA(DSP_TOOLKIT_PATH);
        if (!toolkit)
            throw std::runtime_error("cannot load " + std::string(DSP_TOOLKIT_PATH));
        const auto registerClasses = reinterpret_cast<dicomkit::RegisterToolkitClassesFn>(
            reinterpret_cast<void (*)()>(GetProcAddress(toolkit, dicomkit::kRegisterToolkitClassesExport)));
        if (!registerClasses || FAILED(registerClasses()))
            throw std::runtime_error("cannot register the toolkit's classes");
        return true;
    }();
    (void)loaded;
}

namespace {

// Hard-links every object into `incoming` under its own file name.
std::vector<fs::path> stage(const std::vector<BenchObject>& objects, const fs::path& incoming)
{
    fs::create_directories(incoming);
    std::vector<fs::path> staged;
    staged.reserve(objects.size());
    for (const BenchObject& object : objects) {
        fs::path link = incoming / object.file.filename();
        // create_hard_link throws when the link already exists, so a name left by an earlier pass
        // is removed first. remove on a missing path only answers false.
        fs::remove(link);
        fs::create_hard_link(object.file, link);
        staged.push_back(std::move(link));
    }
    return staged;
}

// Wall clock and processor time, taken together.
struct Stopwatch {
    // Both readings are taken at construction, so declaring a Stopwatch starts it, and stop writes
    // the elapsed figures into the result.
    Clock::time_point wall = Clock::now();
    double cpu = processorSeconds();
    void stop(PassResult& result) const
    {
        result.cpuSeconds = processorSeconds() - cpu;
        result.seconds = std::chrono::duration<double>(Clock::now() - wall).count();
    }
};

} // namespace

double processorSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::string windowsPath(const fs::path& path)
{
    return platform::toWindowsForm(path.string());
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // values is taken by copy, so sorting leaves the caller's vector as it was. For example,
    // {5,1,3} sorts to {1,3,5} and answers 3; {5,1,3,2} answers (2+3)/2 = 2.5; an empty vector
    // answers 0.
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

LoadedModule::LoadedModule(const fs::path& hostFolder, const fs::path& storageRoot,
                           const std::string& filenameTemplate)
{
    loadToolkitOnce();
    fs::create_directories(hostFolder);
    // trunc replaces an ini left by an earlier run. FILENAME_TEMPLATE is written only when a
    // template is given.
    std::ofstream settings(hostFolder / "DicomServer.ini", std::ios::trunc);
    settings << "[DICOM_SERVER]\nSTORAGE_ROOT=" << windowsPath(storageRoot) << "\n";
    if (!filenameTemplate.empty())
        settings << "FILENAME_TEMPLATE=" << filenameTemplate << "\n";
    settings.close();
    // The ini is written and the host executable's name is set before LoadLibrary, as the class's
    // contract asks.
    PlatformOverrideMainModuleFileName(windowsPath(hostFolder / "dicom-host.exe").c_str());
    module_ = LoadLibraryA(DSP_MODULE_PATH);
    if (!module_)
        throw std::runtime_error("cannot load " + std::string(DSP_MODULE_PATH));
    const auto getConfiguration = reinterpret_cast<host::GetDicomServerConfigurationFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(static_cast<HMODULE>(module_), host::kConfigurationExport)));
    // configuration_ is assigned inside the condition, and a missing export or a null
    // configuration both throw.
    if (!getConfiguration || !(configuration_ = getConfiguration()))
        throw std::runtime_error("the module gives no configuration");
}

LoadedModule::~LoadedModule()
{
    FreeLibrary(static_cast<HMODULE>(module_));
    PlatformOverrideMainModuleFileName(nullptr);
}

PassResult moduleFilingPass(LoadedModule& module, const std::vector<BenchObject>& objects, const fs::path& incoming,
                            const fs::path& storageRoot)
{
    // Staging and the path conversion happen before the Stopwatch starts, so only fileEachObject
    // is timed.
    const std::vector<fs::path> staged = stage(objects, incoming);
    std::vector<std::string> received;
    received.reserve(staged.size());
    for (const fs::path& path : staged)
        received.push_back(windowsPath(path));

    PassResult result;
    const Stopwatch stopwatch;
    result.failures = fileEachObject(module.configuration(), received);
    stopwatch.stop(result);
    // The root is removed after the stop, untimed, so the next round files into an empty root.
    fs::remove_all(storageRoot);
    return result;
}

int fileEachObject(host::IDicomServerConfiguration& configuration, const std::vector<std::string>& received)
{
    const std::string callingAeTitle = "BENCH";
    const std::string calledAeTitle = "ARCHIVE";
    int failures = 0;
    for (const std::string& path : received)
        if (!configuration.storeReceivedFile(path, callingAeTitle, calledAeTitle))
            ++failures;
    return failures;
}

PassResult baselinePass(const std::vector<BenchObject>& objects, const fs::path& incoming, const fs::path& storageRoot)
{
    const std::vector<fs::path> staged = stage(objects, incoming);
    fs::create_directories(storageRoot);
    const std::string root = storageRoot.string();

    PassResult result;
    // A staged file that is empty counts as a failure, since read answers 0.
    char head[4096];
    const Stopwatch stopwatch;
    for (size_t i = 0; i < objects.size(); ++i) {
        const BenchObject& object = objects[i];
        const int fd = ::open(staged[i].c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::read(fd, head, sizeof head) <= 0) {
            ++result.failures;
            if (fd >= 0)
                ::close(fd);
            continue;
        }
        ::close(fd);
        const std::string study = root + "/" + object.study;
        const std::string series = study + "/" + object.series;
        // EEXIST is tolerated because objects share study and series folders. rename moves the
        // staged link out of incoming while object.file stays, so the next pass can stage it
        // again.
        if ((::mkdir(study.c_str(), 0777) != 0 && errno != EEXIST) ||
            (::mkdir(series.c_str(), 0777) != 0 && errno != EEXIST) ||
            ::rename(staged[i].c_str(), (series + "/" + object.instance + ".dcm").c_str()) != 0)
            ++result.failures;
    }
    stopwatch.stop(result);
    fs::remove_all(storageRoot);
    return result;
}

// This pass stages nothing and removes nothing; it reads each object.file in place.
PassResult dcmtkLoadPass(const std::vector<BenchObject>& objects)
{
    PassResult result;
    const Stopwatch stopwatch;
    for (const BenchObject& object : objects) {
        DcmFileFormat file;
        if (file.loadFile(object.file.c_str()).bad())
            ++result.failures;
    }
    stopwatch.stop(result);
    return result;
}

} // namespace bench
