// The system's local time (POSIX).
#include <sys/time.h>
#include <time.h>

#include "platform/LocalTimeSystem.h"

namespace plat {

SLocalTime SystemLocalTime()
{
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    time_t tSeconds = tv.tv_sec;
    struct tm tmValue {};
    localtime_r(&tSeconds, &tmValue);
    // Microseconds are cut, not rounded: 999999 gives 999 ms.
    return LocalTimeOfTm(tmValue, static_cast<int>(tv.tv_usec / 1000));
}

SLocalTime ToLocalTime(int64_t llEpochSeconds)
{
    time_t tSeconds = static_cast<time_t>(llEpochSeconds);
    struct tm tmValue {};
    // The result goes into this call's own tm, so threads do not overwrite each other's as they
    // could with localtime.
    localtime_r(&tSeconds, &tmValue);
    return LocalTimeOfTm(tmValue, 0);
}

}  // namespace plat
