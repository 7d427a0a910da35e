// Threads on pthreads: cooperative stop, best-effort priority and stack size,
// and a join with a time-out that abandons a thread that does not end.
#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/Thread.h"

namespace plat {

namespace {
std::atomic<uint32_t> g_ulAbandoned{0};

// The smallest stack handed to a thread that asks for one. A Windows thread
// only commits the size it asks for and may grow to the default reservation,
// so a small request must not become a hard limit here.
constexpr size_t kMinStackSize = 1024 * 1024;
}  // namespace

// Shared by the owner and the thread, so that a detached thread can finish
// safely after its owner is gone.
struct CThread::State {
    std::atomic<bool> bStop{false};
    std::mutex mutex;
    std::condition_variable cond;
    bool bFinished = false;
    bool bJoined = false;  // pthread_join or pthread_detach done
    bool bAbandoned = false;
    pthread_t thread{};
    Body body;
};

namespace {

struct SStartBlock {
    std::shared_ptr<CThread::State> pState;
};

void* ThreadStart(void* pArg)
{
    std::unique_ptr<SStartBlock> pBlock(static_cast<SStartBlock*>(pArg));
    const std::shared_ptr<CThread::State> pState = pBlock->pState;
    pBlock.reset();
    CThread::RunOnThread(pState);
    return nullptr;
}

}  // namespace

CThread::~CThread()
{
    if (m_pState && !m_bView) {
        RequestStop();
        bool bCollected;
        {
            std::lock_guard<std::mutex> lock(m_pState->mutex);
            bCollected = m_pState->bJoined;  // joined, or abandoned before
            if (!bCollected && pthread_equal(m_pState->thread, pthread_self())) {
                // Destroyed by its own thread, which cannot join itself: the
                // system collects it when it ends.
                m_pState->bJoined = true;
                pthread_detach(m_pState->thread);
                bCollected = true;
            }
        }
        if (!bCollected) {
            Join(5000);
        }
    }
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

    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        return false;
    }
    if (nStackSize != 0) {
        size_t nSize = nStackSize < kMinStackSize ? kMinStackSize : nStackSize;
        pthread_attr_setstacksize(&attr, nSize);
    }
    auto* pBlock = new SStartBlock{pState};
    const int iRc = pthread_create(&pState->thread, &attr, &ThreadStart, pBlock);
    pthread_attr_destroy(&attr);
    if (iRc != 0) {
        delete pBlock;
        return false;
    }
    if (ePriority == ThreadPriority::Highest) {
        // Needs privileges on most systems; the thread runs anyway.
        int iPolicy = 0;
        sched_param param{};
        if (pthread_getschedparam(pState->thread, &iPolicy, &param) == 0) {
            const int iMax = sched_get_priority_max(iPolicy);
            if (iMax > param.sched_priority) {
                param.sched_priority = iMax;
                (void)pthread_setschedparam(pState->thread, iPolicy, &param);
            }
        }
    }
    m_pState = std::move(pState);
    return true;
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

bool CThread::Join(uint32_t ulTimeoutMs)
{
    if (!m_pState) {
        return true;
    }
    State& state = *m_pState;
    std::unique_lock<std::mutex> lock(state.mutex);
    if (!state.bJoined && pthread_equal(state.thread, pthread_self())) {
        return false;
    }
    if (m_bView) {
        return false;  // only the owner joins
    }
    auto finished = [&state] { return state.bFinished; };
    bool bDone;
    if (ulTimeoutMs == 0xFFFFFFFFu) {
        state.cond.wait(lock, finished);
        bDone = true;
    } else {
        bDone = state.cond.wait_for(lock, std::chrono::milliseconds(ulTimeoutMs), finished);
    }
    if (state.bJoined) {
        return bDone;  // collected before, or abandoned and since ended
    }
    if (bDone) {
        state.bJoined = true;
        lock.unlock();
        pthread_join(state.thread, nullptr);  // it is past its body: returns at once
        return true;
    }
    state.bJoined = true;
    state.bAbandoned = true;
    pthread_detach(state.thread);
    g_ulAbandoned.fetch_add(1);
    return false;
}

bool CThread::IsRunning() const
{
    if (!m_pState) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_pState->mutex);
    return !m_pState->bFinished;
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
