#include "net/descriptor_budget.h"

#include "log/host_log.h"

#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <system_error>

namespace host {
namespace {

// Per association slot: the incoming file, or the object's file read back,
// or the module's reading and, across file systems, copying it.
constexpr unsigned long long kReservePerAssociation = 2;
// For the process itself beyond what it holds at start: the sync's folders,
// the listening socket, the wake descriptor, files opened by libraries.
constexpr unsigned long long kProcessMargin = 8;
// Each connection: its socket and, until its request is read, a duplicate.
constexpr unsigned long long kPerConnection = 2;
constexpr auto kReportInterval = std::chrono::seconds(10);

// The descriptors open now; a generous guess when /proc cannot tell.
unsigned long long openDescriptors()
{
    std::error_code error;
    unsigned long long count = 0;
    for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
         it.increment(error))
        ++count;
    return error ? 64 : count;
}

} // namespace

DescriptorBudget::DescriptorBudget(size_t associationSlots)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        if (limit.rlim_cur < limit.rlim_max) {
            const rlim_t soft = limit.rlim_cur;
            limit.rlim_cur = limit.rlim_max;
            if (setrlimit(RLIMIT_NOFILE, &limit) == 0)
                raisedFrom_ = soft;
            else
                limit.rlim_cur = soft;
        }
        limit_ = limit.rlim_cur;
    }
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const unsigned long long setApart =
        openDescriptors() + kProcessMargin + kReservePerAssociation * associationSlots;
    const unsigned long long room = limit_ > setApart ? (limit_ - setApart) / kPerConnection : 0;
    connections_ = static_cast<size_t>(std::max<unsigned long long>(room, 1));
}

DescriptorBudget::~DescriptorBudget()
{
    if (wakeFd_ >= 0)
        close(wakeFd_);
}

std::string DescriptorBudget::describe() const
{
    std::string text = "open-file limit " + std::to_string(limit_);
    if (raisedFrom_ != 0)
        text += " (raised from " + std::to_string(raisedFrom_) + ")";
    return text + ": room for " + std::to_string(connections_) + " connections at once";
}

void DescriptorBudget::closed()
{
    --held_;
    const std::uint64_t one = 1;
    if (write(wakeFd_, &one, sizeof one) < 0) {
        // Full counter: the loop is awake already.
    }
}

void DescriptorBudget::clearWake()
{
    std::uint64_t count = 0;
    if (read(wakeFd_, &count, sizeof count) < 0) {
        // Nothing to clear.
    }
}

void DescriptorBudget::noteExhausted()
{
    const Clock::time_point now = Clock::now();
    if (!reported_) {
        reported_ = true;
        lastReport_ = now;
        logLine("open files: the open-file limit (" + std::to_string(limit_) + ", room for " +
                std::to_string(connections_) +
                " connections) is reached; new connections wait until one ends (repeats are counted every " +
                std::to_string(kReportInterval.count()) + " s)");
        return;
    }
    ++unreported_;
    reportIfDue();
}

int DescriptorBudget::msUntilReport() const
{
    if (unreported_ == 0)
        return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(lastReport_ + kReportInterval - Clock::now());
    return static_cast<int>(std::max<long long>(left.count(), 0));
}

void DescriptorBudget::reportIfDue()
{
    const Clock::time_point now = Clock::now();
    if (unreported_ == 0 || now - lastReport_ < kReportInterval)
        return;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - lastReport_).count();
    logLine("open files: the open-file limit was reached " + std::to_string(unreported_) + " more times in " +
            std::to_string(seconds) + " s");
    unreported_ = 0;
    lastReport_ = now;
}

} // namespace host
