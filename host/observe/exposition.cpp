/*
 * Builds one Prometheus text exposition in a single string. header() writes a metric's HELP and
 * TYPE lines. Every sample overload goes through beginSample() for the name and label list, then
 * appends the value and a line feed. histogram() turns per-bucket counts into cumulative "le"
 * lines and then adds _sum and _count. One escaping helper serves both help texts and label
 * values, and its quote flag decides whether the double quote is escaped.
 */
#include "observe/exposition.h"

#include <charconv>
#include <cmath>

namespace host::observe {
namespace {

const char* typeName(MetricType type)
{
    switch (type) {
    case MetricType::Counter:
        return "counter";
    case MetricType::Gauge:
        return "gauge";
    case MetricType::Histogram:
        return "histogram";
    }
    // Reached only when `type` holds no enumerator. The switch has no default, so the compiler can
    // warn about an enumerator that is not named.
    return "untyped";
}

// Backslash is tested first, so "a\b" becomes "a\\b". The double quote is escaped only when
// `quote` is set, which is true for label values and false for HELP text.
void appendEscaped(std::string& out, std::string_view text, bool quote)
{
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (quote && c == '"')
            out += "\\\"";
        else
            out += c;
    }
}

template <typename Integer>
void appendInteger(std::string& out, Integer value)
{
    // 24 characters hold any 64-bit integer: 20 digits for the largest unsigned value, or a sign
    // and 19 digits for the smallest signed one. to_chars therefore cannot run out of room, and
    // its ptr is used unchecked.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

} // namespace

std::string formatSampleValue(double value)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "+Inf" : "-Inf";
    // 32 characters hold any long long and the shortest general form of any double. The 1e15 bound
    // keeps the cast to long long in range and within exactly representable integers. For example,
    // 5368709120.0 takes the integer branch and gives "5368709120", 0.25 takes the general branch
    // and gives "0.25", and -0.0 equals its trunc, so it casts to 0 and gives "0".
    char digits[32];
    // Whole numbers as integers ("5368709120" free bytes); others in the
    // shortest form, in exponent notation only for very small or large
    // magnitudes ("0.0005", "1e-05"), as Prometheus' own clients write them.
    const auto end = std::abs(value) < 1e15 && value == std::trunc(value)
                         ? std::to_chars(digits, digits + sizeof digits, static_cast<long long>(value)).ptr
                         : std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general).ptr;
    return std::string(digits, end);
}

std::string escapeLabelValue(std::string_view value)
{
    std::string out;
    appendEscaped(out, value, true);
    return out;
}

std::string escapeHelp(std::string_view help)
{
    std::string out;
    appendEscaped(out, help, false);
    return out;
}

void ExpositionWriter::header(std::string_view name, std::string_view help, MetricType type)
{
    text_ += "# HELP ";
    text_ += name;
    text_ += ' ';
    appendEscaped(text_, help, false);
    text_ += "\n# TYPE ";
    text_ += name;
    text_ += ' ';
    text_ += typeName(type);
    text_ += '\n';
}

void ExpositionWriter::beginSample(std::string_view name, std::span<const LabelPair> labels,
                                   std::initializer_list<LabelPair> more)
{
    text_ += name;
    // With no labels from either list, no braces are written, only "name value".
    if (labels.empty() && more.size() == 0) {
        text_ += ' ';
        return;
    }
    // The separator starts as '{' and becomes ',' after the first label. Labels from both lists
    // therefore join into one list, for example {ae="X",le="0.5"}.
    char separator = '{';
    const auto append = [&](const LabelPair& label) {
        text_ += separator;
        text_ += label.name;
        text_ += "=\"";
        appendEscaped(text_, label.value, true);
        text_ += '"';
        separator = ',';
    };
    for (const LabelPair& label : labels)
        append(label);
    for (const LabelPair& label : more)
        append(label);
    text_ += "} ";
}

void ExpositionWriter::sample(std::string_view name, std::span<const LabelPair> labels, double value)
{
    beginSample(name, labels);
    text_ += formatSampleValue(value);
    text_ += '\n';
}

void ExpositionWriter::sample(std::string_view name, std::span<const LabelPair> labels, std::uint64_t value)
{
    beginSample(name, labels);
    appendInteger(text_, value);
    text_ += '\n';
}

void ExpositionWriter::sample(std::string_view name, std::span<const LabelPair> labels, std::int64_t value)
{
    beginSample(name, labels);
    appendInteger(text_, value);
    text_ += '\n';
}

void ExpositionWriter::histogram(std::string_view name, std::span<const LabelPair> labels,
                                 const HistogramSnapshot& snapshot)
{
    const std::string bucket = std::string(name) + "_bucket";
    std::uint64_t cumulative = 0;
    // bucketCounts are per bucket; the running sum makes each line cumulative. An index past
    // upperBounds is labelled "+Inf". For example, bounds {1,2} with counts {3,0,4} give le="1" 3,
    // le="2" 3, le="+Inf" 7.
    for (size_t i = 0; i < snapshot.bucketCounts.size(); ++i) {
        cumulative += snapshot.bucketCounts[i];
        const std::string bound =
            i < snapshot.upperBounds.size() ? formatSampleValue(snapshot.upperBounds[i]) : std::string("+Inf");
        beginSample(bucket, labels, {{"le", bound}});
        appendInteger(text_, cumulative);
        text_ += '\n';
    }
    sample(std::string(name) + "_sum", labels, snapshot.sum);
    // _count is the final cumulative sum, so it equals the last bucket line, and it is 0 when
    // there are no buckets.
    sample(std::string(name) + "_count", labels, cumulative);
}

} // namespace host::observe
