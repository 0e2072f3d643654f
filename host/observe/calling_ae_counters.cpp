#include "observe/calling_ae_counters.h"

#include <stdexcept>

namespace host::observe {
namespace {

std::string_view trimmedOfSpaces(std::string_view text)
{
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool isLabelledTitle(std::string_view title)
{
    if (title.empty() || title.size() > 16)
        return false;
    for (unsigned char c : title)
        if (c < 0x20 || c > 0x7e || c == '\\')
            return false;
    return true;
}

} // namespace

CallingAeCounters::CallingAeCounters(std::string name, std::string help, LabelValues second)
    : Collector(std::move(name), std::move(help), MetricType::Counter), second_(std::move(second)),
      others_(newRow(std::string(kOtherCallingAeTitles))), known_(std::make_shared<Table>())
{
    checkLabelValues(second_);
    if (second_.name == kCallingAeTitleLabel)
        throw std::invalid_argument("the second label of '" + this->name() + "' repeats the calling AE title's");
}

std::shared_ptr<CallingAeCounters::Row> CallingAeCounters::newRow(std::string label) const
{
    auto row = std::make_shared<Row>();
    row->label = std::move(label);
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
    for (const std::string& title : titles)
        if (!isLabelledTitle(trimmedOfSpaces(title)))
            return Status::failure("a calling AE title of the peers table is not 1 to 16 printable ASCII "
                                   "characters without a backslash");

    std::lock_guard<std::mutex> lock(mutex_);
    auto table = std::make_shared<Table>();
    for (const std::string& title : titles) {
        const std::string_view trimmed = trimmedOfSpaces(title);
        const auto kept = known_->find(trimmed);
        table->emplace(trimmed, kept != known_->end() ? kept->second : newRow(std::string(trimmed)));
    }
    known_ = std::move(table);
    return Status::ok();
}

CallingAeSeries CallingAeCounters::seriesFor(std::string_view title) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = known_->find(trimmedOfSpaces(title));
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
    for (const auto& [title, row] : *known)
        rowSamples(*row);
    rowSamples(*others_);
}

} // namespace host::observe
