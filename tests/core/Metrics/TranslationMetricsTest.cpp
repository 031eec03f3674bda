/*
 * Checks the ISO week arithmetic and the translation metrics built on it. Recording an event
 * raises counters under its week key in UserDefaults and appends the event to a list in memory.
 * Week summaries read the stored counters, so they survive a restart; latency percentiles and
 * recent events come from the list and do not. The fixture runs on a manual clock set to a Sunday
 * at the turn of a year, where the week's year differs from the calendar year.
 */
#include "core/Metrics/TranslationMetrics.hpp"
#include "core/Metrics/ISOWeekDate.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <thread>

using namespace quillora;
using namespace std::chrono_literals;

namespace {

// Noon of that day in the machine's time zone, so a test holds in every zone.
Clock::WallTime localNoon(int year, int month, int day) {
    std::tm parts{};
    // std::tm counts years from 1900 and months from 0, so 3 January 2021 is stored as 121, 0, 3.
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = 12;
    // A negative value lets mktime find out whether daylight saving time applies on that date; a
    // fixed value could shift the result by an hour.
    parts.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&parts));
}

class TranslationMetricsTest : public testing::Test {
protected:
    // Members are built in this order and destroyed in reverse. The defaults need the directory,
    // and the metrics use both the defaults and the clock, so the order must stay.
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    ManualClock clock{localNoon(2021, 1, 3)};
    TranslationMetrics metrics{defaults, clock};

    // The parameters run success, local, cache hit, while the event itself takes local, cache hit,
    // success. Without a date the event is stamped with the manual clock's current time.
    TranslationMetricEvent event(bool success, bool isLocal, bool cacheHit,
                                 std::int64_t totalMs = 100,
                                 std::optional<Clock::WallTime> date = std::nullopt) {
        return {"cloud.deepl",
                isLocal,
                cacheHit,
                success,
                5,
                std::nullopt,
                totalMs,
                date ? *date : clock.now()};
    }

    // Reads the raw dictionary from the defaults, past the summary code; a key not yet written
    // reads as empty.
    DefaultsValue::Dictionary stored() {
        return defaults.dictionary(TranslationMetrics::weeklyKey)
            .value_or(DefaultsValue::Dictionary{});
    }
};

} // namespace

TEST(ISOWeekDate, numbersWeeksAcrossYearBoundaries) {
    struct Case {
        CivilDate date;
        std::string key;
        // Monday is 1 and Sunday is 7.
        int weekday;
    };
    // An ISO week belongs to the year that holds its Thursday. The Thursday of the week of 3
    // January 2021 is 31 December 2020, hence 2020-W53; that of 30 December 2024 is 2 January
    // 2025, hence 2025-W01.
    const std::vector<Case> cases = {
        {{2020, 12, 31}, "2020-W53", 4},
        {{2021, 1, 3}, "2020-W53", 7}, // a Sunday still in the last week of 2020
        {{2021, 1, 4}, "2021-W01", 1},
        {{2024, 12, 29}, "2024-W52", 7},
        {{2024, 12, 30}, "2025-W01", 1}, // a Monday already in week 1 of 2025
        {{2026, 1, 1}, "2026-W01", 4},
        {{2027, 1, 1}, "2026-W53", 5},
        {{2027, 1, 4}, "2027-W01", 1},
        {{2008, 12, 29}, "2009-W01", 1},
        {{2010, 1, 3}, "2009-W53", 7},
        {{2016, 1, 1}, "2015-W53", 5},
        {{2016, 2, 29}, "2016-W09", 1}, // a leap day
        {{2023, 1, 1}, "2022-W52", 7},
        {{2023, 1, 2}, "2023-W01", 1},
        {{2000, 2, 29}, "2000-W09", 2},
        {{1970, 1, 1}, "1970-W01", 4},
        {{1969, 12, 29}, "1970-W01", 1},
        {{1900, 3, 1}, "1900-W09", 4}, // 1900 is no leap year
    };
    for (const Case& c : cases) {
        auto week = ISOWeekDate::of(c.date);
        EXPECT_EQ(week.key(), c.key) << c.date.year << "-" << c.date.month << "-" << c.date.day;
        EXPECT_EQ(week.weekday, c.weekday) << c.key;
    }
}

TEST(ISOWeekDate, dayNumbersRoundTripOverFourCenturies) {
    EXPECT_EQ((CivilDate{1970, 1, 1}.daysSinceEpoch()), 0);
    // 30 years of 365 days are 10950, the leap days from 1972 to 1996 add 7, and January and
    // February 2000 add 31 + 29: 11017.
    EXPECT_EQ((CivilDate{2000, 3, 1}.daysSinceEpoch()), 11017);
    EXPECT_EQ((CivilDate{1969, 12, 31}.daysSinceEpoch()), -1);
    // The range runs from January 1900 into 2299, so it crosses 1900, 2100 and 2200, which are no
    // leap years, and 2000, which is. This start is the day before the first one tested, so that
    // one has a predecessor too.
    CivilDate previous = CivilDate::fromDaysSinceEpoch(-70 * 365);
    for (long long day = -70 * 365 + 1; day < 330 * 365; ++day) {
        CivilDate date = CivilDate::fromDaysSinceEpoch(day);
        // The round trip alone would accept two functions that agree on a wrong calendar; the
        // succession check below ties them to consecutive dates.
        ASSERT_EQ(date.daysSinceEpoch(), day);
        // Each day follows the one before: the next day of its month, or the first of the next
        // month.
        bool nextDay = date.year == previous.year && date.month == previous.month &&
                       date.day == previous.day + 1;
        bool nextMonth =
            date.day == 1 &&
            ((date.year == previous.year && date.month == previous.month + 1) ||
             (date.year == previous.year + 1 && date.month == 1 && previous.month == 12));
        ASSERT_TRUE(nextDay || nextMonth) << date.year << "-" << date.month << "-" << date.day;
        previous = date;
    }
}

TEST(ISOWeekDate, weekKeysOfMomentsUseTheLocalDay) {
    EXPECT_EQ(TranslationMetrics::weekKey(localNoon(2021, 1, 3)), "2020-W53");
    EXPECT_EQ(TranslationMetrics::weekKey(localNoon(2024, 12, 30)), "2025-W01");
    EXPECT_EQ(TranslationMetrics::weekKey(localNoon(2021, 1, 4) - 12h - 1s),
              "2020-W53"); // last second of Sunday
    // Twelve hours before Monday noon is the midnight that starts Monday, and it already belongs
    // to the new week.
    EXPECT_EQ(TranslationMetrics::weekKey(localNoon(2021, 1, 4) - 12h), "2021-W01");
}

TEST_F(TranslationMetricsTest, countersSplitSuccessesAndKeepFailuresApart) {
    metrics.record(event(true, false, true));  // a cloud cache hit
    metrics.record(event(false, true, false)); // a failed local run
    metrics.record(event(true, true, false));  // a local run
    metrics.record(event(true, false, false)); // a cloud run
    auto summary = metrics.weekSummary();
    // The numbers are total 3, local 1, cloud 2, cache hits 1 and failures 1. The failed local run
    // raises the failure counter alone, while the cache hit also counts in the total and under
    // cloud.
    EXPECT_EQ(summary, (TranslationMetrics::WeekSummary{"2020-W53", 3, 1, 2, 1, 1}));

    // The stored form: week key to counters, a counter absent until first counted.
    metrics.record(event(true, false, false, 100, localNoon(2021, 1, 4)));
    // The last event is dated 4 January while the clock still shows 3 January, so its own date
    // picks the week. Its entry holds no local, cacheHit or failure key, not zeros.
    auto weeks = stored();
    ASSERT_EQ(weeks.size(), 2u);
    EXPECT_EQ(weeks["2021-W01"],
              (DefaultsValue(DefaultsValue::Dictionary{{"total", 1}, {"cloud", 1}})));
    EXPECT_EQ(weeks["2020-W53"],
              (DefaultsValue(DefaultsValue::Dictionary{
                  {"total", 3}, {"local", 1}, {"cloud", 2}, {"cacheHit", 1}, {"failure", 1}})));
}

TEST_F(TranslationMetricsTest, countersPersistAcrossInstances) {
    metrics.record(event(true, true, false));
    // The second UserDefaults reads the file, so the counters must have been written before it
    // opens.
    ASSERT_TRUE(defaults.flush()); // as at a quit
    UserDefaults reopened(dir / "defaults.json");
    TranslationMetrics later(reopened, clock);
    // 28 December is the Monday of the same week; a day other than the recorded one finds the same
    // counters.
    EXPECT_EQ(later.weekSummary(localNoon(2020, 12, 28)),
              (TranslationMetrics::WeekSummary{"2020-W53", 1, 1, 0, 0, 0}));
    EXPECT_TRUE(later.recentEvents().empty()) << "events live in memory only";
}

TEST_F(TranslationMetricsTest, keepsTwelveWeeksAndPrunesOnlyWhenRecording) {
    for (int week = 0; week < 12; ++week)
        metrics.record(event(true, false, false, 100, localNoon(2021, 1, 4) + week * 168h));
    // Steps of 168 hours from 4 January fill W01 to W12. Starting at noon leaves room for a
    // daylight saving shift of an hour without leaving the day.
    ASSERT_EQ(stored().size(), 12u);
    EXPECT_TRUE(stored().count("2021-W01"));
    // Reading a summary of any week never prunes.
    EXPECT_EQ(metrics.weekSummary(localNoon(2025, 6, 1)).total, 0);
    EXPECT_EQ(stored().size(), 12u);

    // The thirteenth week, W13, pushes out W01 and the count stays at 12.
    metrics.record(event(true, false, false, 100, localNoon(2021, 1, 4) + 12 * 168h));
    auto weeks = stored();
    EXPECT_EQ(weeks.size(), 12u);
    EXPECT_FALSE(weeks.count("2021-W01")) << "the oldest week goes";
    EXPECT_TRUE(weeks.count("2021-W02"));
    EXPECT_TRUE(weeks.count("2021-W13"));
}

TEST_F(TranslationMetricsTest, aMalformedStoredValueStartsOver) {
    // One bad part spoils the whole value: the second entry has a well-formed 2020-W51 beside a
    // number, and that week is lost as well. In the third a counter is text instead of a number.
    const std::vector<DefaultsValue> malformed = {
        DefaultsValue("not a dictionary"),
        DefaultsValue(DefaultsValue::Dictionary{
            {"2020-W50", DefaultsValue(7)}, {"2020-W51", DefaultsValue::Dictionary{{"total", 2}}}}),
        DefaultsValue(
            DefaultsValue::Dictionary{{"2020-W53", DefaultsValue::Dictionary{{"total", "2"}}}}),
    };
    for (const auto& value : malformed) {
        // The value changes under a live metrics object, which must therefore read the defaults
        // anew and not answer from an earlier copy.
        defaults.set(value, TranslationMetrics::weeklyKey);
        EXPECT_EQ(metrics.weekSummary(),
                  (TranslationMetrics::WeekSummary{"2020-W53", 0, 0, 0, 0, 0}));
        metrics.record(event(true, true, false));
        auto weeks = stored();
        ASSERT_EQ(weeks.size(), 1u);
        EXPECT_EQ(weeks["2020-W53"],
                  (DefaultsValue(DefaultsValue::Dictionary{{"total", 1}, {"local", 1}})));
    }
}

TEST_F(TranslationMetricsTest, recordMeasuresFromTheStartToNow) {
    Clock::WallTime start = clock.now();
    // The extra 900 microseconds show that durations are cut to whole milliseconds: 250.9 becomes
    // 250 and 1250.9 becomes 1250.
    clock.advance(250ms + 900us);
    Clock::WallTime firstOutput = clock.now();
    clock.advance(1s);
    metrics.record("local.llm", true, false, true, 42, start, firstOutput);
    metrics.record("cloud.claude", false, false, true, 7, start);
    auto events = metrics.recentEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0],
              (TranslationMetricEvent{"local.llm", true, false, true, 42, 250, 1250, clock.now()}));
    // Without a first-output time the field stays absent, not zero, and the total is still
    // measured from the start.
    EXPECT_EQ(events[1].ttftMs, std::nullopt);
    EXPECT_EQ(events[1].totalMs, 1250);
}

TEST_F(TranslationMetricsTest, keepsTheLatestTwoHundredEvents) {
    // The duration serves as a serial number: after 201 events the first is gone, leaving 2 to
    // 201, oldest first.
    for (int i = 1; i <= 201; ++i)
        metrics.record(event(true, false, false, i));
    auto events = metrics.recentEvents();
    ASSERT_EQ(events.size(), 200u);
    EXPECT_EQ(events.front().totalMs, 2);
    EXPECT_EQ(events.back().totalMs, 201);
}

TEST_F(TranslationMetricsTest, latencyPercentilesOfAKnownSample) {
    EXPECT_EQ(metrics.latencyPercentiles(), std::nullopt);
    metrics.record(event(true, false, false, 30));
    EXPECT_EQ(metrics.latencyPercentiles(), std::nullopt) << "one run is no sample";
    metrics.record(event(true, false, false, 10));
    EXPECT_EQ(metrics.latencyPercentiles(), (TranslationMetrics::Percentiles{30, 30}))
        << "n = 2 takes the larger";
    metrics.record(event(true, true, false, 20));
    // Cache hits and failures never count, even as the newest events.
    metrics.record(event(true, false, true, 1));
    metrics.record(event(false, false, false, 99999));
    // The sample is 10, 20, 30: index round(0.5 × 2) = 1 gives 20 and round(0.95 × 2) = 2 gives
    // 30. The 1 and the 99999 would shift both if they counted.
    EXPECT_EQ(metrics.latencyPercentiles(), (TranslationMetrics::Percentiles{20, 30}));

    // A fresh object on the same defaults starts with no events, so the earlier runs do not mix
    // in. The values come unsorted because the percentile has to order them itself.
    TranslationMetrics eleven(defaults, clock);
    for (std::int64_t ms : {500, 100, 900, 300, 700, 200, 1000, 400, 800, 600, 1100})
        eleven.record(event(true, false, false, ms));
    // Index round(0.5 × 10) = 5 and round(0.95 × 10) = 10: 9.5 rounds up.
    EXPECT_EQ(eleven.latencyPercentiles(), (TranslationMetrics::Percentiles{600, 1100}));
    TranslationMetrics twenty(defaults, clock);
    for (std::int64_t ms = 1; ms <= 20; ++ms)
        twenty.record(event(true, false, false, ms * 10));
    // round(0.5 × 19) = 10 (9.5 rounds up) and round(0.95 × 19) = 18 (18.05).
    EXPECT_EQ(twenty.latencyPercentiles(), (TranslationMetrics::Percentiles{110, 190}));
}

TEST(TranslationMetricsWeekSummary, localShareRoundsHalvesUp) {
    auto share = [](std::int64_t total, std::int64_t local) {
        return TranslationMetrics::WeekSummary{"2021-W01", total, local, total - local, 0, 0}
            .localSharePercent();
    };
    // With nothing counted the share is 0, which avoids a division by zero.
    EXPECT_EQ(share(0, 0), 0);
    EXPECT_EQ(share(3, 1), 33);
    EXPECT_EQ(share(8, 1), 13); // 12.5
    EXPECT_EQ(share(3, 2), 67);
    EXPECT_EQ(share(4, 4), 100);
}

TEST_F(TranslationMetricsTest, concurrentRecordsLoseNoIncrement) {
    std::vector<std::thread> threads;
    // 8 threads with 25 records make 200, just what the event list can hold, so none is dropped
    // for age. The four even-numbered threads record local runs, hence 100 and 100.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Raising a stored counter means reading it, adding one and writing it back. Two
            // threads reading the same number would lose a count and leave the total below 200.
            for (int i = 0; i < 25; ++i)
                metrics.record(event(true, t % 2 == 0, false));
        });
    for (auto& thread : threads)
        thread.join();
    auto summary = metrics.weekSummary();
    EXPECT_EQ(summary.total, 200);
    EXPECT_EQ(summary.localCount, 100);
    EXPECT_EQ(summary.cloudCount, 100);
    EXPECT_EQ(metrics.recentEvents().size(), 200u);
}
