/*
 * Runs timed jobs one after another on a single thread. Add and AddOnce put jobs in a map under
 * m_mutex and wake Run, which sleeps until the earliest due time, copies the due jobs out and
 * calls them without the lock. A job that returns false is removed afterwards. A slow job delays
 * the others, since they share the thread.
 */
#include "sim/PeriodicScheduler.h"

#include <algorithm>
#include <vector>

#include "platform/Event.h"

namespace kvxsim {

CPeriodicScheduler::CPeriodicScheduler()
{
    m_thread.Start([this](plat::CThread&) { Run(); });
}

CPeriodicScheduler::~CPeriodicScheduler()
{
    Stop();
}

uint64_t CPeriodicScheduler::Add(uint32_t ulIntervalMs, FnJob fnJob)
{
    uint64_t ullHandle = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ullHandle = m_ullNext++;
        SJob& job = m_mapJobs[ullHandle];
        // An interval of 0 would leave the job due at every pass and keep the loop spinning, so it
        // becomes 1 ms. The first run is due at once, not after one interval.
        job.interval = std::chrono::milliseconds(ulIntervalMs == 0 ? 1 : ulIntervalMs);
        job.due = Clock::now();
        job.fnJob = std::move(fnJob);
    }
    m_cond.notify_all();
    return ullHandle;
}

uint64_t CPeriodicScheduler::AddOnce(uint32_t ulDelayUs, std::function<void()> fnOnce)
{
    uint64_t ullHandle = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ullHandle = m_ullNext++;
        SJob& job = m_mapJobs[ullHandle];
        job.interval = std::chrono::milliseconds(1);
        job.due = Clock::now() + std::chrono::microseconds(ulDelayUs);
        // Returning false makes Run drop the job after its first call, so the interval above never
        // leads to a second one.
        job.fnJob = [fnOnce = std::move(fnOnce)] {
            fnOnce();
            return false;
        };
    }
    m_cond.notify_all();
    return ullHandle;
}

void CPeriodicScheduler::Remove(uint64_t ullHandle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // This does not wait for a running job: one that Run has already copied out may still be
    // called after Remove returns.
    m_mapJobs.erase(ullHandle);
}

void CPeriodicScheduler::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
        m_mapJobs.clear();
    }
    m_cond.notify_all();
    m_thread.Join(plat::kInfinite);
}

void CPeriodicScheduler::Run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_bStop) {
        if (m_mapJobs.empty()) {
            m_cond.wait(lock);
            continue;
        }
        Clock::time_point next = Clock::time_point::max();
        for (const auto& entry : m_mapJobs) {
            next = std::min(next, entry.second.due);
        }
        const Clock::time_point now = Clock::now();
        if (next > now) {
            m_cond.wait_until(lock, next);
            continue;
        }
        // Take every due job; the next due time moves on by one interval,
        // or to one interval from now when the job is further behind.
        std::vector<std::pair<uint64_t, FnJob>> vDue;
        for (auto& entry : m_mapJobs) {
            SJob& job = entry.second;
            if (job.due <= now) {
                // With an interval of 10 and a due time of 100, a pass at 105 sets 110 and keeps
                // the rhythm; a pass at 125 sets 135, so missed runs are not made up in a burst.
                job.due += job.interval;
                if (job.due <= now) {
                    job.due = now + job.interval;
                }
                vDue.emplace_back(entry.first, job.fnJob);
            }
        }
        // Jobs run unlocked so that they can call Add or Remove themselves; the copies in vDue
        // stay valid whatever happens to the map.
        lock.unlock();
        std::vector<uint64_t> vEnded;
        for (auto& due : vDue) {
            if (!due.second()) {
                vEnded.push_back(due.first);
            }
        }
        lock.lock();
        for (uint64_t ullHandle : vEnded) {
            // Erasing by handle does nothing if the job was removed meanwhile, and handles count
            // upwards, so a newer job is not hit.
            m_mapJobs.erase(ullHandle);
        }
    }
}

}  // namespace kvxsim
