// Threads with a cooperative stop and a bounded join; each backend starts,
// collects and lets go of the system's thread (ThreadState.h).
#include <algorithm>
#include <chrono>

#include "platform/ThreadState.h"

namespace plat {

namespace {
std::atomic<uint32_t> g_ulAbandoned{0};
// How often a join looks whether the system ended the thread.
constexpr uint32_t kEndedLookMs = 50;
}  // namespace

void NoteAbandonedThread()
{
    g_ulAbandoned.fetch_add(1);
}

CThread::~CThread()
{
    if (m_pState && !m_bView) {
        RequestStop();
        bool bCollected;
        {
            std::lock_guard<std::mutex> lock(m_pState->mutex);
            bCollected = m_pState->bJoined;  // joined, or abandoned before
            if (!bCollected && IsCurrentNativeThread(m_pState->native)) {
                // Destroyed by its own thread, which cannot join itself: the
                // system collects it when it ends.
                m_pState->bJoined = true;
                ReleaseNativeThread(m_pState->native);
                bCollected = true;
            }
        }
        if (!bCollected) {
            Join(5000);
        }
    }
}

bool CThread::Start(Body body, ThreadPriority ePriority, size_t nStackSize)
{
    if (!body || m_bView) {
        return false;
    }
    if (m_pState) {
        bool bCollected;
        bool bFinished;
        {
            std::lock_guard<std::mutex> lock(m_pState->mutex);
            bCollected = m_pState->bJoined;
            bFinished = m_pState->bFinished;
        }
        if (!bCollected && !bFinished) {
            return false;  // still running; an abandoned one is left to itself
        }
        if (!bCollected) {
            Join(0);  // the previous thread ended: collect it
        }
    }
    auto pState = std::make_shared<State>();
    pState->body = std::move(body);
    if (!StartNativeThread(pState, ePriority, nStackSize)) {
        return false;
    }
    m_pState = std::move(pState);
    return true;
}

bool CThread::Join(uint32_t ulTimeoutMs)
{
    if (!m_pState) {
        return true;
    }
    State& state = *m_pState;
    std::unique_lock<std::mutex> lock(state.mutex);
    if (!state.bJoined && IsCurrentNativeThread(state.native)) {
        return false;
    }
    if (m_bView) {
        return false;  // only the owner joins
    }
    // A thread that the system ended never finishes its body; the wait
    // looks for that between signals, so that it does not last forever.
    auto finished = [&state] { return state.bFinished || (!state.bJoined && NativeThreadEndedEarly(state.native)); };
    const auto step = std::chrono::milliseconds(kEndedLookMs);
    bool bDone = finished();
    if (ulTimeoutMs == 0xFFFFFFFFu) {
        while (!bDone) {
            bDone = state.cond.wait_for(lock, step, finished);
        }
    } else {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ulTimeoutMs);
        while (!bDone && std::chrono::steady_clock::now() < deadline) {
            bDone = state.cond.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + step), finished);
        }
    }
    if (bDone) {
        state.bFinished = true;  // also when the system ended it: it never will
    }
    if (state.bJoined) {
        return bDone;  // collected before, or abandoned and since ended
    }
    state.bJoined = true;
    if (bDone) {
        lock.unlock();
        CollectNativeThread(state.native);
        return true;
    }
    state.bAbandoned = true;
    ReleaseNativeThread(state.native);
    NoteAbandonedThread();
    return false;
}

void CThread::RunOnThread(const std::shared_ptr<State>& pState)
{
    {
        // The body sees a view of this thread that lives on its own stack, so
        // it stays valid even when the owner is destroyed after abandoning it.
        CThread view;
        view.m_pState = pState;
        view.m_bView = true;
        Body body = std::move(pState->body);
        body(view);
    }
    {
        std::lock_guard<std::mutex> lock(pState->mutex);
        pState->bFinished = true;
    }
    pState->cond.notify_all();
}

void CThread::RequestStop()
{
    if (m_pState) {
        m_pState->bStop.store(true);
    }
}

bool CThread::StopRequested() const
{
    return m_pState && m_pState->bStop.load();
}

const std::atomic<bool>& CThread::StopFlag() const
{
    static const std::atomic<bool> s_bNeverStopped{false};
    return m_pState ? m_pState->bStop : s_bNeverStopped;
}

bool CThread::IsRunning() const
{
    if (!m_pState) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_pState->mutex);
    return !m_pState->bFinished && (m_pState->bJoined || !NativeThreadEndedEarly(m_pState->native));
}

bool CThread::IsAbandoned() const
{
    if (!m_pState) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_pState->mutex);
    return m_pState->bAbandoned;
}

uint32_t CThread::AbandonedCount()
{
    return g_ulAbandoned.load();
}

}  // namespace plat
