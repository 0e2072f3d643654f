// The metrics of one process and their rendering for a scrape.
//
// Every label a metric has takes its values from a list fixed when the
// metric is made (LabelValues); the hot path reaches a series by the index
// of its value, never by a text, so no value seen at run time (a peer's AE
// title, an error text) can add a series: the number of series is bounded
// by construction. Gauges whose value lives elsewhere (free space, a
// backlog) are read by a function when scraped.
//
// Making a metric with an invalid or repeated name, an empty or repeated
// label value, or histogram bounds that are not finite and ascending is a
// fault of the program and throws std::invalid_argument.
//
// Thread-safe. Metrics are made at start-up; a reference to one stays valid
// as long as the registry. render() runs the readers and collectors under
// the registry's lock, so they must not call back into the registry.
#ifndef HOST_OBSERVE_METRICS_REGISTRY_H
#define HOST_OBSERVE_METRICS_REGISTRY_H

#include "observe/exposition.h"
#include "observe/metric_types.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace host::observe {

// A label's name and every value it can take.
struct LabelValues {
    std::string name;
    std::vector<std::string> values;
};

// One metric family: its HELP and TYPE lines and its samples.
class Collector {
public:
    Collector(std::string name, std::string help, MetricType type);
    virtual ~Collector() = default;

    const std::string& name() const { return name_; }
    void collect(ExpositionWriter& writer) const;

protected:
    virtual void collectSamples(ExpositionWriter& writer) const = 0;

private:
    const std::string name_;
    const std::string help_;
    const MetricType type_;
};

// Counters, one per value of a label, reached by the value's index (an
// enumerator of the caller's, in the order of the values).
class LabelledCounters : public Collector {
public:
    LabelledCounters(std::string name, std::string help, LabelValues label);

    Counter& at(size_t index) { return counters_[index]; }
    template <typename Enum>
        requires std::is_enum_v<Enum>
    Counter& at(Enum value)
    {
        return counters_[static_cast<size_t>(value)];
    }

protected:
    void collectSamples(ExpositionWriter& writer) const override;

private:
    const LabelValues label_;
    std::deque<Counter> counters_; // atomics: made in place, never moved
};

// Checks a metric name ([a-zA-Z_:][a-zA-Z0-9_:]*), a label name
// ([a-zA-Z_][a-zA-Z0-9_]*, not beginning "__") and a label's values; throws
// std::invalid_argument.
void checkMetricName(std::string_view name);
void checkLabelName(std::string_view name);
void checkLabelValues(const LabelValues& label);

class MetricsRegistry {
public:
    Counter& addCounter(std::string name, std::string help);
    LabelledCounters& addCounters(std::string name, std::string help, LabelValues label);
    Gauge& addGauge(std::string name, std::string help);
    Histogram& addHistogram(std::string name, std::string help, std::vector<double> upperBounds);
    // A gauge of 1 whose labels tell about the program ("build_info").
    void addInfo(std::string name, std::string help, std::vector<std::pair<std::string, std::string>> labels);
    // A gauge read when scraped; no sample while `read` answers nothing.
    void addGaugeReading(std::string name, std::string help, std::function<std::optional<double>()> read);
    // Gauges read when scraped, one per value of `label`: `read` answers
    // them in the order of the values; a value it leaves out (an empty
    // optional, or past the end of its answer) has no sample.
    void addGaugeReadings(std::string name, std::string help, LabelValues label,
                          std::function<std::vector<std::optional<double>>()> read);
    // A family that renders itself (for labels whose values change as a
    // whole, such as the peers table's AE titles).
    void add(std::unique_ptr<Collector> collector);

    // Every metric in the order it was made.
    std::string render() const;

private:
    template <typename T>
    T& keep(std::unique_ptr<T> collector);

    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Collector>> collectors_;
};

} // namespace host::observe

#endif // HOST_OBSERVE_METRICS_REGISTRY_H
