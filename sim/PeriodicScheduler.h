// Runs repeating jobs at their intervals from one thread of its own: the
// periodic messages of the adapter's protocol servers, and the one-shot
// timers of the ISO 15765-2 transfers. A job runs first at once, then every
// interval; a late job is not caught up in a burst.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace kvxsim {

class CPeriodicScheduler {
public:
    // Answers false to end its job.
    using FnJob = std::function<bool()>;

    CPeriodicScheduler();
    ~CPeriodicScheduler();  // Stop()
    CPeriodicScheduler(const CPeriodicScheduler&) = delete;
    CPeriodicScheduler& operator=(const CPeriodicScheduler&) = delete;

    // A handle for Remove (never 0).
    uint64_t Add(uint32_t ulIntervalMs, FnJob fnJob);
    // Runs fnOnce once, ulDelayUs microseconds from now; a handle for Remove.
    uint64_t AddOnce(uint32_t ulDelayUs, std::function<void()> fnOnce);
    // No run of the job begins after this returns; one that has begun ends
    // on its own. Never waits, so it may be called under any lock.
    void Remove(uint64_t ullHandle);
    void Stop();

private:
    using Clock = std::chrono::steady_clock;
    struct SJob {
        std::chrono::milliseconds interval{0};
        Clock::time_point due;
        FnJob fnJob;
    };

    void Run();

    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::map<uint64_t, SJob> m_mapJobs;
    uint64_t m_ullNext = 1;
    bool m_bStop = false;
    std::thread m_thread;
};

}  // namespace kvxsim
