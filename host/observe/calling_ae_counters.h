// Counters labelled by the calling AE title and by one fixed label (the
// objects' status): a series for every title of the peers table, and one
// for every other title, kOtherCallingAeTitles, so that what a peer sends
// as its title never adds a series.
//
// The store path asks once per association for the series of its calling
// AE title (seriesFor, a lookup under a short lock) and then increments
// through the handle without locking. When the peers table is read again,
// setKnownTitles replaces the titles as a whole: a title that stays keeps
// its counts, an association that began before goes on counting into the
// series it was handed (which a scrape no longer shows once its title has
// gone).
//
// Thread-safe.
#ifndef HOST_OBSERVE_CALLING_AE_COUNTERS_H
#define HOST_OBSERVE_CALLING_AE_COUNTERS_H

#include "base/status.h"
#include "observe/metrics_registry.h"

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace host::observe {

// The label value of every calling AE title not in the peers table: longer
// than an AE title can be, so no peer's title can stand for it.
inline constexpr std::string_view kOtherCallingAeTitles = "(not in the peers table)";
// How many titles the table may name: a bound on the number of series.
inline constexpr size_t kMaxKnownCallingAeTitles = 1000;
inline constexpr std::string_view kCallingAeTitleLabel = "calling_ae_title";

// The counters of one calling AE title; a copy is cheap and stays valid
// after the title has left the table.
class CallingAeSeries {
public:
    Counter& at(size_t index) const { return row_->counters[index]; }
    template <typename Enum>
        requires std::is_enum_v<Enum>
    Counter& at(Enum value) const
    {
        return at(static_cast<size_t>(value));
    }
    // The label value: the title, or kOtherCallingAeTitles.
    const std::string& label() const { return row_->label; }

private:
    friend class CallingAeCounters;
    struct Row {
        std::string label;
        std::deque<Counter> counters; // one per value of the fixed label
    };
    explicit CallingAeSeries(std::shared_ptr<Row> row) : row_(std::move(row)) {}

    std::shared_ptr<Row> row_;
};

class CallingAeCounters : public Collector {
public:
    // `second`: the fixed label (its values are the indices of at()).
    CallingAeCounters(std::string name, std::string help, LabelValues second);

    // Makes `titles` (spaces around them insignificant, as in AE titles)
    // the known ones. A failure (more than kMaxKnownCallingAeTitles, or a
    // title that is not 1 to 16 printable ASCII characters without a
    // backslash) keeps the titles known before.
    Status setKnownTitles(std::span<const std::string> titles);

    // The series of `title` (trimmed of spaces), or of the other titles.
    CallingAeSeries seriesFor(std::string_view title) const;

protected:
    void collectSamples(ExpositionWriter& writer) const override;

private:
    using Row = CallingAeSeries::Row;
    using Table = std::map<std::string, std::shared_ptr<Row>, std::less<>>;

    std::shared_ptr<Row> newRow(std::string label) const;

    const LabelValues second_;
    const std::shared_ptr<Row> others_;
    mutable std::mutex mutex_;
    std::shared_ptr<const Table> known_;
};

} // namespace host::observe

#endif // HOST_OBSERVE_CALLING_AE_COUNTERS_H
