// The thread-serial slot in a fiber-local slot whose callback runs when the
// thread ends (Win32). The slot is freed when the library is unloaded, so no
// ending thread calls into an unloaded library afterwards.
#include "platform/ThreadSerialSlot.h"
#include "platform/win32/Win32Handle.h"

namespace plat {

namespace {

void WINAPI OnThreadEnd(void* pValue)
{
    if (pValue != nullptr) {
        ForgetThreadSerial(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pValue)));
    }
}

class CSerialSlot {
public:
    CSerialSlot() : m_dwSlot(FlsAlloc(&OnThreadEnd)) {}
    ~CSerialSlot()
    {
        if (m_dwSlot != FLS_OUT_OF_INDEXES) {
            FlsFree(m_dwSlot);
        }
    }
    CSerialSlot(const CSerialSlot&) = delete;
    CSerialSlot& operator=(const CSerialSlot&) = delete;

    DWORD m_dwSlot;
};

CSerialSlot& SerialSlot()
{
    static CSerialSlot s_slot;
    return s_slot;
}

}  // namespace

uint64_t SlotSerial()
{
    CSerialSlot& slot = SerialSlot();
    if (slot.m_dwSlot == FLS_OUT_OF_INDEXES) {
        return 0;
    }
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(FlsGetValue(slot.m_dwSlot)));
}

bool SetSlotSerial(uint64_t ullSerial)
{
    // A serial fits a pointer of either width: 2^32 threads are never reached.
    CSerialSlot& slot = SerialSlot();
    return slot.m_dwSlot != FLS_OUT_OF_INDEXES &&
           FlsSetValue(slot.m_dwSlot, reinterpret_cast<void*>(static_cast<uintptr_t>(ullSerial)));
}

}  // namespace plat
