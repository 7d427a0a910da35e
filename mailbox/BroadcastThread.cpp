#include "mailbox/BroadcastThread.h"

#include <chrono>
#include <utility>

CBroadcastThread::CBroadcastThread(FnRound fnRound) : m_fnRound(std::move(fnRound)) {}

CBroadcastThread::~CBroadcastThread()
{
    RequestStop();
    Join();
}

void CBroadcastThread::Start()
{
    m_bEnded = false;
    m_thread = std::thread([this]() { Run(); });
}

void CBroadcastThread::RequestStop()
{
    {
        std::lock_guard<std::mutex> guard(m_waitLock);
        m_bStop = true;
    }
    m_cvWake.notify_all();
}

void CBroadcastThread::Join()
{
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) {
        m_thread.join();
    }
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
