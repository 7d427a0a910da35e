#include "mailbox/WrapperState.h"

#include "mailbox/MailboxSlots.h"
#include "mailbox/RxDelivery.h"

namespace {

// Made right after the state (so destroyed before it, and before the RP1210
// layer's objects that were made at load): at unload the wrapper's threads
// stop and are joined before anything they use goes.
class CWrapperThreadsAtUnload {
public:
    CWrapperThreadsAtUnload() = default;
    ~CWrapperThreadsAtUnload()
    {
        StopDelivery();
        ReleaseAllMailboxes();
    }
    CWrapperThreadsAtUnload(const CWrapperThreadsAtUnload&) = delete;
    CWrapperThreadsAtUnload& operator=(const CWrapperThreadsAtUnload&) = delete;
};

}  // namespace

CWrapperState& CWrapperState::Instance()
{
    static CWrapperState s_state;
    static CWrapperThreadsAtUnload s_threads;
    return s_state;
}

bool CWrapperState::IsHandleOpen(uintptr_t uHandleArg) const
{
    const uint16_t wHandle = static_cast<uint16_t>(uHandleArg & 0xFFFFu);
    return m_wHandle != 0 && wHandle == m_wHandle;
}
