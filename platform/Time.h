// Clocks, sleeping and the local time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace plat {

// Milliseconds since an arbitrary start, cut to 32 bits (wraps after ~49.7 days).
uint32_t GetTickCount();
uint64_t GetTickCount64();
// Microseconds of a monotonic clock.
uint64_t GetMicroseconds();
// Processor time (user and system) that the calling thread, or the whole
// process, has used so far, in microseconds.
uint64_t GetThreadCpuMicroseconds();
uint64_t GetProcessCpuMicroseconds();

// Tests may replace the millisecond source (GetTickCount and GetTickCount64
// then answer it) and the microsecond source; null restores the real ones.
void SetTickSourceForTest(std::function<uint64_t()> fnMilliseconds);
void SetMicrosecondSourceForTest(std::function<uint64_t()> fnMicroseconds);

void SleepMs(uint32_t ulMilliseconds);  // 0 yields
void YieldThread();

// Timer resolution: raises the system timer where it has one (Windows), and
// keeps the on/off state everywhere.
void TimeBeginPeriod(uint32_t ulMilliseconds);
void TimeEndPeriod(uint32_t ulMilliseconds);
bool IsTimerPeriodRaised();

struct SLocalTime {
    int iYear;   // four digits
    int iMonth;  // 1..12
    int iDay;    // 1..31
    int iHour;   // 0..23
    int iMinute;
    int iSecond;
    int iMilliseconds;
    int iWeekday;  // 0 = Sunday
};

SLocalTime GetLocalTime();
void SetLocalTimeSourceForTest(std::function<SLocalTime()> fnNow);
// The local time of a calendar time (seconds since 1970).
SLocalTime ToLocalTime(int64_t llEpochSeconds);
// The standard calendar text of a calendar time, "Wed Jan 02 02:03:55 1980\n".
std::string CalendarText(int64_t llEpochSeconds);

}  // namespace plat
