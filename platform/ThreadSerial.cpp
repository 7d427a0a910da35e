// Thread serials: the set of live serials, fed by each backend's per-thread
// slot (ThreadSerialSlot.h).
#include "platform/ThreadSerial.h"

#include <atomic>
#include <mutex>
#include <unordered_set>

#include "platform/SpinLock.h"
#include "platform/ThreadSerialSlot.h"

namespace plat {

namespace {

// The serials of threads that have not ended. The set is freed when the
// library is unloaded or the process ends; a thread that ends after that
// (process exit does not wait for threads) finds it gone and changes nothing.
// The lock and the flag need no construction and no destruction, so they stay
// usable throughout.
CSpinLock g_liveMutex;
bool g_bLiveGone = false;  // guarded by g_liveMutex

struct SLiveThreads {
    std::unordered_set<uint64_t> serials;

    SLiveThreads() = default;
    SLiveThreads(const SLiveThreads&) = delete;
    SLiveThreads& operator=(const SLiveThreads&) = delete;
    ~SLiveThreads()
    {
        std::lock_guard<CSpinLock> lock(g_liveMutex);
        g_bLiveGone = true;
    }
};

// The live set; null once it is freed. Called with g_liveMutex held.
std::unordered_set<uint64_t>* LiveSerials()
{
    if (g_bLiveGone) {
        return nullptr;
    }
    static SLiveThreads s_live;
    return &s_live.serials;
}

std::atomic<uint64_t> g_ullNextSerial{1};

}  // namespace

void ForgetThreadSerial(uint64_t ullSerial)
{
    std::lock_guard<CSpinLock> lock(g_liveMutex);
    if (auto* pSerials = LiveSerials()) {
        pSerials->erase(ullSerial);
    }
}

uint64_t CurrentThreadSerial()
{
    const uint64_t ullKept = SlotSerial();
    if (ullKept != 0) {
        return ullKept;
    }
    const uint64_t ullSerial = g_ullNextSerial.fetch_add(1);
    {
        std::lock_guard<CSpinLock> lock(g_liveMutex);
        if (auto* pSerials = LiveSerials()) {
            pSerials->insert(ullSerial);
        }
    }
    SetSlotSerial(ullSerial);
    return ullSerial;
}

bool IsThreadSerialAlive(uint64_t ullSerial)
{
    std::lock_guard<CSpinLock> lock(g_liveMutex);
    const auto* pSerials = LiveSerials();
    // Once the set is freed no ending is recorded: a holder counts as alive,
    // so that no two threads believe they own the same API mutex.
    return pSerials == nullptr || pSerials->count(ullSerial) != 0;
}

}  // namespace plat
