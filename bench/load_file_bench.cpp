// bench_load_file: the toolkit component's LoadFile alone, as the module uses
// it for each received object: a fresh file object, LoadFile, the three UIDs
// of the default template looked up and converted to text, the object
// released.
//
//   bench_load_file [--count N] [--rounds R] [--seed FILE] [--work DIR]
//
// Prints the median files per second of processor time over the rounds, and
// DCMTK's plain DcmFileFormat::loadFile on the same objects for reference.
// Under callgrind (bench/run-load-file), --toggle-collect on
// dicomkit::FileObject::LoadFile gives LoadFile's instructions per object
// and on bench::readEachObject those of the whole sequence.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_objects.h"
#include "command_line.h"
#include "filing_passes.h"
#include "toolkit/interfaces.h"
#include "win32/win32.h"

namespace bench {

namespace {

constexpr LONG kLookedUpTags[] = {0x0020000D, 0x0020000E, 0x00080018};  // study, series, instance UIDs

// Whether the element at `tag` of `file` converts to non-empty text.
bool readsAsText(toolkit::IDicomFileObject& file, LONG tag)
{
    toolkit::IDicomElement* element = nullptr;
    if (FAILED(file.FindElement(tag, &element)) || !element)
        return false;
    VARIANT value;
    VariantInit(&value);
    const bool text = SUCCEEDED(element->GetValue(&value)) && value.vt == VT_BSTR && SysStringLen(value.bstrVal) > 0;
    VariantClear(&value);
    element->Release();
    return text;
}

} // namespace

// The measured loop, kept out of line for callgrind's --toggle-collect.
// Answers the number of objects not read.
[[gnu::noinline]] int readEachObject(const std::vector<BSTR>& paths)
{
    int failures = 0;
    for (BSTR path : paths) {
        void* created = nullptr;
        if (FAILED(CoCreateInstance(toolkit::CLSID_DicomFileObject, nullptr, CLSCTX_INPROC_SERVER,
                                    toolkit::IID_IDicomFileObject, &created))) {
            ++failures;
            continue;
        }
        auto* file = static_cast<toolkit::IDicomFileObject*>(created);
        bool read = SUCCEEDED(file->LoadFile(path));
        for (LONG tag : kLookedUpTags)
            read = read && readsAsText(*file, tag);
        if (!read)
            ++failures;
        file->Release();
    }
    return failures;
}

} // namespace bench

namespace {

namespace fs = std::filesystem;

struct Options {
    int count = 2000;
    bench::RoundOptions common;
};

Options parse(int argc, char** argv)
{
    Options options;
    bench::parseOptions(argc, argv, {}, [&](const std::string& name, const std::string& value) {
        if (name == "--count")
            options.count = std::stoi(value);
        else
            return options.common.take(name, value);
        return true;
    });
    return options;
}

int run(const Options& options)
{
    const TempDir workFolder = bench::makeWorkFolder(options.common.work);
    const fs::path& work = workFolder.path();
    bench::ObjectSet set;
    set.seed = options.common.seed;
    set.count = options.count;
    const std::vector<bench::BenchObject> objects = bench::writeObjects(set, work / "objects");
    bench::loadToolkitOnce();

    std::vector<BSTR> paths;
    for (const bench::BenchObject& object : objects) {
        const std::string path = bench::windowsPath(object.file);
        const std::wstring wide(path.begin(), path.end());
        paths.push_back(SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size())));
    }
    int failures = 0;
    std::vector<double> component, dcmtk;
    const double n = static_cast<double>(objects.size());
    for (int round = 0; round < options.common.rounds; ++round) {
        const double start = bench::processorSeconds();
        failures += bench::readEachObject(paths);
        component.push_back(n / (bench::processorSeconds() - start));
        const bench::PassResult loaded = bench::dcmtkLoadPass(objects);
        failures += loaded.failures;
        dcmtk.push_back(n / loaded.cpuSeconds);
    }
    const double kilobytes = static_cast<double>(fs::file_size(objects.front().file)) / 1024;
    for (BSTR path : paths)
        SysFreeString(path);

    const double ours = bench::median(component), theirs = bench::median(dcmtk);
    std::printf("| objects | LoadFile and 3 values, files/s of processor time | DCMTK loadFile files/s "
                "| LoadFile / DCMTK |\n|---|---|---|---|\n");
    std::printf("| %zu x %.0f KB | %.0f | %.0f | %.1f |\n", objects.size(), kilobytes, ours, theirs, ours / theirs);
    if (failures > 0) {
        std::fprintf(stderr, "bench_load_file: %d objects were not read\n", failures);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    return bench::runReportingErrors("bench_load_file", [&] { return run(parse(argc, argv)); });
}
