/*
 * Keeps a bounded list of recent runs in memory and adds each run to the counters of its week in
 * the user defaults. Both record overloads end in the one that takes an event, which updates the
 * list and the counters under a single lock. The queries take the same lock: percentiles come from
 * the list, week summaries from the stored counters.
 */
#include "core/Metrics/TranslationMetrics.hpp"

#include "core/Metrics/ISOWeekDate.hpp"

#include <algorithm>
#include <cmath>

namespace quillora {

namespace {

constexpr const char* totalCounter = "total";
constexpr const char* localCounter = "local";
constexpr const char* cloudCounter = "cloud";
constexpr const char* cacheHitCounter = "cacheHit";
constexpr const char* failureCounter = "failure";

// A missing counter reads as 0, which lets the first increment of a new week start from nothing.
std::int64_t counter(const DefaultsValue::Dictionary& counters, const char* name) {
    auto it = counters.find(name);
    if (it == counters.end()) return 0;
    const auto* value = it->second.get<std::int64_t>();
    return value ? *value : 0;
}

std::int64_t millisecondsBetween(Clock::WallTime from, Clock::WallTime to) {
    // duration_cast truncates toward zero.
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

} // namespace

int TranslationMetrics::WeekSummary::localSharePercent() const {
    // Also keeps the division below away from zero.
    if (total <= 0) return 0;
    // Two local runs of three give 66.67 and round to 67; one of eight gives 12.5 and rounds to
    // 13.
    return static_cast<int>(
        std::llround(static_cast<double>(localCount) / static_cast<double>(total) * 100.0));
}

TranslationMetrics::TranslationMetrics(UserDefaults& defaults, Clock& clock)
    : defaults_(defaults), clock_(clock) {}

TranslationMetrics& TranslationMetrics::shared() {
    static TranslationMetrics metrics(UserDefaults::standard(), Clock::system());
    return metrics;
}

std::string TranslationMetrics::weekKey(Clock::WallTime date) {
    return ISOWeekDate::of(CivilDate::local(date)).key();
}

void TranslationMetrics::record(const std::string& engineID, bool isLocal, bool cacheHit,
                                bool success, std::int64_t textLength, Clock::WallTime startedAt,
                                std::optional<Clock::WallTime> firstOutputAt) {
    // Read once, so that the duration and the date describe the same moment. The lock is not taken
    // here, because the overload called at the end takes it and the mutex is not recursive.
    Clock::WallTime now = clock_.now();
    TranslationMetricEvent event;
    event.engineID = engineID;
    event.isLocal = isLocal;
    event.cacheHit = cacheHit;
    event.success = success;
    event.textLength = textLength;
    if (firstOutputAt) event.ttftMs = millisecondsBetween(startedAt, *firstOutputAt);
    event.totalMs = millisecondsBetween(startedAt, now);
    event.date = now;
    record(event);
}

// Callers hold the mutex. The check covers every week, so callers may dereference the inner
// dictionaries without testing for null.
DefaultsValue::Dictionary TranslationMetrics::storedWeeks() const {
    // Anything but a dictionary of dictionaries of integers reads as empty, and the next
    // record replaces it.
    auto stored = defaults_.dictionary(weeklyKey);
    if (!stored) return {};
    for (const auto& [week, counters] : *stored) {
        const auto* dictionary = counters.get<DefaultsValue::Dictionary>();
        if (!dictionary) return {};
        for (const auto& [name, value] : *dictionary)
            if (!value.is<std::int64_t>()) return {};
    }
    return *stored;
}

void TranslationMetrics::record(const TranslationMetricEvent& event) {
    std::lock_guard lock(mutex_);
    recent_.push_back(event);
    if (recent_.size() > recentCapacity)
        recent_.erase(recent_.begin(), recent_.end() - recentCapacity);

    DefaultsValue::Dictionary weeks = storedWeeks();
    std::string key = weekKey(event.date);
    DefaultsValue::Dictionary counters;
    if (auto it = weeks.find(key); it != weeks.end())
        counters = *it->second.get<DefaultsValue::Dictionary>();
    auto increment = [&](const char* name) { counters[name] = counter(counters, name) + 1; };
    // A failure touches only its own counter, so each success adds one to the total and one to
    // either local or cloud.
    if (event.success) {
        increment(totalCounter);
        increment(event.isLocal ? localCounter : cloudCounter);
        if (event.cacheHit) increment(cacheHitCounter);
    } else {
        increment(failureCounter);
    }
    // An event dated before twelve weeks already stored is inserted as the first entry and removed
    // again by the pruning below, though it stays in the recent list.
    weeks[key] = std::move(counters);
    // Week keys order as text in time order, and std::map keeps them ascending: the oldest
    // weeks are the first ones.
    while (weeks.size() > keptWeeks)
        weeks.erase(weeks.begin());
    defaults_.set(DefaultsValue(std::move(weeks)), weeklyKey);
}

std::vector<TranslationMetricEvent> TranslationMetrics::recentEvents() const {
    std::lock_guard lock(mutex_);
    return recent_;
}

std::optional<TranslationMetrics::Percentiles> TranslationMetrics::latencyPercentiles() const {
    std::lock_guard lock(mutex_);
    std::vector<std::int64_t> totals;
    for (const auto& event : recent_)
        if (event.success && !event.cacheHit) totals.push_back(event.totalMs);
    if (totals.size() < 2) return std::nullopt;
    // The list is in order of recording, while the lookup below needs ranks.
    std::sort(totals.begin(), totals.end());
    // The element at round(p × (n − 1)), halves away from zero, in integers so that 0.95 × 10
    // is exactly 9.5.
    auto at = [&](std::size_t percent) {
        // Adding 50 before dividing by 100 does the rounding. With 11 totals, p95 takes index (950
        // + 50) / 100 = 10 and p50 index 5; with two, both take the larger.
        return totals[(percent * (totals.size() - 1) + 50) / 100];
    };
    return Percentiles{at(50), at(95)};
}

TranslationMetrics::WeekSummary
TranslationMetrics::weekSummary(std::optional<Clock::WallTime> date) const {
    std::lock_guard lock(mutex_);
    std::string key = weekKey(date ? *date : clock_.now());
    DefaultsValue::Dictionary weeks = storedWeeks();
    // Stays empty for a week without records, so that its summary is all zeros.
    DefaultsValue::Dictionary counters;
    if (auto it = weeks.find(key); it != weeks.end())
        counters = *it->second.get<DefaultsValue::Dictionary>();
    // The values fill WeekSummary by position, so their order must follow its fields; the counters
    // share one type, and a swap would still compile.
    return {key,
            counter(counters, totalCounter),
            counter(counters, localCounter),
            counter(counters, cloudCounter),
            counter(counters, cacheHitCounter),
            counter(counters, failureCounter)};
}

} // namespace quillora
