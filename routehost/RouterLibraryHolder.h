// The process-wide holder of the router library: it takes the machine-wide
// mutex "TRVMutex" (so that one router runs on the machine at a time), loads
// the router library, which then serves the control channel, and signals
// that the load was attempted. It keeps both until the process ends.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Event.h"
#include "platform/LocalServerMutex.h"
#include "platform/Process.h"

class CRouterLibraryHolder {
public:
    static constexpr const char* kMutexName = "TRVMutex";
    // Looked for as the system looks for a library the program loads by
    // name: in the program's own folder first, then on the library search
    // path. The setting KVX_ROUTER_LIBRARY may name another file or a path.
    // The library's base name; its file name is the platform's form of it
    // (plat::LibraryFileName).
    static constexpr const char* kRouterLibraryBase = "XRB_Router_Thread";
    static constexpr uint32_t kUnloadPauseMs = 100;

    // Waits for the mutex without a limit (a second server stops here until
    // the first has ended), loads the library and signals ready.
    CRouterLibraryHolder();
    // Frees the library, pauses, then gives up the mutex.
    ~CRouterLibraryHolder();
    CRouterLibraryHolder(const CRouterLibraryHolder&) = delete;
    CRouterLibraryHolder& operator=(const CRouterLibraryHolder&) = delete;

    // Waits at most ulTimeoutMs for the ready signal.
    plat::WaitResult WaitReady(uint32_t ulTimeoutMs) { return m_readyEvent.Wait(ulTimeoutMs); }
    bool IsLibraryLoaded() const { return m_library.IsLoaded(); }
    // Why the last load failed; empty after a load that worked.
    const std::string& LoadError() const { return m_library.Error(); }
    // What the holder loads: a path, or a name for the search path.
    static std::string RouterLibraryName();

private:
    plat::CLibrary m_library;  // the module handle: not loaded when the load failed
    plat::CLocalServerMutex m_mutex;
    plat::CEvent m_readyEvent;  // manual reset
};
