// Events with Windows semantics: auto-reset (a successful wait consumes the
// signal and releases one waiter) or manual-reset (stays signalled until Reset).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace plat {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;

enum class WaitResult { Signaled, Timeout, Abandoned, Failed };

class CEvent {
public:
    CEvent(bool bManualReset, bool bInitialState);
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    void Set();
    void Reset();
    // Waits at most ulTimeoutMs (kInfinite: no limit). 0 only tests.
    WaitResult Wait(uint32_t ulTimeoutMs);
    // True when signalled; never consumes the signal.
    bool IsSet() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_bManualReset;
    bool m_bSignaled;
};

// An auto-reset event created signalled and used as a lock: Lock() waits for
// the signal (bounded), Unlock() sets it again.
class CEventLock {
public:
    CEventLock() : m_event(false, true) {}
    bool Lock(uint32_t ulTimeoutMs) { return m_event.Wait(ulTimeoutMs) == WaitResult::Signaled; }
    void Unlock() { m_event.Set(); }

private:
    CEvent m_event;
};

}  // namespace plat
