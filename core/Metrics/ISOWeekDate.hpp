#pragma once

#include <chrono>
#include <string>

namespace quillora {

// A day of the proleptic Gregorian calendar.
struct CivilDate {
    int year = 1970;
    int month = 1; // 1-12
    int day = 1;   // 1-31

    // Days since 1970-01-01 (negative before it).
    long long daysSinceEpoch() const;
    static CivilDate fromDaysSinceEpoch(long long days);
    // The day in the machine's current time zone that holds `time`.
    static CivilDate local(std::chrono::system_clock::time_point time);

    bool operator==(const CivilDate&) const = default;
};

// The ISO 8601 week date of a day: weeks start on Monday, and week 1 of a year is the week
// that holds its first Thursday, so the first and last days of a calendar year may belong to
// the neighbouring week-numbering year.
struct ISOWeekDate {
    int year = 1970; // the week-numbering year
    int week = 1;    // 1-53
    int weekday = 1; // Monday 1 ... Sunday 7

    static ISOWeekDate of(const CivilDate& date);

    // "YYYY-Www", for example "2020-W53"; ordering these texts orders the weeks in time.
    std::string key() const;

    bool operator==(const ISOWeekDate&) const = default;
};

} // namespace quillora
