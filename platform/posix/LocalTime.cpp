// The local time and calendar texts (POSIX).
#include <sys/time.h>
#include <time.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/Time.h"

namespace plat {

namespace {

struct SLocalTimeSource {
    std::mutex mutex;
    std::function<SLocalTime()> fn;
};

SLocalTimeSource& LocalTimeSource()
{
    static SLocalTimeSource* pSource = new SLocalTimeSource;
    return *pSource;
}

SLocalTime FromTm(const struct tm& tmValue, int iMilliseconds)
{
    SLocalTime t{};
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

}  // namespace

SLocalTime GetLocalTime()
{
    {
        SLocalTimeSource& source = LocalTimeSource();
        std::lock_guard<std::mutex> lock(source.mutex);
        if (source.fn) {
            return source.fn();
        }
    }
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    time_t tSeconds = tv.tv_sec;
    struct tm tmValue {};
    localtime_r(&tSeconds, &tmValue);
    return FromTm(tmValue, static_cast<int>(tv.tv_usec / 1000));
}

void SetLocalTimeSourceForTest(std::function<SLocalTime()> fnNow)
{
    SLocalTimeSource& source = LocalTimeSource();
    std::lock_guard<std::mutex> lock(source.mutex);
    source.fn = std::move(fnNow);
}

SLocalTime ToLocalTime(int64_t llEpochSeconds)
{
    time_t tSeconds = static_cast<time_t>(llEpochSeconds);
    struct tm tmValue {};
    localtime_r(&tSeconds, &tmValue);
    return FromTm(tmValue, 0);
}

// The C runtime's calendar text: day of the month in two digits.
std::string CalendarText(int64_t llEpochSeconds)
{
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const SLocalTime t = ToLocalTime(llEpochSeconds);
    char szText[64];
    std::snprintf(szText, sizeof(szText), "%s %s %02d %02d:%02d:%02d %04d\n", kDays[(t.iWeekday % 7 + 7) % 7],
                  kMonths[((t.iMonth - 1) % 12 + 12) % 12], t.iDay, t.iHour, t.iMinute, t.iSecond, t.iYear);
    return szText;
}

}  // namespace plat
