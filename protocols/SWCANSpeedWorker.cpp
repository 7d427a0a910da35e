#include "protocols/SWCANSpeedWorker.h"

#include <utility>

#include "platform/Time.h"

CSWCANSpeedWorker::CSWCANSpeedWorker(CSwitch fnSwitch)
    : m_fnSwitch(std::move(fnSwitch)),
      m_bHSRequest(false),
      m_bNSRequest(false),
      m_bAllowed(false),
      m_bStop(false),
      m_bStarted(false)
{
}

CSWCANSpeedWorker::~CSWCANSpeedWorker()
{
    Stop();
}

void CSWCANSpeedWorker::Request(bool bHighSpeed)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bAllowed) {
        return;
    }
    if (bHighSpeed) {
        m_bHSRequest = true;
    } else {
        m_bNSRequest = true;
    }
    if (!m_bStarted) {
        m_bStop = false;
        m_bStarted = m_thread.Start([this](plat::CThread&) { Run(); }, plat::ThreadPriority::Highest);
    }
    m_wake.notify_all();
}

void CSWCANSpeedWorker::Run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_bStop || m_bHSRequest || m_bNSRequest; });
        if (m_bStop) {
            return;
        }
        lock.unlock();
        plat::SleepMs(1);
        lock.lock();
        if (m_bStop) {
            return;
        }
        // A request for high speed that came during the wait still wins.
        const bool bHighSpeed = m_bHSRequest;
        lock.unlock();
        m_fnSwitch(bHighSpeed);
        lock.lock();
        m_bHSRequest = false;
        m_bNSRequest = false;
    }
}

void CSWCANSpeedWorker::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bAllowed = false;
        m_bStop = true;
        m_bHSRequest = false;
        m_bNSRequest = false;
    }
    m_wake.notify_all();
    // The worker ends at its next wait; a switch it runs finishes first. It
    // is never abandoned: it would use the channel after it is freed.
    (void)m_thread.Join(0xFFFFFFFFu);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStarted = false;
}

void CSWCANSpeedWorker::Allow()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bAllowed = true;
}
