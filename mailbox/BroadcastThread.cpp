/*
 * Runs one broadcast on its own thread: Start launches Run, which alternates rounds and waits
 * until a round ends the broadcast or RequestStop cuts in.
 */
#include "mailbox/BroadcastThread.h"

#include <chrono>
#include <utility>

#include "platform/Event.h"

CBroadcastThread::CBroadcastThread(FnRound fnRound) : m_fnRound(std::move(fnRound)) {}

CBroadcastThread::~CBroadcastThread()
{
    RequestStop();
    Join();
}

void CBroadcastThread::Start()
{
    // Cleared before the start; cleared afterwards, it could overwrite the true of a thread that
    // ended quickly.
    m_bEnded = false;
    if (!m_thread.Start([this](plat::CThread&) { Run(); })) {
        m_bEnded = true;
    }
}

void CBroadcastThread::RequestStop()
{
    {
        // The lock keeps a stop from falling between the wait's check of the flag and its sleep,
        // where the notify would be lost.
        std::lock_guard<std::mutex> guard(m_waitLock);
        m_bStop = true;
    }
    m_cvWake.notify_all();
}

void CBroadcastThread::Join()
{
    (void)m_thread.Join(plat::kInfinite);  // on the thread itself: answers at once
}

void CBroadcastThread::Run()
{
    uint32_t ulSent = 0;
    while (!StopRequested()) {
        bool bMore = false;
        uint32_t ulIntervalMs = 0;
        if (!m_fnRound(*this, ulSent, &bMore, &ulIntervalMs)) {
            break;
        }
        ++ulSent;
        if (!bMore || !WaitInterval(ulIntervalMs)) {
            break;
        }
    }
    m_bEnded = true;
}

bool CBroadcastThread::WaitInterval(uint32_t ulIntervalMs)
{
    std::unique_lock<std::mutex> lock(m_waitLock);
    return !m_cvWake.wait_for(lock, std::chrono::milliseconds(ulIntervalMs), [this]() { return m_bStop.load(); });
}
