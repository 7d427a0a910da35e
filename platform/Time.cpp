// Clocks and sleeping on the standard library's monotonic clock, with
// replaceable sources for tests.
#include "platform/Time.h"

#include "platform/ReplaceableSource.h"
#include "platform/SystemTimer.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace plat {

namespace {

using SourceFn = std::function<uint64_t()>;

CReplaceableSource<SourceFn> g_tickSource;
CReplaceableSource<SourceFn> g_microSource;

std::atomic<uint32_t> g_ulTimerPeriodDepth{0};

}  // namespace

uint64_t GetTickCount64()
{
    if (auto pFn = g_tickSource.Get()) {
        return (*pFn)();
    }
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

uint32_t GetTickCount()
{
    return static_cast<uint32_t>(GetTickCount64() & 0xFFFFFFFFu);
}

uint64_t GetMicroseconds()
{
    if (auto pFn = g_microSource.Get()) {
        return (*pFn)();
    }
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void SetTickSourceForTest(std::function<uint64_t()> fnMilliseconds)
{
    g_tickSource.Replace(std::move(fnMilliseconds));
}

void SetMicrosecondSourceForTest(std::function<uint64_t()> fnMicroseconds)
{
    g_microSource.Replace(std::move(fnMicroseconds));
}

void SleepMs(uint32_t ulMilliseconds)
{
    if (ulMilliseconds == 0) {
        std::this_thread::yield();
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(ulMilliseconds));
    }
}

void YieldThread()
{
    std::this_thread::yield();
}

// Nested raise and lower calls pair up, as the Windows calls do; the
// system's timer follows each of them where it has one to raise.
void TimeBeginPeriod(uint32_t ulMilliseconds)
{
    g_ulTimerPeriodDepth.fetch_add(1);
    RaiseSystemTimerResolution(ulMilliseconds);
}

void TimeEndPeriod(uint32_t ulMilliseconds)
{
    uint32_t ulDepth = g_ulTimerPeriodDepth.load();
    while (ulDepth != 0 && !g_ulTimerPeriodDepth.compare_exchange_weak(ulDepth, ulDepth - 1)) {
    }
    if (ulDepth != 0) {
        LowerSystemTimerResolution(ulMilliseconds);
    }
}

bool IsTimerPeriodRaised()
{
    return g_ulTimerPeriodDepth.load() != 0;
}

}  // namespace plat
