/*
 * Runs one background thread that holds the router-manager object, and lets other code start and
 * stop it with bounded waits. The thread and its starter talk through three events in a shared
 * block, which a thread that outlasts a wait keeps alive by its own reference. Stop leaves that
 * block in place, so Start creates a new thread only after ReleaseIfEnded or Shutdown has dropped
 * it.
 */
#include "device/RouterManagerThread.h"

#include <memory>

#include "device/RouterManager.h"
#include "platform/Event.h"
#include "platform/Thread.h"
#include "platform/Time.h"

namespace {

// What the thread and its starter share; it lives as long as either holds it.
struct SRouterThreadData {
    plat::CEvent stopEvent{false, false};     // auto-reset
    plat::CEvent stoppedEvent{true, false};   // manual-reset
    plat::CEvent startedEvent{false, false};  // auto-reset
    std::unique_ptr<IRouterManager> pManager;
};

struct SRouterThreadState {
    std::shared_ptr<SRouterThreadData> pData;
    std::unique_ptr<plat::CThread> pThread;

    ~SRouterThreadState() { Shutdown(); }

    void Shutdown()
    {
        if (pThread && pThread->IsRunning() && pData) {
            pData->stopEvent.Set();
            pThread->Join(5000);
        }
        pThread.reset();
        pData.reset();
    }
};

SRouterThreadState& State()
{
    static SRouterThreadState s_state;
    return s_state;
}

void RouterManagerThread(const std::shared_ptr<SRouterThreadData>& pData)
{
    if (!pData->pManager) {
        pData->pManager = CreateRouterManager();
    }
    if (pData->pManager) {
        pData->pManager->Start();
    }
    // Set even when no object could be made, so a true from Start means that the thread runs, not
    // that the router does.
    pData->startedEvent.Set();
    pData->stopEvent.Wait(plat::kInfinite);
    if (pData->pManager) {
        pData->pManager->Stop();
        pData->pManager.reset();
    }
    pData->stoppedEvent.Set();
}

}  // namespace

bool CRouterManagerThread::Start()
{
    SRouterThreadState& state = State();
    if (state.pData) {
        return true;
    }
    auto pData = std::make_shared<SRouterThreadData>();
    auto pThread = std::make_unique<plat::CThread>();
    if (!pThread->Start([pData](plat::CThread&) { RouterManagerThread(pData); })) {
        return false;
    }
    // Stored after the thread was created, so a failed creation leaves nothing held, but before
    // the wait: after a timeout the thread stays held and the next Start answers true at once.
    state.pData = pData;
    state.pThread = std::move(pThread);
    return pData->startedEvent.Wait(kStartWaitMs) == plat::WaitResult::Signaled;
}

bool CRouterManagerThread::Stop()
{
    SRouterThreadState& state = State();
    if (!state.pData || !state.pThread) {
        return false;
    }
    plat::SleepMs(10);
    if (state.pThread->IsRunning()) {
        state.pData->stopEvent.Set();
        // On a timeout the thread is left running and still held, and the result is true all the
        // same.
        if (state.pData->stoppedEvent.Wait(kStopWaitMs) == plat::WaitResult::Signaled) {
            state.pThread->Join(1000);
        }
    } else if (state.pData->pManager) {
        state.pData->pManager->Stop();
        state.pData->pManager.reset();
    }
    return true;
}

bool CRouterManagerThread::IsStarted()
{
    return State().pData != nullptr;
}

void CRouterManagerThread::ReleaseIfEnded()
{
    SRouterThreadState& state = State();
    if (state.pThread && state.pThread->IsRunning()) {
        return;
    }
    if (state.pThread) {
        state.pThread->Join(0);
    }
    state.pThread.reset();
    state.pData.reset();
}

void CRouterManagerThread::Shutdown()
{
    State().Shutdown();
}
