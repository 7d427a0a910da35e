/*
 * Converts between calendar numbers and names, works out weekdays and normalises dates by plain
 * integer arithmetic, with no shared state beyond constant name tables. Numbers are one-based
 * while the tables are zero-based, which leaves 0 free to mean an unknown name. Carry relies on
 * DaysInMonth, and through it on IsLeapYear, to roll days over month ends.
 */
#include "logshift/LogDate.h"

#include <cmath>
#include <cstring>

namespace {
const char* const g_apszWeekdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const g_apszMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const g_pszUnknown = "???";
}  // namespace

const char* CLogDate::WeekdayName(int32_t lWeekday)
{
    return (lWeekday >= 1 && lWeekday <= 7) ? g_apszWeekdays[lWeekday - 1] : g_pszUnknown;
}

const char* CLogDate::MonthName(int32_t lMonth)
{
    return (lMonth >= 1 && lMonth <= 12) ? g_apszMonths[lMonth - 1] : g_pszUnknown;
}

int32_t CLogDate::WeekdayFromName(const char* pszName)
{
    for (int32_t i = 0; i < 7 && pszName != nullptr; ++i) {
        if (std::strcmp(pszName, g_apszWeekdays[i]) == 0) {
            return i + 1;
        }
    }
    return 0;
}

int32_t CLogDate::MonthFromName(const char* pszName)
{
    for (int32_t i = 0; i < 12 && pszName != nullptr; ++i) {
        if (std::strcmp(pszName, g_apszMonths[i]) == 0) {
            return i + 1;
        }
    }
    return 0;
}

bool CLogDate::IsLeapYear(int32_t lYear)
{
    return (lYear % 4 == 0 && lYear % 100 != 0) || lYear % 400 == 0;
}

int32_t CLogDate::DaysInMonth(int32_t lYear, int32_t lMonth)
{
    switch (lMonth) {
    case 2:
        return IsLeapYear(lYear) ? 29 : 28;
    case 4:
    case 6:
    case 9:
    case 11:
        return 30;
    default:
        return 31;
    }
}

int32_t CLogDate::Weekday(int32_t lYear, int32_t lMonth, int32_t lDay)
{
    // Days since 1 March of year 0 (Gregorian), then the weekday of that count.
    int64_t llY = lYear;
    int64_t llM = lMonth;
    // January and February count as months 13 and 14 of the year before, which puts the leap day
    // at the end of the counted year.
    if (llM <= 2) {
        llY -= 1;
        llM += 12;
    }
    // For 1 January 2000 the year is 1999 and the month 13: 730119 days for the years plus 306 for
    // the months give 730425. Adding 3 leaves remainder 6, so the answer is 7, Saturday.
    int64_t llDays = 365 * llY + llY / 4 - llY / 100 + llY / 400 + (153 * (llM - 3) + 2) / 5 + lDay - 1;
    // 1 March 0000 was a Wednesday (weekday 4).
    int64_t llW = (llDays + 3) % 7;
    if (llW < 0) {
        llW += 7;
    }
    return static_cast<int32_t>(llW) + 1;
}

void CLogDate::Carry(int32_t& lYear, int32_t& lMonth, int32_t& lDay, int32_t& lHour, int32_t& lMinute, int32_t& lSecond)
{
    // Each quotient is carried before its remainder is taken. 31 December 2023 23:59:75 becomes
    // day 32 at 00:00:15, and the loop below turns that into 1 January 2024.
    lMinute += lSecond / 60;
    lSecond %= 60;
    lHour += lMinute / 60;
    lMinute %= 60;
    lDay += lHour / 24;
    lHour %= 24;
    if (lMonth < 1) {
        lMonth = 1;
    }
    // The month must be in range before the day loop, since DaysInMonth answers 31 for a month
    // above 12.
    lYear += (lMonth - 1) / 12;
    lMonth = (lMonth - 1) % 12 + 1;
    if (lDay < 1) {
        lDay = 1;
    }
    while (lDay > DaysInMonth(lYear, lMonth)) {
        lDay -= DaysInMonth(lYear, lMonth);
        if (++lMonth > 12) {
            lMonth = 1;
            ++lYear;
        }
    }
}

int64_t CLogDate::ToMicroseconds(double dSeconds)
{
    // The limit keeps the product at 9.0e18 or below, within the int64_t maximum of about 9.22e18.
    // NaN, infinities and larger values become 0.
    if (!std::isfinite(dSeconds) || std::fabs(dSeconds) > 9.0e12) {
        return 0;
    }
    return std::llround(dSeconds * 1.0e6);
}

int64_t CLogDate::SpanMicroseconds(double dSeconds)
{
    const int64_t llUs = ToMicroseconds(dSeconds);
    if (llUs < 0) {
        return 0;
    }
    return llUs > kllMaxSpanMicros ? kllMaxSpanMicros : llUs;
}

bool CLogDate::IsValidDateTime(int32_t lYear, int32_t lMonth, int32_t lDay, int32_t lHour, int32_t lMinute,
                               int32_t lSecond)
{
    return lHour >= 0 && lHour <= 23 && lMinute >= 0 && lMinute <= 59 && lSecond >= 0 && lSecond <= 59 && lDay >= 1 &&
           lDay <= 31 && lMonth >= 1 && lMonth <= 12 && lYear >= 1900;
}
