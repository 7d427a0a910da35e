/*
 * Creates the shared state on first use and matches handles, refusing every one while m_wHandle is
 * 0.
 */
#include "mailbox/WrapperState.h"

CWrapperState& CWrapperState::Instance()
{
    static CWrapperState s_state;
    return s_state;
}

bool CWrapperState::IsHandleOpen(uintptr_t uHandleArg) const
{
    const uint16_t wHandle = static_cast<uint16_t>(uHandleArg & 0xFFFFu);
    return m_wHandle != 0 && wHandle == m_wHandle;
}
