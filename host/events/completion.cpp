/*
 * Tracks stored objects per study and series from a stream of events and decides when a study or
 * series has gone quiet long enough to emit a completion for it. observe() feeds both
 * stored-object and completion events into per-study and per-series groups; takeDue() and
 * nextDue() read those groups against a time. Each emitted completion carries the group's update
 * number and the last sequence it covers. Studies are dropped once settled and older than the
 * forget period, and rebuildFrom() tells how far back a replay must start to rebuild the ones
 * still held.
 */
#include "events/completion.h"

#include <algorithm>

namespace host::events {

CompletionTracker::CompletionTracker(CompletionSettings settings) : settings_(settings) {}

void CompletionTracker::Group::add(const Event& event, const std::string& callingAeTitle)
{
    // A first sequence of 0 marks a group that has not yet been given an event.
    if (firstSequence == 0) {
        firstSequence = event.sequence;
        firstArrival = event.time;
        lastArrival = event.time;
    }
    // Arrivals may come out of order: events at times 10 then 5 leave the first arrival at 5 and
    // the last at 10.
    firstArrival = std::min(firstArrival, event.time);
    lastArrival = std::max(lastArrival, event.time);
    lastSequence = event.sequence;
    if (std::find(callingAeTitles.begin(), callingAeTitles.end(), callingAeTitle) == callingAeTitles.end())
        callingAeTitles.push_back(callingAeTitle);
}

void CompletionTracker::observe(const Event& event)
{
    if (event.type == EventType::objectStored) {
        const StoredObject& object = event.object();
        Study& study = studies_[object.studyInstanceUid];
        auto [found, isNew] = study.series.try_emplace(object.seriesInstanceUid);
        Series& series = found->second;
        if (isNew)
            study.seriesOrder.push_back(object.seriesInstanceUid);
        auto [entry, added] = series.bySopInstanceUid.try_emplace(object.sopInstanceUid, series.objects.size());
        // A repeated SOP instance UID keeps its place and count and only takes the newer path.
        if (added)
            series.objects.push_back({object.sopInstanceUid, object.path});
        else
            series.objects[entry->second].path = object.path;
        series.group.add(event, object.callingAeTitle);
        study.group.add(event, object.callingAeTitle);
        return;
    }
    const Completion& completion = event.completion();
    const auto study = studies_.find(completion.studyInstanceUid);
    if (study == studies_.end())
        return; // forgotten since, or begun before the rebuild's first record
    Group* group = &study->second.group;
    if (event.type == EventType::seriesComplete) {
        const auto series = study->second.series.find(completion.seriesInstanceUid);
        if (series == study->second.series.end())
            return;
        group = &series->second.group;
    }
    // Replayed or duplicated completions only raise the counters, never lower them: a seen update
    // number of 2 makes the next emitted one at least 3.
    group->eventsEmitted = std::max(group->eventsEmitted, completion.updateSequence + 1);
    group->emittedThrough = std::max(group->emittedThrough, completion.coveredThrough);
}

bool CompletionTracker::isDue(const Group& group, TimePoint now) const
{
    return group.hasNewObjects() && group.lastArrival + settings_.quietPeriod <= now;
}

Completion CompletionTracker::emit(Group& group) const
{
    Completion completion;
    completion.callingAeTitles = group.callingAeTitles;
    completion.firstArrival = group.firstArrival;
    completion.lastArrival = group.lastArrival;
    // Update numbers count from 0: the first completion of a group carries 0, the next 1.
    completion.updateSequence = group.eventsEmitted;
    completion.quietSeconds = static_cast<std::uint64_t>(settings_.quietPeriod.count());
    completion.coveredThrough = group.lastSequence;
    ++group.eventsEmitted;
    group.emittedThrough = group.lastSequence;
    return completion;
}

std::vector<DueCompletion> CompletionTracker::takeDue(TimePoint now)
{
    std::vector<DueCompletion> due;
    // A zero quiet period disables completions altogether, and nextDue() agrees.
    if (settings_.quietPeriod.count() == 0)
        return due;
    // Oldest last arrival first; journal order among equal times.
    std::vector<std::pair<std::pair<TimePoint, Sequence>, std::vector<DueCompletion>>> byStudy;
    for (auto it = studies_.begin(); it != studies_.end();) {
        Study& study = it->second;
        std::vector<DueCompletion> ofStudy;
        for (const std::string& seriesUid : study.seriesOrder) {
            Series& series = study.series.at(seriesUid);
            if (!isDue(series.group, now))
                continue;
            Completion completion = emit(series.group);
            completion.studyInstanceUid = it->first;
            completion.seriesInstanceUid = seriesUid;
            completion.objectCount = series.objects.size();
            for (const ObjectEntry& object : series.objects)
                completion.paths.push_back(object.path);
            // Each study's series completions come before its own study completion, in the order
            // the series first appeared.
            ofStudy.push_back({EventType::seriesComplete, std::move(completion)});
        }
        if (isDue(study.group, now)) {
            Completion completion = emit(study.group);
            completion.studyInstanceUid = it->first;
            completion.seriesInstanceUids = study.seriesOrder;
            for (const std::string& seriesUid : study.seriesOrder)
                for (const ObjectEntry& object : study.series.at(seriesUid).objects)
                    completion.paths.push_back(object.path);
            completion.objectCount = completion.paths.size();
            ofStudy.push_back({EventType::studyComplete, std::move(completion)});
        }
        if (!ofStudy.empty())
            byStudy.emplace_back(std::make_pair(study.group.lastArrival, study.group.lastSequence), std::move(ofStudy));

        // A study is forgotten only once neither it nor any of its series reports new objects and
        // its last arrival is older than the forget period.
        const bool settled = !study.group.hasNewObjects() &&
                             std::none_of(study.series.begin(), study.series.end(),
                                          [](const auto& series) { return series.second.group.hasNewObjects(); });
        if (settled && study.group.lastArrival + settings_.forgetAfter <= now)
            it = studies_.erase(it);
        else
            ++it;
    }
    // Studies are ordered by last arrival, then by last sequence when times tie.
    std::sort(byStudy.begin(), byStudy.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [order, completions] : byStudy)
        for (DueCompletion& completion : completions)
            due.push_back(std::move(completion));
    return due;
}

std::optional<TimePoint> CompletionTracker::nextDue() const
{
    if (settings_.quietPeriod.count() == 0)
        return std::nullopt;
    std::optional<TimePoint> next;
    const auto consider = [&](const Group& group) {
        // The earliest moment any group with new objects becomes due, or none when no group waits.
        if (group.hasNewObjects() && (!next || group.lastArrival + settings_.quietPeriod < *next))
            next = group.lastArrival + settings_.quietPeriod;
    };
    for (const auto& [uid, study] : studies_) {
        consider(study.group);
        for (const auto& [seriesUid, series] : study.series)
            consider(series.group);
    }
    return next;
}

Sequence CompletionTracker::rebuildFrom(Sequence position) const
{
    Sequence from = position;
    // E.g. a position of 100 with studies first seen at 40 and 70 gives 40, so a replay from there
    // sees every held study from its start.
    for (const auto& [uid, study] : studies_)
        from = std::min(from, study.group.firstSequence);
    return from;
}

} // namespace host::events
