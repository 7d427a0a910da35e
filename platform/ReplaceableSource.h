// A function that tests put in place of a system source (a clock, the local
// time). Meant as an object with static storage: it is constant-initialised,
// so it is usable during any library's static initialisation, and it frees
// the function when the library is unloaded or the process ends; a thread
// still asking after that gets no function and falls back to the system.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/SpinLock.h"

namespace plat {

template <typename TFn>
class CReplaceableSource {
public:
    constexpr CReplaceableSource() noexcept = default;
    CReplaceableSource(const CReplaceableSource&) = delete;
    CReplaceableSource& operator=(const CReplaceableSource&) = delete;
    ~CReplaceableSource()
    {
        std::lock_guard<CSpinLock> lock(m_lock);
        m_bSet.store(false, std::memory_order_release);
        m_pFn.reset();
    }

    // The function in place, null when none is. The caller may keep using the
    // one it fetched while a test swaps it.
    std::shared_ptr<TFn> Get()
    {
        if (!m_bSet.load(std::memory_order_acquire)) {
            return nullptr;
        }
        std::lock_guard<CSpinLock> lock(m_lock);
        return m_bSet.load(std::memory_order_relaxed) ? m_pFn : nullptr;
    }

    void Replace(TFn fn)
    {
        std::lock_guard<CSpinLock> lock(m_lock);
        m_pFn = fn ? std::make_shared<TFn>(std::move(fn)) : nullptr;
        m_bSet.store(m_pFn != nullptr, std::memory_order_release);
    }

private:
    CSpinLock m_lock;  // outlives the function
    std::shared_ptr<TFn> m_pFn;
    std::atomic<bool> m_bSet{false};
};

}  // namespace plat
