/*
 * Histogram keeps one relaxed atomic count per bound plus one for +Inf, and an atomic sum;
 * snapshot() copies them one by one.
 */
#include "observe/metric_types.h"

#include <algorithm>

namespace host::observe {

Histogram::Histogram(std::vector<double> upperBounds)
    : upperBounds_(std::move(upperBounds)),
      buckets_(std::make_unique<std::atomic<std::uint64_t>[]>(upperBounds_.size() + 1))
{
}

void Histogram::observe(double value) noexcept
{
    // A value equal to a bound belongs to that bound's bucket ("le").
    const auto bucket = std::lower_bound(upperBounds_.begin(), upperBounds_.end(), value) - upperBounds_.begin();
    // With bounds {0.1, 0.5, 1}, 0.5 lands at index 1 and 2 at index 3, the +Inf bucket.
    buckets_[bucket].fetch_add(1, std::memory_order_relaxed);
    sum_.fetch_add(value, std::memory_order_relaxed);
}

HistogramSnapshot Histogram::snapshot() const
{
    HistogramSnapshot snapshot;
    snapshot.upperBounds = upperBounds_;
    snapshot.bucketCounts.reserve(upperBounds_.size() + 1);
    // The <= includes the +Inf bucket.
    for (size_t i = 0; i <= upperBounds_.size(); ++i)
        snapshot.bucketCounts.push_back(buckets_[i].load(std::memory_order_relaxed));
    snapshot.sum = sum_.load(std::memory_order_relaxed);
    return snapshot;
}

} // namespace host::observe
