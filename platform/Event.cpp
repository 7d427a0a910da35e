// Events with Windows semantics on a mutex and a condition variable.
#include "platform/Event.h"

#include <chrono>

namespace plat {

CEvent::CEvent(bool bManualReset, bool bInitialState) : m_bManualReset(bManualReset), m_bSignaled(bInitialState) {}

void CEvent::Set()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bSignaled = true;
    }
    // A manual-reset event releases every waiter; an auto-reset event one,
    // which consumes the signal.
    if (m_bManualReset) {
        m_cond.notify_all();
    } else {
        m_cond.notify_one();
    }
}

void CEvent::Reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bSignaled = false;
}

WaitResult CEvent::Wait(uint32_t ulTimeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    auto ready = [this] { return m_bSignaled; };
    if (ulTimeoutMs == kInfinite) {
        m_cond.wait(lock, ready);
    } else if (!m_cond.wait_for(lock, std::chrono::milliseconds(ulTimeoutMs), ready)) {
        return WaitResult::Timeout;
    }
    if (!m_bManualReset) {
        m_bSignaled = false;
    }
    return WaitResult::Signaled;
}

bool CEvent::IsSet() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bSignaled;
}

}  // namespace plat
