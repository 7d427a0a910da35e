// Named auto-reset events shared by every process of the machine (the
// recorder program signals them, the libraries wait on them). The names are
// placed in the namespace that the setting KVX_IPC_NAMESPACE gives, so that
// tests running side by side do not see each other's events.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace plat {

class CNamedEvent {
public:
    // Creates the event, or opens it when another process created it first.
    // A new event is not signalled. The event lives while any handle of any
    // process is open (a process that ends, however it ends, closes its
    // handles); what the system keeps for it goes with the last handle.
    explicit CNamedEvent(const std::string& strName);
    ~CNamedEvent();
    CNamedEvent(const CNamedEvent&) = delete;
    CNamedEvent& operator=(const CNamedEvent&) = delete;

    bool IsValid() const;
    const std::string& Name() const;
    void Set();
    void Reset();

    // Waits until one of the events is signalled and consumes that signal.
    // When several are signalled, the lowest index wins. Answers the index,
    // kWaitTimeout when ulTimeoutMs passed (kInfinite: no limit), or
    // kWaitStopped as soon as *pbStop becomes true (checked at least every
    // 10 ms; pbStop may be null).
    static constexpr int kWaitTimeout = -1;
    static constexpr int kWaitStopped = -2;
    static int WaitAny(CNamedEvent* const* ppEvents, size_t nCount, uint32_t ulTimeoutMs,
                       const std::atomic<bool>* pbStop);

    // Removes every event of the current namespace from the system at once,
    // held or not (tests may call it when done; handles still open keep
    // working among themselves).
    static void RemoveNamespace();

private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
    std::string m_strName;
};

}  // namespace plat
