// The timed mutex on the standard library's timed mutex (Win32; the thread
// checkers whose reports the POSIX form avoids do not run here).
#include <mutex>

#include "platform/TimedMutex.h"

namespace plat {

struct CTimedMutex::SNative {
    std::timed_mutex mutex;
};

CTimedMutex::CTimedMutex() : m_pNative(std::make_unique<SNative>()) {}

CTimedMutex::~CTimedMutex() = default;

void CTimedMutex::lock()
{
    m_pNative->mutex.lock();
}

bool CTimedMutex::try_lock()
{
    return m_pNative->mutex.try_lock();
}

void CTimedMutex::unlock()
{
    m_pNative->mutex.unlock();
}

bool CTimedMutex::TryLockFor(std::chrono::nanoseconds tWait)
{
    if (tWait <= std::chrono::nanoseconds::zero()) {
        return m_pNative->mutex.try_lock();
    }
    return m_pNative->mutex.try_lock_for(tWait);
}

}  // namespace plat
