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
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Thread.h"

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
    plat::CThread m_thread;
};

// The lowest periodic id (1..255) that mapPeriodic does not hold; 0 when
// every one is taken.
template <class TPeriodic>
uint8_t FreePeriodicId(const std::map<uint8_t, TPeriodic>& mapPeriodic)
{
    for (unsigned uId = 1; uId <= 0xFF; ++uId) {
        if (mapPeriodic.count(static_cast<uint8_t>(uId)) == 0) {
            return static_cast<uint8_t>(uId);
        }
    }
    return 0;
}

// The start of a protocol server's periodic message, pushed on vAfter so
// that it runs once the reply went out. The job calls the server's
// (*pfnFire)(ucId, ullToken) every interval while the server lives and the
// call answers true. Its handle goes into the ullJob of the server's entry
// ucId in (*pMap), under (*pMutex), while that entry still holds ullToken;
// an entry stopped meanwhile takes the job away again.
template <class TServer, class TMap>
void QueuePeriodicJob(std::vector<std::function<void()>>& vAfter, const std::weak_ptr<TServer>& pWeak,
                      CPeriodicScheduler* pScheduler, uint8_t ucId, uint64_t ullToken, uint32_t ulIntervalMs,
                      bool (TServer::*pfnFire)(uint8_t, uint64_t), std::mutex TServer::*pMutex, TMap TServer::*pMap)
{
    vAfter.push_back([pWeak, pScheduler, ucId, ullToken, ulIntervalMs, pfnFire, pMutex, pMap] {
        std::shared_ptr<TServer> pSelf = pWeak.lock();
        if (!pSelf) {
            return;
        }
        const uint64_t ullJob = pScheduler->Add(ulIntervalMs, [pWeak, ucId, ullToken, pfnFire] {
            std::shared_ptr<TServer> pServer = pWeak.lock();
            return pServer && ((*pServer).*pfnFire)(ucId, ullToken);
        });
        std::lock_guard<std::mutex> lock((*pSelf).*pMutex);
        TMap& mapPeriodic = (*pSelf).*pMap;
        auto it = mapPeriodic.find(ucId);
        if (it != mapPeriodic.end() && it->second.ullToken == ullToken) {
            it->second.ullJob = ullJob;
        } else {
            pScheduler->Remove(ullJob);
        }
    });
}

}  // namespace kvxsim
