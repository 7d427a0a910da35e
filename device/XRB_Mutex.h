// A lock with a bounded wait, as the command driver uses it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/TimedMutex.h"

class XRB_Mutex {
public:
    XRB_Mutex() = default;
    XRB_Mutex(const XRB_Mutex&) = delete;
    XRB_Mutex& operator=(const XRB_Mutex&) = delete;

    void Create() { m_bCreated = true; }
    void Destroy() { m_bCreated = false; }
    bool IsCreated() const { return m_bCreated; }

    // True only when the lock exists and was taken within the time-out.
    bool Lock(uint32_t ulTimeoutMs)
    {
        if (!m_bCreated) {
            return false;
        }
        return m_mutex.try_lock_for(std::chrono::milliseconds(ulTimeoutMs));
    }
    bool Unlock()
    {
        m_mutex.unlock();
        return true;
    }
    plat::CTimedMutex& Native() { return m_mutex; }

private:
    std::atomic<bool> m_bCreated{false};
    plat::CTimedMutex m_mutex;
};
