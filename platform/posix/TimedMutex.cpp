// The timed mutex on a POSIX mutex. The bounded wait is counted on the steady
// clock; pthread_mutex_timedlock takes a deadline on the wall clock, so it is
// given short slices of the wait, and a jump of the wall clock can neither
// stretch the wait past one slice nor cut it short.
#include <errno.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <system_error>

#include "platform/TimedMutex.h"

namespace plat {

namespace {

constexpr std::chrono::nanoseconds kSlice = std::chrono::milliseconds(100);

timespec WallClockAfter(std::chrono::nanoseconds tWait)
{
    timespec tsNow{};
    clock_gettime(CLOCK_REALTIME, &tsNow);
    const long long llNanos = static_cast<long long>(tsNow.tv_nsec) + tWait.count();
    timespec tsDeadline{};
    tsDeadline.tv_sec = tsNow.tv_sec + static_cast<time_t>(llNanos / 1000000000LL);
    tsDeadline.tv_nsec = static_cast<long>(llNanos % 1000000000LL);
    return tsDeadline;
}

}  // namespace

struct CTimedMutex::SNative {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
};

CTimedMutex::CTimedMutex() : m_pNative(std::make_unique<SNative>()) {}

CTimedMutex::~CTimedMutex()
{
    pthread_mutex_destroy(&m_pNative->mutex);
}

void CTimedMutex::lock()
{
    const int iResult = pthread_mutex_lock(&m_pNative->mutex);
    if (iResult != 0) {
        throw std::system_error(iResult, std::generic_category(), "CTimedMutex::lock");
    }
}

bool CTimedMutex::try_lock()
{
    return pthread_mutex_trylock(&m_pNative->mutex) == 0;
}

void CTimedMutex::unlock()
{
    pthread_mutex_unlock(&m_pNative->mutex);
}

bool CTimedMutex::TryLockFor(std::chrono::nanoseconds tWait)
{
    if (try_lock()) {
        return true;
    }
    const auto tDeadline = std::chrono::steady_clock::now() + tWait;
    for (;;) {
        const auto tLeft = tDeadline - std::chrono::steady_clock::now();
        if (tLeft <= std::chrono::nanoseconds::zero()) {
            return false;
        }
        const timespec tsSlice = WallClockAfter(std::min<std::chrono::nanoseconds>(tLeft, kSlice));
        const int iResult = pthread_mutex_timedlock(&m_pNative->mutex, &tsSlice);
        if (iResult == 0) {
            return true;
        }
        if (iResult != ETIMEDOUT && iResult != EINTR) {
            return false;
        }
    }
}

}  // namespace plat
