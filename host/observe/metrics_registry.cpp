/*
 * Implements the registry. Each family is a Collector subclass: a plain counter or gauge, a
 * histogram, an info gauge, gauges read by a function, or counters per label value. The add
 * methods check their arguments, build a collector and pass it to keep(), which refuses a repeated
 * name and appends the collector under the lock. The reference returned points into the heap
 * object, so it stays valid as the vector grows. render() walks the collectors under that same
 * lock, and each writes its header and then its samples.
 */
#include "observe/metrics_registry.h"

#include <cmath>
#include <set>
#include <stdexcept>

namespace host::observe {
namespace {

// These test ASCII ranges, so the result does not depend on the locale as isalpha() would.
bool isLetterOrUnderscore(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

template <typename Metric>
class SingleMetric : public Collector {
public:
    SingleMetric(std::string name, std::string help, MetricType type) : Collector(std::move(name), std::move(help), type)
    {
    }
    Metric metric;

protected:
    // One sample with no labels; used here with Counter and Gauge, each of which has value().
    void collectSamples(ExpositionWriter& writer) const override { writer.sample(name(), {}, metric.value()); }
};

class SingleHistogram : public Collector {
public:
    SingleHistogram(std::string name, std::string help, std::vector<double> upperBounds)
        : Collector(std::move(name), std::move(help), MetricType::Histogram), histogram(std::move(upperBounds))
    {
    }
    Histogram histogram;

protected:
    void collectSamples(ExpositionWriter& writer) const override
    {
        // One snapshot, so every bucket line comes from the same copy.
        writer.histogram(name(), {}, histogram.snapshot());
    }
};

class Info : public Collector {
public:
    Info(std::string name, std::string help, std::vector<std::pair<std::string, std::string>> labels)
        : Collector(std::move(name), std::move(help), MetricType::Gauge), labels_(std::move(labels))
    {
    }

protected:
    void collectSamples(ExpositionWriter& writer) const override
    {
        std::vector<LabelPair> pairs;
        for (const auto& [labelName, value] : labels_)
            pairs.push_back({labelName, value});
        // The value is always 1; the labels carry what it tells.
        writer.sample(name(), pairs, std::int64_t{1});
    }

private:
    const std::vector<std::pair<std::string, std::string>> labels_;
};

class GaugeReading : public Collector {
public:
    GaugeReading(std::string name, std::string help, std::function<std::optional<double>()> read)
        : Collector(std::move(name), std::move(help), MetricType::Gauge), read_(std::move(read))
    {
    }

protected:
    void collectSamples(ExpositionWriter& writer) const override
    {
        // With no value the family still has its HELP and TYPE lines, written by collect(), but no
        // sample.
        if (const std::optional<double> value = read_())
            writer.sample(name(), {}, *value);
    }

private:
    const std::function<std::optional<double>()> read_;
};

class GaugeReadings : public Collector {
public:
    GaugeReadings(std::string name, std::string help, LabelValues label,
                  std::function<std::vector<std::optional<double>>()> read)
        : Collector(std::move(name), std::move(help), MetricType::Gauge), label_(std::move(label)),
          read_(std::move(read))
    {
    }

protected:
    void collectSamples(ExpositionWriter& writer) const override
    {
        const std::vector<std::optional<double>> values = read_();
        // The loop stops at the shorter list: values {a, b, c} with the answer {1, empty} give a
        // sample for a only.
        for (size_t i = 0; i < label_.values.size() && i < values.size(); ++i)
            if (values[i]) {
                const LabelPair pair{label_.name, label_.values[i]};
                writer.sample(name(), {&pair, 1}, *values[i]);
            }
    }

private:
    const LabelValues label_;
    const std::function<std::vector<std::optional<double>>()> read_;
};

} // namespace

void checkMetricName(std::string_view name)
{
    // The first character may be ':' for a metric name but not a digit: ":x" passes and "1x"
    // throws; the loop rechecks the first character harmlessly.
    bool valid = !name.empty() && (isLetterOrUnderscore(name[0]) || name[0] == ':');
    for (char c : name)
        valid = valid && (isLetterOrUnderscore(c) || isDigit(c) || c == ':');
    if (!valid)
        throw std::invalid_argument("not a metric name: '" + std::string(name) + "'");
}

void checkLabelName(std::string_view name)
{
    bool valid = !name.empty() && isLetterOrUnderscore(name[0]) && !name.starts_with("__");
    for (char c : name)
        valid = valid && (isLetterOrUnderscore(c) || isDigit(c));
    if (!valid)
        throw std::invalid_argument("not a label name: '" + std::string(name) + "'");
}

void checkLabelValues(const LabelValues& label)
{
    checkLabelName(label.name);
    if (label.name == "le")
        throw std::invalid_argument("the label name 'le' belongs to histogram buckets");
    // The views point into label.values, which outlives the set.
    std::set<std::string_view> seen;
    for (const std::string& value : label.values)
        // An empty value means the same as no label at all.
        if (value.empty() || !seen.insert(value).second)
            throw std::invalid_argument("label '" + label.name + "' has an empty or repeated value '" + value + "'");
}

Collector::Collector(std::string name, std::string help, MetricType type)
    : name_(std::move(name)), help_(std::move(help)), type_(type)
{
    // The name is checked here, so every collector, including one handed to add(), has a valid
    // name; labels are checked by LabelledCounters and by the registry.
    checkMetricName(name_);
}

void Collector::collect(ExpositionWriter& writer) const
{
    writer.header(name_, help_, type_);
    collectSamples(writer);
}

LabelledCounters::LabelledCounters(std::string name, std::string help, LabelValues label)
    : Collector(std::move(name), std::move(help), MetricType::Counter), label_(std::move(label))
{
    checkLabelValues(label_);
    // One counter per value, in the values' order, so index i counts values[i].
    for (size_t i = 0; i < label_.values.size(); ++i)
        counters_.emplace_back();
}

void LabelledCounters::collectSamples(ExpositionWriter& writer) const
{
    for (size_t i = 0; i < label_.values.size(); ++i) {
        const LabelPair pair{label_.name, label_.values[i]};
        writer.sample(name(), {&pair, 1}, counters_[i].value());
    }
}

template <typename T>
T& MetricsRegistry::keep(std::unique_ptr<T> collector)
{
    // The duplicate check and the append share the lock render() takes, so a scrape never walks
    // collectors_ while it grows.
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& kept : collectors_)
        if (kept->name() == collector->name())
            throw std::invalid_argument("a metric named '" + collector->name() + "' exists already");
    // The reference is taken before the move; moving the unique_ptr leaves the object where it is.
    T& kept = *collector;
    collectors_.push_back(std::move(collector));
    return kept;
}

Counter& MetricsRegistry::addCounter(std::string name, std::string help)
{
    return keep(std::make_unique<SingleMetric<Counter>>(std::move(name), std::move(help), MetricType::Counter))
        .metric;
}

LabelledCounters& MetricsRegistry::addCounters(std::string name, std::string help, LabelValues label)
{
    return keep(std::make_unique<LabelledCounters>(std::move(name), std::move(help), std::move(label)));
}

Gauge& MetricsRegistry::addGauge(std::string name, std::string help)
{
    return keep(std::make_unique<SingleMetric<Gauge>>(std::move(name), std::move(help), MetricType::Gauge)).metric;
}

Histogram& MetricsRegistry::addHistogram(std::string name, std::string help, std::vector<double> upperBounds)
{
    // An empty list is refused, as are {0.1, 0.1} (not strictly ascending) and any NaN or
    // infinity; the name is checked later, by Collector.
    bool valid = !upperBounds.empty();
    for (size_t i = 0; i < upperBounds.size(); ++i)
        valid = valid && std::isfinite(upperBounds[i]) && (i == 0 || upperBounds[i - 1] < upperBounds[i]);
    if (!valid)
        throw std::invalid_argument("histogram '" + name + "' wants finite, strictly ascending bucket bounds");
    return keep(std::make_unique<SingleHistogram>(std::move(name), std::move(help), std::move(upperBounds)))
        .histogram;
}

void MetricsRegistry::addInfo(std::string name, std::string help,
                              std::vector<std::pair<std::string, std::string>> labels)
{
    // Each pair is checked as a one-value label: a valid name other than 'le' and a non-empty
    // value.
    for (const auto& [labelName, value] : labels)
        checkLabelValues({labelName, {value}});
    keep(std::make_unique<Info>(std::move(name), std::move(help), std::move(labels)));
}

void MetricsRegistry::addGaugeReading(std::string name, std::string help, std::function<std::optional<double>()> read)
{
    keep(std::make_unique<GaugeReading>(std::move(name), std::move(help), std::move(read)));
}

void MetricsRegistry::addGaugeReadings(std::string name, std::string help, LabelValues label,
                                       std::function<std::vector<std::optional<double>>()> read)
{
    // The label is checked here, since GaugeReadings does not check it itself.
    checkLabelValues(label);
    keep(std::make_unique<GaugeReadings>(std::move(name), std::move(help), std::move(label), std::move(read)));
}

void MetricsRegistry::add(std::unique_ptr<Collector> collector)
{
    // Only the name is checked, by Collector's constructor and by keep(); the collector's labels
    // are its own.
    keep(std::move(collector));
}

std::string MetricsRegistry::render() const
{
    ExpositionWriter writer;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& collector : collectors_)
        collector->collect(writer);
    return writer.take();
}

} // namespace host::observe
