// The API mutex. Ownership is recorded by a serial number of the owner thread
// rather than its id, because ids are reused: a thread-local guard gives each
// thread its serial on first use and marks that serial dead when the thread
// ends, so that a mutex left held by an ended thread can be taken over
// (Windows reports such a mutex as abandoned).
#include "platform/ApiMutex.h"

#include <atomic>
#include <unordered_set>

namespace plat {

namespace {

// The serials of threads that used an API mutex and have not ended. Never
// destroyed, so that thread-local guards ending during process exit still
// find it.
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

class CThreadSerialGuard {
public:
    CThreadSerialGuard() : m_ullSerial(g_ullNextSerial.fetch_add(1))
    {
        SLiveThreads& live = LiveThreads();
        std::lock_guard<std::mutex> lock(live.mutex);
        live.serials.insert(m_ullSerial);
    }
    ~CThreadSerialGuard()
    {
        SLiveThreads& live = LiveThreads();
        std::lock_guard<std::mutex> lock(live.mutex);
        live.serials.erase(m_ullSerial);
    }
    uint64_t Serial() const { return m_ullSerial; }

private:
    uint64_t m_ullSerial;
};

uint64_t CurrentThreadSerial()
{
    thread_local CThreadSerialGuard guard;
    return guard.Serial();
}

bool IsThreadAlive(uint64_t ullSerial)
{
    SLiveThreads& live = LiveThreads();
    std::lock_guard<std::mutex> lock(live.mutex);
    return live.serials.count(ullSerial) != 0;
}

}  // namespace

CApiMutex::TryResult CApiMutex::TryLock()
{
    const uint64_t ullSelf = CurrentThreadSerial();
    std::lock_guard<std::mutex> lock(m_mutex);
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
    if (!IsThreadAlive(m_ullOwnerSerial)) {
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
