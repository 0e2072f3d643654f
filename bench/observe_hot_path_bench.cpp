// The observe library's cost on the receive path, against the file work
// dicom-host does per object, measured in the same run (best of three):
//   - one counter increment, one histogram observation, and one ask of the
//     two store guards (free space and mount, checked at most every second),
//     from one thread;
//   - everything the store path will do per object: the object in flight,
//     its bytes, its status by calling AE title and its latency, the guards'
//     answer, and a quarter of a group-commit round (batch size and sync
//     latency), from one thread and from 4 threads at once (CPU time of the
//     process per object, so contention on the shared counters shows);
//   - the baseline: the file system calls dicom-host and its module make
//     per object (bench/floor_work.h, "host": create, write 40 KB, close,
//     rename, reopen and read the header, the folder chain, the move), CPU
//     time of one thread. dicom-host's whole CPU per object is larger still
//     (docs/performance.md), so the ratio overstates the metrics' share;
//   - one scrape's rendering with 100 peers' titles (not on the receive
//     path: for the endpoint's threads).
// Prints a Markdown table.
#include "observe/free_space_guard.h"
#include "observe/host_metrics.h"
#include "observe/mount_guard.h"

#include "floor_work.h"
#include "temp_dir.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

namespace {

using host::observe::HostMetrics;
using host::observe::ObjectStatus;

constexpr int kThreads = 4;
constexpr size_t kObjectBytes = 40 * 1024;

double cpuSeconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// CPU seconds per call of `work(thread, i)`, `perThread` calls on each of
// `threads` threads at once; best of three.
double cpuPerCall(int threads, int perThread, const std::function<void(int, int)>& work)
{
    double best = 1e9;
    for (int pass = 0; pass < 3; ++pass) {
        const clockid_t clock = threads == 1 ? CLOCK_THREAD_CPUTIME_ID : CLOCK_PROCESS_CPUTIME_ID;
        std::atomic<int> ready{0};
        double seconds = 0;
        if (threads == 1) {
            const double begin = cpuSeconds(clock);
            for (int i = 0; i < perThread; ++i)
                work(0, i);
            seconds = cpuSeconds(clock) - begin;
        } else {
            std::vector<std::thread> workers;
            std::atomic<bool> go{false};
            for (int t = 0; t < threads; ++t)
                workers.emplace_back([&, t] {
                    ++ready;
                    while (!go)
                        std::this_thread::yield();
                    for (int i = 0; i < perThread; ++i)
                        work(t, i);
                });
            while (ready < threads)
                std::this_thread::yield();
            const double begin = cpuSeconds(clock);
            go = true;
            for (auto& worker : workers)
                worker.join();
            seconds = cpuSeconds(clock) - begin;
        }
        best = std::min(best, seconds / (static_cast<double>(threads) * perThread));
    }
    return best;
}

void check(bool ok, const std::string& what)
{
    if (!ok) {
        std::fprintf(stderr, "bench_observe_hot_path: %s\n", what.c_str());
        std::exit(1);
    }
}

} // namespace

int main(int argc, char** argv)
{
    const int perThread = argc > 1 ? std::atoi(argv[1]) : 2000000;
    const int files = argc > 2 ? std::atoi(argv[2]) : 1000;
    TempDir dir;
    const auto root = dir.path() / "storage";
    std::filesystem::create_directories(root / ".incoming");
    std::ofstream(root / ".mounted");

    HostMetrics metrics({.version = "bench", .dcmtkVersion = "bench", .storageRoot = root});
    std::vector<std::string> peers;
    for (int i = 0; i < 100; ++i)
        peers.push_back("MODALITY" + std::to_string(i));
    check(metrics.setKnownCallingAeTitles(peers).isOk(), "the peers' titles are refused");
    host::observe::StoreGuards guards;
    guards.add(host::observe::makeFreeSpaceGuard(root, *host::observe::parseMinimumFree("1%"), {}));
    guards.add(host::observe::makeMountGuard(root, ".mounted", {}));
    check(guards.allowsStore().isOk(), "the guards refuse stores");

    host::observe::MetricsRegistry registry;
    auto& counter = registry.addCounter("bench_total", "");
    auto& histogram = registry.addHistogram("bench_seconds", "", {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                                  0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30});
    const double increment = cpuPerCall(1, perThread, [&](int, int) { counter.increment(); });
    const double observe = cpuPerCall(1, perThread, [&](int, int i) { histogram.observe(1e-6 * (i % 4096)); });
    const double guard = cpuPerCall(1, perThread, [&](int, int) { check(guards.allowsStore().isOk(), "refused"); });

    std::vector<host::observe::CallingAeSeries> series;
    for (int t = 0; t < kThreads; ++t)
        series.push_back(metrics.callingAe(peers[t]));
    const auto perObject = [&](int t, int i) {
        const auto inFlight = metrics.objectBegun();
        check(guards.allowsStore().isOk(), "refused");
        metrics.bytesReceived(kObjectBytes);
        metrics.objectAnswered(series[t], ObjectStatus::Success, std::chrono::microseconds(100 + i % 4096));
        if (i % 4 == 0)
            metrics.roundCommitted(4, std::chrono::microseconds(500));
    };
    const double objectAlone = cpuPerCall(1, perThread, perObject);
    const double objectShared = cpuPerCall(kThreads, perThread / kThreads, perObject);

    // The baseline: dicom-host's file work per object, one thread.
    bench::FileWork work;
    check(bench::fileWorkNamed("host", work), "no file work named host");
    const bench::FloorFolders folders{std::filesystem::absolute(root), std::filesystem::absolute(root / ".incoming")};
    const std::vector<std::uint8_t> object(kObjectBytes, 0x5a);
    int pass = 0;
    std::unique_ptr<bench::ObjectFiler> filer;
    const double fileWork = cpuPerCall(1, files, [&](int, int i) {
        if (i == 0)
            filer = std::make_unique<bench::ObjectFiler>(work, folders, static_cast<unsigned long>(++pass));
        std::string problem;
        const std::string uid = "1.2.826.0.1.3680043.8.498." + std::to_string(pass) + "." + std::to_string(i + 1);
        check(filer->begin(uid, problem), problem);
        filer->append(object.data(), object.size());
        check(filer->finish(problem), problem);
    });

    const auto start = std::chrono::steady_clock::now();
    size_t scrapeBytes = 0;
    for (int i = 0; i < 100; ++i)
        scrapeBytes = metrics.render().size();
    const double scrape = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 100;

    std::printf("| Measure (best of 3) | CPU per call |\n|---|---:|\n");
    std::printf("| counter increment, 1 thread | %.1f ns |\n", 1e9 * increment);
    std::printf("| histogram observation (15 buckets), 1 thread | %.1f ns |\n", 1e9 * observe);
    std::printf("| both store guards asked, 1 thread | %.1f ns |\n", 1e9 * guard);
    std::printf("| metrics and guards per object, 1 thread | %.1f ns |\n", 1e9 * objectAlone);
    std::printf("| metrics and guards per object, %d threads at once | %.1f ns |\n", kThreads, 1e9 * objectShared);
    std::printf("| baseline: dicom-host's file work per object (40 KB), 1 thread | %.1f us |\n", 1e6 * fileWork);
    std::printf("| ratio per object, 1 thread: metrics and guards / file work | %.3f %% |\n",
                100 * objectAlone / fileWork);
    std::printf("| ratio per object, %d threads: metrics and guards / file work | %.3f %% |\n", kThreads,
                100 * objectShared / fileWork);
    std::printf("| one scrape's rendering, 100 peers (%zu bytes), off the receive path | %.1f us |\n", scrapeBytes,
                1e6 * scrape);
    return 0;
}
