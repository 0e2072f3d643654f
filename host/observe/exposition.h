// Writes metrics in the Prometheus text exposition format (version 0.0.4):
// per metric a "# HELP" and a "# TYPE" line, then one line per sample,
// "name{label="value",...} value". Help texts escape backslash and line
// feed; label values also escape the double quote. Numbers are written in
// the shortest form that reads back as the same double (whole numbers as
// integers), with "+Inf", "-Inf" and "NaN" for the values that have no
// digits.
//
// The writer checks nothing: names come from the registry, which checks
// them when a metric is made. Not thread-safe: one writer per rendering.
#ifndef HOST_OBSERVE_EXPOSITION_H
#define HOST_OBSERVE_EXPOSITION_H

#include "observe/metric_types.h"

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace host::observe {

// The content type of what the writer writes, for the HTTP answer.
inline constexpr const char* kExpositionContentType = "text/plain; version=0.0.4; charset=utf-8";

enum class MetricType { Counter, Gauge, Histogram };

struct LabelPair {
    std::string_view name;
    std::string_view value;
};

class ExpositionWriter {
public:
    // Begins a metric: its HELP and TYPE lines.
    void header(std::string_view name, std::string_view help, MetricType type);

    void sample(std::string_view name, std::span<const LabelPair> labels, double value);
    void sample(std::string_view name, std::span<const LabelPair> labels, std::uint64_t value);
    void sample(std::string_view name, std::span<const LabelPair> labels, std::int64_t value);

    // The _bucket (cumulative, with "le"), _sum and _count lines of one
    // histogram's series, after `labels`.
    void histogram(std::string_view name, std::span<const LabelPair> labels, const HistogramSnapshot& snapshot);

    const std::string& text() const { return text_; }
    std::string take() { return std::move(text_); }

private:
    void beginSample(std::string_view name, std::span<const LabelPair> labels,
                     std::initializer_list<LabelPair> more = {});

    std::string text_;
};

// The text of a sample value: "0.25", "0.0005", "1e-05", "42", "+Inf", "NaN".
std::string formatSampleValue(double value);
// `value` as a label value goes between double quotes.
std::string escapeLabelValue(std::string_view value);
// `help` as the text of a HELP line.
std::string escapeHelp(std::string_view help);

} // namespace host::observe

#endif // HOST_OBSERVE_EXPOSITION_H
