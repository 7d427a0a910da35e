// The system's local time (Win32).
#include <time.h>

#include "platform/LocalTimeSystem.h"
#include "platform/win32/Win32Handle.h"

namespace plat {

// Fills the same broken-down local time from two sources: the system clock, with milliseconds, or
// a count of epoch seconds converted by the C runtime, which yields a default record if the
// conversion fails.
SLocalTime SystemLocalTime()
{
    SYSTEMTIME st{};
    ::GetLocalTime(&st);
    SLocalTime t{};
    t.iYear = st.wYear;
    // SYSTEMTIME counts months from 1, so January is stored as 1.
    t.iMonth = st.wMonth;
    t.iDay = st.wDay;
    t.iHour = st.wHour;
    t.iMinute = st.wMinute;
    t.iSecond = st.wSecond;
    t.iMilliseconds = st.wMilliseconds;
    t.iWeekday = st.wDayOfWeek;
    return t;
}

SLocalTime ToLocalTime(int64_t llEpochSeconds)
{
    const __time64_t tSeconds = static_cast<__time64_t>(llEpochSeconds);
    struct tm tmValue {};
    if (_localtime64_s(&tmValue, &tSeconds) != 0) {
        return SLocalTime{};
    }
    return LocalTimeOfTm(tmValue, 0);
}

}  // namespace plat
