// The values a metric holds: a counter that only goes up, a gauge that goes
// up and down, and a histogram with fixed buckets. Updating one is a few
// relaxed atomic operations and never takes a lock, so the receive path can
// update them on every object; reading is for the scrape, which may see one
// update in a histogram's buckets before it sees it in the sum.
//
// Thread-safe: every member from any thread.
#ifndef HOST_OBSERVE_METRIC_TYPES_H
#define HOST_OBSERVE_METRIC_TYPES_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace host::observe {

class Counter {
public:
    void increment(std::uint64_t by = 1) noexcept { value_.fetch_add(by, std::memory_order_relaxed); }
    std::uint64_t value() const noexcept { return value_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> value_{0};
};

class Gauge {
public:
    void set(std::int64_t value) noexcept { value_.store(value, std::memory_order_relaxed); }
    void add(std::int64_t by) noexcept { value_.fetch_add(by, std::memory_order_relaxed); }
    std::int64_t value() const noexcept { return value_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::int64_t> value_{0};
};

// What a histogram held when read: per bucket (upper bounds ascending, then
// +Inf) the observations that fell into it, not yet added up.
struct HistogramSnapshot {
    std::vector<double> upperBounds;
    std::vector<std::uint64_t> bucketCounts; // upperBounds.size() + 1 entries
    double sum = 0;
};

class Histogram {
public:
    // `upperBounds`: finite, strictly ascending, at least one (checked by
    // the registry that makes histograms).
    explicit Histogram(std::vector<double> upperBounds);

    // Counts `value` in the first bucket whose upper bound is at least
    // `value` (or in +Inf) and adds it to the sum.
    void observe(double value) noexcept;
    void observe(std::chrono::steady_clock::duration duration) noexcept
    {
        observe(std::chrono::duration<double>(duration).count());
    }

    HistogramSnapshot snapshot() const;
    std::span<const double> upperBounds() const { return upperBounds_; }

private:
    const std::vector<double> upperBounds_;
    const std::unique_ptr<std::atomic<std::uint64_t>[]> buckets_;
    std::atomic<double> sum_{0};
};

} // namespace host::observe

#endif // HOST_OBSERVE_METRIC_TYPES_H
