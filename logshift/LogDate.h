// Calendar helpers of the converter: names, weekday, date carry.
#pragma once

#include <cstdint>

class CLogDate {
public:
    // "Sun".."Sat" for 1..7, "Jan".."Dec" for 1..12; "???" outside the range.
    static const char* WeekdayName(int32_t lWeekday);
    static const char* MonthName(int32_t lMonth);
    // 1..7 / 1..12 for a known name (exact, case-sensitive), 0 otherwise.
    static int32_t WeekdayFromName(const char* pszName);
    static int32_t MonthFromName(const char* pszName);

    static bool IsLeapYear(int32_t lYear);
    static int32_t DaysInMonth(int32_t lYear, int32_t lMonth);
    // 1 Sunday .. 7 Saturday (proleptic Gregorian calendar).
    static int32_t Weekday(int32_t lYear, int32_t lMonth, int32_t lDay);

    // Seconds as whole microseconds (rounded to the nearest), so that times
    // read from text are taken apart without losing a unit to binary fractions.
    static int64_t ToMicroseconds(double dSeconds);

    // Longest span from the start of a log to its end that the end-time sums
    // take: 2,000,000,000 seconds (about 63 years).
    static constexpr int64_t kllMaxSpanMicros = 2000000000LL * 1000000LL;
    // A span of dSeconds as whole microseconds, held to 0..kllMaxSpanMicros.
    static int64_t SpanMicroseconds(double dSeconds);

    // True for a date and time as the log headers give it: hour 0..23, minute
    // and second 0..59, day 1..31, month 1..12, year 1900 or later.
    static bool IsValidDateTime(int32_t lYear, int32_t lMonth, int32_t lDay, int32_t lHour, int32_t lMinute,
                                int32_t lSecond);

    // Brings seconds, minutes, hours, days and months that ran over back into
    // range, carrying each overflow into the next unit (months into years).
    // Values must not be negative.
    static void Carry(int32_t& lYear, int32_t& lMonth, int32_t& lDay, int32_t& lHour, int32_t& lMinute,
                      int32_t& lSecond);
};
