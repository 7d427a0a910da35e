// Named auto-reset events as Windows kernel events (Win32). The system keeps
// an event while any process holds a handle to it and closes the handles of
// a process that ends.
#include <algorithm>
#include <chrono>

#include "platform/Event.h"
#include "platform/NamedEvent.h"
#include "platform/win32/ObjectName.h"
#include "platform/win32/Win32Handle.h"

namespace plat {

struct CNamedEvent::Impl {
    HANDLE hEvent = nullptr;
};

CNamedEvent::CNamedEvent(const std::string& strName) : m_pImpl(new Impl), m_strName(strName)
{
    // Auto-reset and not signalled, as the recorder program creates them.
    m_pImpl->hEvent = CreateEventA(nullptr, FALSE, FALSE, win32::KernelObjectName(strName).c_str());
}

CNamedEvent::~CNamedEvent()
{
    if (m_pImpl->hEvent != nullptr) {
        CloseHandle(m_pImpl->hEvent);
    }
}

bool CNamedEvent::IsValid() const
{
    return m_pImpl->hEvent != nullptr;
}

const std::string& CNamedEvent::Name() const
{
    return m_strName;
}

void CNamedEvent::Set()
{
    if (m_pImpl->hEvent != nullptr) {
        SetEvent(m_pImpl->hEvent);
    }
}

void CNamedEvent::Reset()
{
    if (m_pImpl->hEvent != nullptr) {
        ResetEvent(m_pImpl->hEvent);
    }
}

int CNamedEvent::WaitAny(CNamedEvent* const* ppEvents, size_t nCount, uint32_t ulTimeoutMs,
                         const std::atomic<bool>* pbStop)
{
    HANDLE ahEvents[MAXIMUM_WAIT_OBJECTS];
    if (ppEvents == nullptr || nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS) {
        return kWaitTimeout;
    }
    for (size_t i = 0; i < nCount; ++i) {
        if (ppEvents[i] == nullptr || ppEvents[i]->m_pImpl->hEvent == nullptr) {
            return kWaitTimeout;
        }
        ahEvents[i] = ppEvents[i]->m_pImpl->hEvent;
    }
    // The stop flag is looked at every 10 ms; the system picks the lowest
    // signalled index and consumes its signal.
    const DWORD kSliceMs = 10;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ulTimeoutMs);
    for (;;) {
        if (pbStop != nullptr && pbStop->load()) {
            return kWaitStopped;
        }
        DWORD dwSlice = pbStop != nullptr ? kSliceMs : INFINITE;
        if (ulTimeoutMs != kInfinite) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            const DWORD dwLeft = left > 0 ? static_cast<DWORD>(left) : 0;
            dwSlice = std::min(dwSlice, dwLeft);
        }
        const DWORD dwResult = WaitForMultipleObjects(static_cast<DWORD>(nCount), ahEvents, FALSE, dwSlice);
        if (dwResult < WAIT_OBJECT_0 + nCount) {
            return static_cast<int>(dwResult - WAIT_OBJECT_0);
        }
        if (dwResult != WAIT_TIMEOUT) {
            return kWaitTimeout;
        }
        if (ulTimeoutMs != kInfinite && std::chrono::steady_clock::now() >= deadline) {
            return kWaitTimeout;
        }
    }
}

void CNamedEvent::RemoveNamespace()
{
    // Nothing to remove: the system drops an event with its last handle.
}

}  // namespace plat
