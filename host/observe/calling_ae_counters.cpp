/*
 * Counts by calling AE title and a second label. Each title in a known set gets its own row, and
 * every other title shares one row. setKnownTitles replaces the known table whole and never
 * changes it afterwards, so seriesFor and collectSamples hold the mutex only to look up a row or
 * copy the pointer.
 */
#include "observe/calling_ae_counters.h"

#include "peers/ae_title.h"

#include <stdexcept>

namespace host::observe {

CallingAeCounters::CallingAeCounters(std::string name, std::string help, LabelValues second)
    : Collector(std::move(name), std::move(help), MetricType::Counter), second_(std::move(second)),
      others_(newRow(std::string(kOtherCallingAeTitles))), known_(std::make_shared<Table>())
{
    checkLabelValues(second_);
    // A matching name would give each sample two labels with the same name.
    if (second_.name == kCallingAeTitleLabel)
        throw std::invalid_argument("the second label of '" + this->name() + "' repeats the calling AE title's");
}

std::shared_ptr<CallingAeCounters::Row> CallingAeCounters::newRow(std::string label) const
{
    auto row = std::make_shared<Row>();
    row->label = std::move(label);
    // One counter for each value of the second label, indexed as in second_.values.
    for (size_t i = 0; i < second_.values.size(); ++i)
        row->counters.emplace_back();
    return row;
}

Status CallingAeCounters::setKnownTitles(std::span<const std::string> titles)
{
    if (titles.size() > kMaxKnownCallingAeTitles)
        return Status::failure("the peers table names " + std::to_string(titles.size()) +
                               " calling AE titles; metrics label at most " +
                               std::to_string(kMaxKnownCallingAeTitles));
    // Every title is checked before the lock is taken, so a failure leaves the current table
    // untouched.
    for (const std::string& title : titles)
        if (!peers::checkAeTitle(peers::trimAeTitle(title)))
            return Status::failure("a calling AE title of the peers table is not 1 to 16 printable ASCII "
                                   "characters without a backslash");

    std::lock_guard<std::mutex> lock(mutex_);
    auto table = std::make_shared<Table>();
    for (const std::string& title : titles) {
        const std::string_view trimmed = peers::trimAeTitle(title);
        const auto kept = known_->find(trimmed);
        // A title already known keeps its row and its counts across a reload. Titles equal after
        // trimming share one row, since emplace keeps the first.
        table->emplace(trimmed, kept != known_->end() ? kept->second : newRow(std::string(trimmed)));
    }
    known_ = std::move(table);
    return Status::ok();
}

CallingAeSeries CallingAeCounters::seriesFor(std::string_view title) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = known_->find(peers::trimAeTitle(title));
    return CallingAeSeries(found != known_->end() ? found->second : others_);
}

void CallingAeCounters::collectSamples(ExpositionWriter& writer) const
{
    std::shared_ptr<const Table> known;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        known = known_;
    }
    const auto rowSamples = [&](const Row& row) {
        for (size_t i = 0; i < second_.values.size(); ++i) {
            const LabelPair labels[] = {{kCallingAeTitleLabel, row.label}, {second_.name, second_.values[i]}};
            writer.sample(name(), labels, row.counters[i].value());
        }
    };
    // With 3 known titles and 2 second-label values this writes 8 samples: 2 for each known row,
    // then 2 for the others row.
    for (const auto& [title, row] : *known)
        rowSamples(*row);
    rowSamples(*others_);
}

} // namespace host::observe
