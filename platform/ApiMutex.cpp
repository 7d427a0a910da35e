// The API mutex. Ownership is recorded by the serial number of the owner
// thread rather than its id, because ids are reused; a serial is marked dead
// when its thread ends, so that a mutex left held by an ended thread can be
// taken over (Windows reports such a mutex as abandoned).
#include "platform/ApiMutex.h"

#include <chrono>

#include "platform/ThreadSerial.h"

namespace plat {

namespace {

// An ended holder is noticed by polling: its end signals nothing.
constexpr auto kAbandonPoll = std::chrono::milliseconds(20);

}  // namespace

CApiMutex::CApiMutex()
{
    CurrentThreadSerial();
}

CApiMutex::TryResult CApiMutex::TryLock()
{
    const uint64_t ullSelf = CurrentThreadSerial();
    std::lock_guard<std::mutex> lock(m_mutex);
    return TakeLocked(ullSelf);
}

CApiMutex::TryResult CApiMutex::Lock()
{
    const uint64_t ullSelf = CurrentThreadSerial();
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        const TryResult eResult = TakeLocked(ullSelf);
        if (eResult != TryResult::Busy) {
            return eResult;
        }
        m_released.wait_for(lock, kAbandonPoll);
    }
}

CApiMutex::TryResult CApiMutex::LockFor(uint32_t ulWaitMs)
{
    const uint64_t ullSelf = CurrentThreadSerial();
    const auto tDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ulWaitMs);
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        const TryResult eResult = TakeLocked(ullSelf);
        if (eResult != TryResult::Busy) {
            return eResult;
        }
        const auto tNow = std::chrono::steady_clock::now();
        if (tNow >= tDeadline) {
            return TryResult::Busy;
        }
        const auto tLeft = std::chrono::duration_cast<std::chrono::milliseconds>(tDeadline - tNow);
        m_released.wait_for(lock, tLeft < kAbandonPoll ? tLeft + std::chrono::milliseconds(1) : kAbandonPoll);
    }
}

CApiMutex::TryResult CApiMutex::TakeLocked(uint64_t ullSelf)
{
    if (m_ulCount == 0) {
        m_ullOwnerSerial = ullSelf;
        m_owner = std::this_thread::get_id();
        m_ulCount = 1;
        return TryResult::Acquired;
    }
    if (m_ullOwnerSerial == ullSelf) {
        ++m_ulCount;
        return TryResult::Acquired;
    }
    if (!IsThreadSerialAlive(m_ullOwnerSerial)) {
        // The holder ended without releasing: take it over, held once.
        m_ullOwnerSerial = ullSelf;
        m_owner = std::this_thread::get_id();
        m_ulCount = 1;
        return TryResult::AcquiredAbandoned;
    }
    return TryResult::Busy;
}

bool CApiMutex::Unlock()
{
    const uint64_t ullSelf = CurrentThreadSerial();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_ulCount == 0 || m_ullOwnerSerial != ullSelf) {
        return false;
    }
    if (--m_ulCount == 0) {
        m_ullOwnerSerial = 0;
        m_owner = std::thread::id();
        m_released.notify_one();
    }
    return true;
}

bool CApiMutex::IsHeldByCaller() const
{
    const uint64_t ullSelf = CurrentThreadSerial();
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ulCount != 0 && m_ullOwnerSerial == ullSelf;
}

}  // namespace plat
