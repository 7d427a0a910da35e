/*
 * Runs queued calls in order on one worker thread inside COM's multithreaded apartment. Callers
 * add a numbered call to the shared queue under its lock; the worker takes it out, runs it and
 * records its number, which wakes the caller waiting for it. One condition variable announces
 * every change of state, so each wait tests its own condition.
 */
#include "platform/win32/com/ComCallThread.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/win32/Win32Handle.h"

#include <objbase.h>

namespace plat {
namespace com {

struct CComCallThread::SShared {
    struct SCall {
        std::function<void()> fnCall;
        uint64_t ullNumber = 0;
    };

    std::mutex lock;
    std::condition_variable changed;
    std::deque<SCall> calls;  // guarded by lock
    uint64_t ullQueued = 0;   // numbers of the calls queued so far
    // Numbers start at 1 and follow queue order, so ullDone >= n means call n has returned: at 2,
    // the waiter for 2 goes on and the one for 3 stays.
    uint64_t ullDone = 0;     // the number of the last call that returned
    bool bQuit = false;
    bool bInApartment = true;  // false once the thread failed to enter it
    bool bFinished = false;
};

CComCallThread::CComCallThread() : m_pShared(std::make_shared<SShared>())
{
    std::shared_ptr<SShared> pShared = m_pShared;
    // The thread gets its own reference to the shared state and never the object's address,
    // because it may outlive the object once detached.
    m_thread = std::thread([pShared] { ServeCalls(pShared); });
}

CComCallThread::~CComCallThread()
{
    bool bFinished = false;
    {
        std::unique_lock<std::mutex> guard(m_pShared->lock);
        m_pShared->bQuit = true;
        m_pShared->changed.notify_all();
        bFinished = m_pShared->changed.wait_for(guard, std::chrono::milliseconds(kEndWaitMs),
                                                [this] { return m_pShared->bFinished; });
    }
    if (bFinished) {
        m_thread.join();
    } else {
        m_thread.detach();  // it holds the shared part itself
    }
}

void CComCallThread::Post(std::function<void()> fnCall)
{
    std::lock_guard<std::mutex> guard(m_pShared->lock);
    if (!m_pShared->bInApartment) {
        return;
    }
    m_pShared->calls.push_back({std::move(fnCall), ++m_pShared->ullQueued});
    m_pShared->changed.notify_all();
}

bool CComCallThread::Call(std::function<void()> fnCall, uint32_t ulTimeoutMs)
{
    std::unique_lock<std::mutex> guard(m_pShared->lock);
    if (!m_pShared->bInApartment) {
        return false;
    }
    const uint64_t ullNumber = ++m_pShared->ullQueued;
    m_pShared->calls.push_back({std::move(fnCall), ullNumber});
    m_pShared->changed.notify_all();
    return m_pShared->changed.wait_for(guard, std::chrono::milliseconds(ulTimeoutMs), [this, ullNumber] {
        // A failed apartment entry also ends the wait, as the number would never be reached; the
        // check after it turns that into false.
        return m_pShared->ullDone >= ullNumber || !m_pShared->bInApartment;
    }) && m_pShared->bInApartment;
}

void CComCallThread::ServeCalls(const std::shared_ptr<SShared>& pShared)
{
    const HRESULT hrInit = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::unique_lock<std::mutex> guard(pShared->lock);
    if (FAILED(hrInit)) {
        pShared->bInApartment = false;
        // Calls queued before the failure are dropped unrun; the thread then only waits to be told
        // to quit.
        pShared->calls.clear();
        pShared->changed.notify_all();
    }
    for (;;) {
        pShared->changed.wait(guard, [&pShared] { return pShared->bQuit || !pShared->calls.empty(); });
        if (pShared->calls.empty()) {
            break;  // asked to quit, and nothing left to do
        }
        SShared::SCall call = std::move(pShared->calls.front());
        pShared->calls.pop_front();
        // The lock is free during the call, so others can queue and timed-out callers can leave.
        guard.unlock();
        call.fnCall();
        call.fnCall = nullptr;  // what the call held goes while still in the apartment
        guard.lock();
        pShared->ullDone = call.ullNumber;
        pShared->changed.notify_all();
    }
    guard.unlock();
    if (SUCCEEDED(hrInit)) {
        CoUninitialize();
    }
    guard.lock();
    // Set after CoUninitialize, so the destructor's bounded wait covers leaving COM too.
    pShared->bFinished = true;
    pShared->changed.notify_all();
}

}  // namespace com
}  // namespace plat
