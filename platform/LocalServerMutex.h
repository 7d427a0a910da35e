// A named mutex shared by every process of the machine, held by one object at
// a time and released by the system when its holder dies, as a named system
// mutex is. A mutex whose previous holder died while holding it answers
// Abandoned to the next waiter, which then holds it. The names are placed in
// the namespace of the setting KVX_IPC_NAMESPACE, as the named events are.
//
// Not recursive: a second object of the same name in the same process waits
// like any other process.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Event.h"
#include "platform/SysHandle.h"

namespace plat {

class CLocalServerMutex {
public:
    explicit CLocalServerMutex(const std::string& strName);
    ~CLocalServerMutex();  // releases it when held
    CLocalServerMutex(const CLocalServerMutex&) = delete;
    CLocalServerMutex& operator=(const CLocalServerMutex&) = delete;

    // False when the mutex could not be created (no shared folder).
    bool IsValid() const { return m_hFd != kNoSysHandle; }
    const std::string& Name() const { return m_strName; }

    // Waits at most ulTimeoutMs (kInfinite: no limit) to hold the mutex:
    // Signaled, Abandoned (held now; the previous holder died holding it),
    // Timeout, or Failed. Waiting while holding it answers Signaled at once.
    WaitResult Wait(uint32_t ulTimeoutMs);
    // Gives it up; false when it was not held.
    bool Release();
    bool IsHeld() const { return m_bHeld; }

private:
    std::string m_strName;
    SysHandle m_hFd = kNoSysHandle;
    bool m_bHeld = false;
};

}  // namespace plat
