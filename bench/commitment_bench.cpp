// Storage commitment's answer time: a commitment of N instances (default
// 10,000) among a journal of M stored instances (default 100,000), from the
// request to its report ready to go out on the requester's association: the
// transaction stored durably, the index brought up to date, each instance
// looked up and its file looked at, and the report's data set built. The
// goal is well under a second. The baseline, measured in the same run, is
// the floor of the same check: the N instances looked up in a bare hash map
// and their files looked at with stat. Also: the index built from the whole
// journal, as at a start.
// Prints a Markdown table: times and ratios (commitment / baseline).
#include "commitment/commitment_service.h"
#include "commitment/event_report.h"
#include "events/event.h"
#include "events/journal.h"

#include "temp_dir.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

namespace commitment = host::commitment;
namespace events = host::events;
using SteadyClock = std::chrono::steady_clock;

constexpr const char* kCt = "1.2.840.10008.5.1.4.1.1.2";
constexpr const char* kStudy = "1.2.826.0.1.3680043.8.498.1234567890123456789";

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "bench_commitment: %s failed\n", what);
        std::exit(1);
    }
}

double since(SteadyClock::time_point start)
{
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

std::string instanceUid(int i) { return std::string(kStudy) + ".1." + std::to_string(i); }
std::string pathOf(int i) { return std::string(kStudy) + "/" + std::to_string(i % 100) + "/" + std::to_string(i) + ".dcm"; }

} // namespace

int main(int argc, char** argv)
{
    const int requested = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int stored = std::max(requested, argc > 2 ? std::atoi(argv[2]) : 100000);
    TempDir dir;
    const auto root = dir.path() / "storage";
    const auto journalFolder = dir.path() / "events";

    // The journal of `stored` instances; files for the ones requested.
    auto opened = events::Journal::open({journalFolder, 64ull << 20, {}, {}});
    check(opened.isOk(), "opening the journal");
    events::Journal& journal = **opened;
    for (int i = 0; i < stored; ++i) {
        events::StoredObject object;
        object.callingAeTitle = "MODALITY";
        object.calledAeTitle = "DICOMSERVER";
        object.sopClassUid = kCt;
        object.sopInstanceUid = instanceUid(i);
        object.studyInstanceUid = kStudy;
        object.seriesInstanceUid = std::string(kStudy) + ".1";
        object.path = pathOf(i);
        check(journal.append(events::objectStoredEvent(object, events::Clock::now(), "")).isOk(), "appending");
        if (i < requested) {
            std::filesystem::create_directories((root / object.path).parent_path());
            writeTextFile(root / object.path, "x");
        }
    }
    check(journal.sync().isOk(), "syncing the journal");

    commitment::CommitmentRequest request{"1.2.3.4.5", {}};
    for (int i = 0; i < requested; ++i)
        request.references.push_back({kCt, instanceUid(i)});

    double best = 1e9, bestBaseline = 1e9, bestIndex = 1e9;
    for (int round = 0; round < 3; ++round) {
        // Commitment: a fresh service reads the journal (timed apart), then
        // one request, until its report is posted and its data set built.
        const auto indexStart = SteadyClock::now();
        commitment::CommitmentSettings settings;
        settings.folder = dir.path() / ("commitment" + std::to_string(round));
        settings.storageRoot = root;
        settings.aeTitle = "DICOMSERVER";
        auto service = commitment::CommitmentService::start(std::move(settings), journal);
        check(service.isOk(), "starting the service");
        bestIndex = std::min(bestIndex, since(indexStart));
        auto outbox = (*service)->openOutbox("MODALITY", 1);

        const auto start = SteadyClock::now();
        check((*service)->request("MODALITY", request, 1).isOk(), "the request");
        outbox->waitForReport(SteadyClock::now() + std::chrono::seconds(60));
        auto report = outbox->take();
        check(report.has_value(), "the report");
        const auto dataSet = commitment::eventReportDataSet(report->report, "DICOMSERVER");
        best = std::min(best, since(start));
        check(report->report.committed.size() == static_cast<size_t>(requested), "every instance committed");
        outbox->finished(report->transactionId, host::Status::ok());

        // Baseline: a bare hash map of the same instances, and stat.
        std::unordered_map<std::string, std::pair<std::string, std::string>> bare;
        for (int i = 0; i < stored; ++i)
            bare.emplace(instanceUid(i), std::make_pair(std::string(kCt), pathOf(i)));
        const auto baselineStart = SteadyClock::now();
        size_t found = 0;
        for (const auto& reference : request.references) {
            const auto entry = bare.find(reference.sopInstanceUid);
            struct stat status;
            if (entry != bare.end() && entry->second.first == reference.sopClassUid &&
                stat((root / entry->second.second).c_str(), &status) == 0 && S_ISREG(status.st_mode))
                ++found;
        }
        bestBaseline = std::min(bestBaseline, since(baselineStart));
        check(found == static_cast<size_t>(requested), "the baseline found every instance");
    }

    std::printf("| Storage commitment (%d instances of %d stored) | Time | Ratio to the baseline |\n", requested,
                stored);
    std::printf("|---|---|---|\n");
    std::printf("| request to report ready (goal: under 1 s) | %.1f ms | %.2f |\n", best * 1e3, best / bestBaseline);
    std::printf("| baseline: bare hash map and stat | %.1f ms | 1.00 |\n", bestBaseline * 1e3);
    std::printf("| index read from the journal at start | %.1f ms | |\n", bestIndex * 1e3);
    return best < 1.0 ? 0 : 2;
}
