/*
 * Holds frames in a queue sorted by due time and sends them from one thread. Schedule adds an item
 * and wakes Run, which sleeps until the earliest one is due. m_mutex guards the queue and m_bStop;
 * items still waiting at destruction are not sent.
 */
#include "sim/DelayedSender.h"

#include <chrono>

#include "platform/Event.h"
#include "sim/HostLink.h"

namespace kvxsim {

namespace {

// The simulator keeps its own clock: tests may replace the platform's.
uint64_t NowMs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

}  // namespace

CDelayedSender::CDelayedSender()
{
    // Started in the body, when the queue, mutex and condition all exist.
    m_thread.Start([this](plat::CThread&) { Run(); });
}

CDelayedSender::~CDelayedSender()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
    }
    m_cond.notify_all();
    m_thread.Join(plat::kInfinite);
}

void CDelayedSender::Schedule(const std::shared_ptr<CHostLink>& pLink, std::vector<uint8_t> vFrame, uint32_t ulDelayMs,
                              size_t nChunkSize, uint32_t ulGapMs)
{
    SItem item;
    item.pLink = pLink;
    item.vFrame = std::move(vFrame);
    item.nChunkSize = nChunkSize;
    item.ulGapMs = ulGapMs;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Frames with the same due time keep the order in which they were scheduled.
        m_mapQueue.emplace(NowMs() + ulDelayMs, std::move(item));
    }
    m_cond.notify_all();
}

void CDelayedSender::Run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_bStop) {
        if (m_mapQueue.empty()) {
            m_cond.wait(lock);
            continue;
        }
        const uint64_t ullNow = NowMs();
        auto it = m_mapQueue.begin();
        if (it->first > ullNow) {
            // Due at 1500 with the clock at 1200 waits up to 300 ms; a wake-up for an earlier item
            // makes the loop look again.
            m_cond.wait_for(lock, std::chrono::milliseconds(it->first - ullNow));
            continue;
        }
        SItem item = std::move(it->second);
        m_mapQueue.erase(it);
        // Sending may take long, so Schedule must not be blocked meanwhile.
        lock.unlock();
        if (std::shared_ptr<CHostLink> pLink = item.pLink.lock()) {
            pLink->Send(item.vFrame, item.nChunkSize, item.ulGapMs);
        }
        lock.lock();
    }
}

}  // namespace kvxsim
