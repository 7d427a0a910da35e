// The thread-serial slot on a POSIX thread-specific key. Unlike a C++
// thread_local object with a destructor, a key does not pin the library in
// memory: a library that an application unloads while threads that called it
// still run is really unloaded, and the key is deleted with it, so no ending
// thread calls into unmapped code afterwards.
#include <pthread.h>

#include "platform/ThreadSerialSlot.h"

namespace plat {

namespace {

void OnThreadEnd(void* pValue)
{
    ForgetThreadSerial(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pValue)));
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

uint64_t SlotSerial()
{
    CSerialKey& key = SerialKey();
    if (!key.m_bValid) {
        return 0;
    }
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pthread_getspecific(key.m_key)));
}

bool SetSlotSerial(uint64_t ullSerial)
{
    CSerialKey& key = SerialKey();
    return key.m_bValid &&
           pthread_setspecific(key.m_key, reinterpret_cast<void*>(static_cast<uintptr_t>(ullSerial))) == 0;
}

}  // namespace plat
