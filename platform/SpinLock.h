// A lock for process-wide state that threads may still reach while the
// library is unloaded or the process ends: it needs no construction and no
// destruction, so it stays usable throughout, which a standard mutex does not
// promise on every system. Meant for short sections only.
#pragma once

#include <atomic>
#include <thread>
#include <type_traits>

namespace plat {

class CSpinLock {
public:
    constexpr CSpinLock() noexcept = default;
    CSpinLock(const CSpinLock&) = delete;
    CSpinLock& operator=(const CSpinLock&) = delete;

    void lock() noexcept
    {
        while (m_bHeld.exchange(true, std::memory_order_acquire)) {
            std::this_thread::yield();
        }
    }
    void unlock() noexcept { m_bHeld.store(false, std::memory_order_release); }

private:
    std::atomic<bool> m_bHeld{false};
};

static_assert(std::is_trivially_destructible<CSpinLock>::value, "the lock must need no destruction");

}  // namespace plat
