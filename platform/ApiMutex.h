// The interface layer's API mutex: private to the process, owned per thread,
// recursive; tried without waiting (J2534) or waited for without a limit
// (RP1210), or waited for at most a given time (the RP1210 layer of the
// mailbox library).
#pragma once

#include <condition_variable>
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

    // Makes the thread serials ready first, so that they outlive a mutex
    // whose owner is a static object (its destructor may still lock it).
    CApiMutex();
    CApiMutex(const CApiMutex&) = delete;
    CApiMutex& operator=(const CApiMutex&) = delete;

    TryResult TryLock();
    // Waits without a time limit until this thread holds it (once more when
    // recursive); a mutex left by an ended thread is taken over. Answers how
    // it was taken (never Busy).
    TryResult Lock();
    // The same, waiting at most ulWaitMs: Busy when the holder kept it that
    // long (nothing changed then).
    TryResult LockFor(uint32_t ulWaitMs);
    // Releases one acquisition of the calling thread; false when it holds none.
    bool Unlock();
    bool IsHeldByCaller() const;

private:
    // The acquisition under m_mutex, or Busy.
    TryResult TakeLocked(uint64_t ullSelf);

    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    std::thread::id m_owner;
    uint32_t m_ulCount = 0;
    uint64_t m_ullOwnerSerial = 0;  // serial of the owner thread, to spot its end
};

}  // namespace plat
