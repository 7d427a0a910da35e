// Thread serials on a POSIX thread-specific key. Unlike a C++ thread_local
// object with a destructor, a key does not pin the library in memory: a
// library that an application unloads while threads that called it still
// run is really unloaded, and the key is deleted with it, so no ending thread
// calls into unmapped code afterwards.
#include "platform/ThreadSerial.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_set>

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

void OnThreadEnd(void* pValue)
{
    const uint64_t ullSerial = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pValue));
    SLiveThreads& live = LiveThreads();
    std::lock_guard<std::mutex> lock(live.mutex);
    live.serials.erase(ullSerial);
}

class CSerialKey {
public:
    CSerialKey() : m_bValid(pthread_key_create(&m_key, &OnThreadEnd) == 0) {}
    ~CSerialKey()
    {
        if (m_bValid) {
            pthread_key_delete(m_key);
        }
    }
    CSerialKey(const CSerialKey&) = delete;
    CSerialKey& operator=(const CSerialKey&) = delete;

    bool m_bValid;
    pthread_key_t m_key;
};

CSerialKey& SerialKey()
{
    static CSerialKey s_key;
    return s_key;
}

}  // namespace

uint64_t CurrentThreadSerial()
{
    CSerialKey& key = SerialKey();
    if (key.m_bValid) {
        if (void* pValue = pthread_getspecific(key.m_key)) {
            return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pValue));
        }
    }
    const uint64_t ullSerial = g_ullNextSerial.fetch_add(1);
    {
        SLiveThreads& live = LiveThreads();
        std::lock_guard<std::mutex> lock(live.mutex);
        live.serials.insert(ullSerial);
    }
    if (key.m_bValid) {
        pthread_setspecific(key.m_key, reinterpret_cast<void*>(static_cast<uintptr_t>(ullSerial)));
    }
    return ullSerial;
}

bool IsThreadSerialAlive(uint64_t ullSerial)
{
    SLiveThreads& live = LiveThreads();
    std::lock_guard<std::mutex> lock(live.mutex);
    return live.serials.count(ullSerial) != 0;
}

}  // namespace plat
