// The interface layer's API mutex: private to the process, owned per thread,
// recursive, tried without waiting.
#pragma once

#include <cstdint>
#include <mutex>
#include <thread>

namespace plat {

class CApiMutex {
public:
    enum class TryResult {
        Acquired,           // this thread now holds it (once more when recursive)
        AcquiredAbandoned,  // the holder thread ended without releasing it; this
                            // thread took it over and holds it once
        Busy                // another live thread holds it; nothing changed
    };

    CApiMutex() = default;
    CApiMutex(const CApiMutex&) = delete;
    CApiMutex& operator=(const CApiMutex&) = delete;

    TryResult TryLock();
    // Releases one acquisition of the calling thread; false when it holds none.
    bool Unlock();
    bool IsHeldByCaller() const;

private:
    mutable std::mutex m_mutex;
    std::thread::id m_owner;
    uint32_t m_ulCount = 0;
    uint64_t m_ullOwnerSerial = 0;  // serial of the owner thread, to spot its end
};

}  // namespace plat
