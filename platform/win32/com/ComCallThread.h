// A thread of the multithreaded apartment that makes COM calls for one
// client, one after the other, while the caller waits for each a bounded
// time. A call that outlasts its wait goes on; the calls queued after it run
// once it has returned.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace plat {
namespace com {

class CComCallThread {
public:
    // How long the destructor waits for the thread's last call.
    static constexpr uint32_t kEndWaitMs = 5000;

    CComCallThread();
    // Runs what is queued, then ends the thread; a thread whose call does not
    // return within kEndWaitMs is left to end by itself.
    ~CComCallThread();
    CComCallThread(const CComCallThread&) = delete;
    CComCallThread& operator=(const CComCallThread&) = delete;

    // Queues the call and waits at most ulTimeoutMs for it to return. False
    // when it did not return in time (it still runs, later) or the thread
    // could not enter the apartment (it does not run).
    bool Call(std::function<void()> fnCall, uint32_t ulTimeoutMs);
    // Queues the call without waiting for it.
    void Post(std::function<void()> fnCall);

private:
    struct SShared;
    static void ServeCalls(const std::shared_ptr<SShared>& pShared);

    std::shared_ptr<SShared> m_pShared;
    std::thread m_thread;
};

}  // namespace com
}  // namespace plat
