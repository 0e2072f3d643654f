// The events journal's cost on the receive path, against a bare log
// measured in the same run (best of three, journal and baseline taking turns):
//   group commit: 4 threads each journal N object.stored events (building
//     the event, its id, its encoding, framing and CRC under the journal's
//     lock) while one thread syncs in a loop, as the group commit will;
//     the baseline appends the same number of bytes to one string under a
//     mutex and writes and fdatasyncs it in the same loop;
//   rounds: 4 events and one sync per round against writing the same bytes
//     to a plain file and fdatasync.
// Prints a Markdown table: rates and ratios (journal / baseline).
#include "events/event.h"
#include "events/journal.h"

#include "temp_dir.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr int kThreads = 4;

host::events::StoredObject sampleObject(int thread, int i)
{
    host::events::StoredObject object;
    object.callingAeTitle = "MODALITY" + std::to_string(thread);
    object.calledAeTitle = "DICOMSERVER";
    object.peerAddress = "192.0.2.7:41234";
    object.sopClassUid = "1.2.840.10008.5.1.4.1.1.2";
    object.studyInstanceUid = "1.2.826.0.1.3680043.8.498.1234567890123456789";
    object.seriesInstanceUid = object.studyInstanceUid + ".1";
    object.sopInstanceUid = object.seriesInstanceUid + "." + std::to_string(thread) + "." + std::to_string(i);
    object.transferSyntaxUid = "1.2.840.10008.1.2.1";
    object.size = 40960;
    object.path = object.studyInstanceUid + "/" + object.seriesInstanceUid + "/" + object.sopInstanceUid + ".dcm";
    return object;
}

double since(SteadyClock::time_point start)
{
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "bench_events_journal: %s failed\n", what);
        std::exit(1);
    }
}

std::unique_ptr<host::events::Journal> openJournal(const std::filesystem::path& folder)
{
    auto journal = host::events::Journal::open({folder, 64ull << 20, {}, {}});
    check(journal.isOk(), "opening the journal");
    return std::move(*journal);
}

// 4 appending threads and one syncing thread: seconds.
template <typename Append, typename Sync>
double groupCommit(int perThread, Append append, Sync sync)
{
    std::atomic<int> running{kThreads};
    const auto start = SteadyClock::now();
    std::thread committer([&] {
        while (running > 0)
            sync();
        sync();
    });
    std::vector<std::thread> appenders;
    for (int t = 0; t < kThreads; ++t)
        appenders.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i)
                append(t, i);
            --running;
        });
    for (auto& thread : appenders)
        thread.join();
    committer.join();
    return since(start);
}

// A bare log: bytes under a mutex, written and fdatasynced.
class BareLog {
public:
    explicit BareLog(const std::filesystem::path& file)
        : fd_(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600))
    {
        check(fd_ >= 0, "opening the baseline file");
    }
    ~BareLog() { ::close(fd_); }
    void append(const std::string& bytes)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_ += bytes;
    }
    void sync()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            writing_.clear();
            writing_.swap(pending_);
        }
        if (writing_.empty())
            return;
        check(::write(fd_, writing_.data(), writing_.size()) == static_cast<ssize_t>(writing_.size()), "write");
        check(::fdatasync(fd_) == 0, "fdatasync");
    }

private:
    int fd_;
    std::mutex mutex_;
    std::string pending_;
    std::string writing_;
};

} // namespace

int main(int argc, char** argv)
{
    const int perThread = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 300;
    TempDir dir;
    const auto now = host::events::Clock::now();
    const size_t recordBytes =
        17 + host::events::encodeEvent(host::events::objectStoredEvent(sampleObject(0, 0), now, "bench")).size();
    const std::string record(recordBytes, 'x');
    const std::string roundBytes(recordBytes * kThreads, 'x');

    double journalGroup = 1e9, bareGroup = 1e9, journalRounds = 1e9, bareRounds = 1e9;
    for (int pass = 0; pass < 3; ++pass) {
        const auto folder = dir.path() / std::to_string(pass);
        {
            BareLog bare(folder.string() + "-bare");
            bareGroup = std::min(bareGroup, groupCommit(
                perThread, [&](int, int) { bare.append(record); }, [&] { bare.sync(); }));
        }
        {
            auto journal = openJournal(folder / "group");
            journalGroup = std::min(journalGroup, groupCommit(
                perThread,
                [&](int t, int i) {
                    check(journal->append(host::events::objectStoredEvent(sampleObject(t, i), now, "bench")).isOk(),
                          "append");
                },
                [&] { check(journal->sync().isOk(), "sync"); }));
        }
        // Rounds passes take turns at going first, each after a sync of
        // everything else, since the second of two passes on a shared disk
        // often runs at another speed.
        const auto bareRoundsPass = [&] {
            ::sync();
            BareLog bare(folder.string() + "-rounds");
            const auto start = SteadyClock::now();
            for (int r = 0; r < rounds; ++r) {
                bare.append(roundBytes);
                bare.sync();
            }
            bareRounds = std::min(bareRounds, since(start));
        };
        const auto journalRoundsPass = [&] {
            ::sync();
            auto journal = openJournal(folder / "rounds");
            const auto start = SteadyClock::now();
            for (int r = 0; r < rounds; ++r) {
                for (int t = 0; t < kThreads; ++t)
                    check(journal->append(host::events::objectStoredEvent(sampleObject(t, r), now, "bench")).isOk(),
                          "append");
                check(journal->sync().isOk(), "sync");
            }
            journalRounds = std::min(journalRounds, since(start));
        };
        if (pass % 2 == 0) {
            journalRoundsPass();
            bareRoundsPass();
        } else {
            bareRoundsPass();
            journalRoundsPass();
        }
    }

    // The receive path's own CPU per event: one thread, the sync left out.
    double appendCpu = 0;
    {
        auto journal = openJournal(dir.path() / "cpu");
        const auto cpuNow = [] {
            timespec t{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
            return t.tv_sec + t.tv_nsec / 1e9;
        };
        for (int i = 0; i < perThread; ++i) {
            const double begin = cpuNow();
            check(journal->append(host::events::objectStoredEvent(sampleObject(0, i), now, "bench")).isOk(), "append");
            appendCpu += cpuNow() - begin;
            if (i % 64 == 63)
                check(journal->sync().isOk(), "sync");
        }
    }

    const double events = kThreads * static_cast<double>(perThread);
    std::printf("| Measure (%d threads, %zu-byte records, best of 3) | Journal | Bare log | Ratio |\n", kThreads,
                recordBytes);
    std::printf("|---|---:|---:|---:|\n");
    std::printf("| group commit: events/s | %.0f | %.0f | %.2f |\n", events / journalGroup, events / bareGroup,
                bareGroup / journalGroup);
    std::printf("| group commit: wall time per event | %.2f us | %.2f us | |\n", 1e6 * journalGroup / events,
                1e6 * bareGroup / events);
    std::printf("| CPU per event on the receive path (one thread) | %.2f us | | |\n", 1e6 * appendCpu / perThread);
    std::printf("| rounds of 4 events and one sync, per second | %.0f | %.0f | %.2f |\n", rounds / journalRounds,
                rounds / bareRounds, bareRounds / journalRounds);
    return 0;
}
