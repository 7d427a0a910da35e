// Thread serials: the set of live serials, fed by each backend's per-thread
// slot (ThreadSerialSlot.h).
#include "platform/ThreadSerial.h"

#include <atomic>
#include <mutex>
#include <unordered_set>

#include "platform/ThreadSerialSlot.h"

namespace plat {

namespace {

// The serials of threads that have not ended. Never destroyed, so that a
// thread ending during process exit still finds it.
struct SLiveThreads {
    std::mutex mutex;
    std::unordered_set<uint64_t> serials;
};

SLiveThreads& LiveThreads()
{
    static SLiveThreads* pLive = new SLiveThreads;
    return *pLive;
}

std::atomic<uint64_t> g_ullNextSerial{1};

}  // namespace

void ForgetThreadSerial(uint64_t ullSerial)
{
    SLiveThreads& live = LiveThreads();
    std::lock_guard<std::mutex> lock(live.mutex);
    live.serials.erase(ullSerial);
}

uint64_t CurrentThreadSerial()
{
    const uint64_t ullKept = SlotSerial();
    if (ullKept != 0) {
        return ullKept;
    }
    const uint64_t ullSerial = g_ullNextSerial.fetch_add(1);
    {
        SLiveThreads& live = LiveThreads();
        std::lock_guard<std::mutex> lock(live.mutex);
        live.serials.insert(ullSerial);
    }
    SetSlotSerial(ullSerial);
    return ullSerial;
}

bool IsThreadSerialAlive(uint64_t ullSerial)
{
    SLiveThreads& live = LiveThreads();
    std::lock_guard<std::mutex> lock(live.mutex);
    return live.serials.count(ullSerial) != 0;
}

}  // namespace plat
