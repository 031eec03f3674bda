/*
 * Converts between calendar dates and day counts, and derives ISO weeks from them. ISOWeekDate::of
 * turns a date into a day number, moves to the Thursday of its week and converts back to learn
 * which year owns the week. The arithmetic is pure integer work; only CivilDate::local depends on
 * the machine's time zone.
 */
#include "core/Metrics/ISOWeekDate.hpp"

#include <cstdio>
#include <ctime>

namespace quillora {

// Day counting over 400-year eras of 146 097 days, in which March 1 starts each year so that
// the leap day falls at the end.
long long CivilDate::daysSinceEpoch() const {
    long long y = year - (month <= 2 ? 1 : 0);
    // Division truncates toward zero, so negative years are shifted first to round down: year -1
    // lands in era -1 as year 399.
    long long era = (y >= 0 ? y : y - 399) / 400;
    long long yearOfEra = y - era * 400;                            // [0, 399]
    long long shiftedMonth = month > 2 ? month - 3 : month + 9;     // March = 0
    // From March on, month lengths repeat in groups of five that add up to 153 days; the formula
    // gives 0 for March, 31 for April and 61 for May.
    long long dayOfYear = (153 * shiftedMonth + 2) / 5 + (day - 1); // [0, 365]
    long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468; // 719 468 days from 0000-03-01 to 1970-01-01
}

CivilDate CivilDate::fromDaysSinceEpoch(long long days) {
    days += 719468;
    long long era = (days >= 0 ? days : days - 146096) / 146097;
    long long dayOfEra = days - era * 146097; // [0, 146096]
    long long yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365; // [0, 399]
    long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Inverts the month formula: day 30 gives 152 / 153 = 0, March, and day 31 gives 157 / 153 =
    // 1, April.
    long long shiftedMonth = (5 * dayOfYear + 2) / 153;
    int day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    int month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    int year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
    return {year, month, day};
}

CivilDate CivilDate::local(std::chrono::system_clock::time_point time) {
    // Rounding down keeps a moment just before a midnight ahead of 1970 on its own day.
    std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
    std::tm parts{};
    localtime_r(&seconds, &parts);
    return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday};
}

ISOWeekDate ISOWeekDate::of(const CivilDate& date) {
    long long days = date.daysSinceEpoch();
    // 1970-01-01 was a Thursday (weekday 4).
    long long fromMonday = ((days + 3) % 7 + 7) % 7; // Monday 0 ... Sunday 6
    // A week belongs to the year that holds its Thursday.
    CivilDate thursday = CivilDate::fromDaysSinceEpoch(days - fromMonday + 3);
    // Zero-based, hence the + 1 below. For Friday 2021-01-01 the Thursday is 2020-12-31, day 365,
    // and 365 / 7 + 1 gives week 53 of 2020.
    long long thursdayOfYear =
        days - fromMonday + 3 - CivilDate{thursday.year, 1, 1}.daysSinceEpoch();
    return {thursday.year, static_cast<int>(thursdayOfYear / 7 + 1),
            static_cast<int>(fromMonday + 1)};
}

std::string ISOWeekDate::key() const {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-W%02d", year, week);
    return text;
}

} // namespace quillora
