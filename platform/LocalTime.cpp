// The local time with its replaceable source, and calendar texts.
#include <cstdio>
#include <functional>

#include "platform/LocalTimeSystem.h"
#include "platform/ReplaceableSource.h"
#include "platform/Time.h"

namespace plat {

namespace {

// Serves the current local time from a source that can be swapped, and formats calendar texts.
// GetLocalTime asks g_localTimeSource first and falls back to the system clock when it holds none.
CReplaceableSource<std::function<SLocalTime()>> g_localTimeSource;

}  // namespace

SLocalTime LocalTimeOfTm(const std::tm& tmValue, int iMilliseconds)
{
    SLocalTime t{};
    // std::tm counts years from 1900 and months from 0, so tm_year 124 with tm_mon 0 becomes 2024
    // and month 1.
    t.iYear = tmValue.tm_year + 1900;
    t.iMonth = tmValue.tm_mon + 1;
    t.iDay = tmValue.tm_mday;
    t.iHour = tmValue.tm_hour;
    t.iMinute = tmValue.tm_min;
    t.iSecond = tmValue.tm_sec;
    t.iMilliseconds = iMilliseconds;
    t.iWeekday = tmValue.tm_wday;
    return t;
}

SLocalTime GetLocalTime()
{
    if (auto pFn = g_localTimeSource.Get()) {
        return (*pFn)();
    }
    return SystemLocalTime();
}

void SetLocalTimeSourceForTest(std::function<SLocalTime()> fnNow)
{
    g_localTimeSource.Replace(std::move(fnNow));
}

// The C runtime's calendar text: day of the month in two digits.
std::string CalendarText(int64_t llEpochSeconds)
{
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const SLocalTime t = ToLocalTime(llEpochSeconds);
    char szText[64];
    // The double modulo keeps a field out of range inside the tables: weekday -1 gives index 6,
    // month 0 gives 11. The text ends with a line feed, as ctime's does.
    std::snprintf(szText, sizeof(szText), "%s %s %02d %02d:%02d:%02d %04d\n", kDays[(t.iWeekday % 7 + 7) % 7],
                  kMonths[((t.iMonth - 1) % 12 + 12) % 12], t.iDay, t.iHour, t.iMinute, t.iSecond, t.iYear);
    return szText;
}

}  // namespace plat
