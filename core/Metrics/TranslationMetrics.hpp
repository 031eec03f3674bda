#pragma once

#include "core/Base/Clock.hpp"
#include "core/Config/UserDefaults.hpp"
#include "core/Metrics/TranslationMetricEvent.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillora {

// Local usage statistics of translations; nothing leaves the machine. The most recent events
// stay in memory for latency percentiles; per-week counters (ISO weeks in the user's time
// zone) persist in the user defaults under "metrics.weekly" for the last twelve weeks, as a
// dictionary from week key to counters "total", "local", "cloud", "cacheHit" and "failure".
// Thread-safe: one lock covers every operation, the defaults' read-modify-write included, so
// no increment is ever lost. A record only counts in memory: the defaults save the counters
// later on their own writer, together with whatever else changed, so recording never waits on
// the disk and may be done on the interface thread.
class TranslationMetrics {
public:
    static constexpr std::size_t recentCapacity = 200;
    static constexpr const char* weeklyKey = "metrics.weekly";
    static constexpr std::size_t keptWeeks = 12;

    struct WeekSummary {
        std::string weekKey;
        // Successful translations, cache hits included; failures are not part of it.
        std::int64_t total = 0;
        std::int64_t localCount = 0;
        std::int64_t cloudCount = 0;
        std::int64_t cacheHits = 0;
        std::int64_t failures = 0;

        // The local share of the successes in whole percent, halves rounded up; 0 without any.
        int localSharePercent() const;

        bool operator==(const WeekSummary&) const = default;
    };

    struct Percentiles {
        std::int64_t p50 = 0;
        std::int64_t p95 = 0;
        bool operator==(const Percentiles&) const = default;
    };

    // `defaults` and `clock` are borrowed and must outlive the metrics.
    explicit TranslationMetrics(UserDefaults& defaults, Clock& clock = Clock::system());
    TranslationMetrics(const TranslationMetrics&) = delete;
    TranslationMetrics& operator=(const TranslationMetrics&) = delete;

    // The instance of the process, over the standard defaults and the system clock.
    static TranslationMetrics& shared();

    // Records a run that started at `startedAt` and ends now.
    void record(const std::string& engineID, bool isLocal, bool cacheHit, bool success,
                std::int64_t textLength, Clock::WallTime startedAt,
                std::optional<Clock::WallTime> firstOutputAt = std::nullopt);
    void record(const TranslationMetricEvent& event);

    // The events in memory, oldest first.
    std::vector<TranslationMetricEvent> recentEvents() const;
    // The median and 95th percentile of the total time of successful runs that were not
    // cache hits; absent with fewer than two such runs.
    std::optional<Percentiles> latencyPercentiles() const;
    // The counters of the week that holds `date` (now when absent). Never prunes.
    WeekSummary weekSummary(std::optional<Clock::WallTime> date = std::nullopt) const;

    // The ISO week key of a moment in the user's time zone, such as "2020-W53".
    static std::string weekKey(Clock::WallTime date);

private:
    DefaultsValue::Dictionary storedWeeks() const;

    UserDefaults& defaults_;
    Clock& clock_;
    // Non-recursive; no engine call or other lock of ours is ever taken under it.
    mutable std::mutex mutex_;
    std::vector<TranslationMetricEvent> recent_;
};

} // namespace quillora
