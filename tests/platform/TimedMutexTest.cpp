#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Event.h"
#include "platform/TimedMutex.h"

using plat::CTimedMutex;
using namespace std::chrono_literals;

namespace {

// Holds the mutex on a thread of its own until Release().
class CHolder {
public:
    explicit CHolder(CTimedMutex& mutex)
    {
        m_thread = std::thread([this, &mutex] {
            std::lock_guard<CTimedMutex> lock(mutex);
            m_held.Set();
            m_release.Wait(30000);
        });
        EXPECT_EQ(m_held.Wait(10000), plat::WaitResult::Signaled);
    }
    ~CHolder() { Release(); }
    void Release()
    {
        m_release.Set();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

private:
    plat::CEvent m_held{true, false};
    plat::CEvent m_release{true, false};
    std::thread m_thread;
};

}  // namespace

// A wait longer than the backend's wait slices still ends at its time-out and
// not before; a wait of zero only tries.
TEST(TimedMutex, BoundedWaitOnAHeldMutexTimesOut)
{
    CTimedMutex mutex;
    CHolder holder(mutex);
    for (const auto tWait : {0ms, 30ms, 250ms}) {
        const auto tStart = std::chrono::steady_clock::now();
        EXPECT_FALSE(mutex.try_lock_for(tWait)) << tWait.count() << " ms";
        EXPECT_GE(std::chrono::steady_clock::now() - tStart, tWait) << tWait.count() << " ms";
    }
    EXPECT_FALSE(mutex.try_lock());
    EXPECT_FALSE(mutex.try_lock_until(std::chrono::system_clock::now() + 20ms));
    holder.Release();
    EXPECT_TRUE(mutex.try_lock_for(0ms));
    mutex.unlock();
}

TEST(TimedMutex, WaiterTakesTheMutexWhenItIsReleased)
{
    CTimedMutex mutex;
    CHolder holder(mutex);
    std::thread releaser([&holder] {
        std::this_thread::sleep_for(50ms);
        holder.Release();
    });
    std::unique_lock<CTimedMutex> lock(mutex, std::defer_lock);
    EXPECT_TRUE(lock.try_lock_for(20s));
    releaser.join();
}

// Plain counters changed only under the lock, taken every way it can be
// taken: a thread checker reports a race here if a form of the lock escapes it.
TEST(TimedMutex, ExcludesEveryOtherHolder)
{
    CTimedMutex mutex;
    uint32_t ulCount = 0;
    constexpr uint32_t kRounds = 2000;
    std::vector<std::thread> threads;
    for (int iKind = 0; iKind < 4; ++iKind) {
        threads.emplace_back([&, iKind] {
            for (uint32_t i = 0; i < kRounds; ++i) {
                if (iKind == 0) {
                    std::lock_guard<CTimedMutex> lock(mutex);
                    ++ulCount;
                } else if (iKind == 1) {
                    while (!mutex.try_lock()) {
                        std::this_thread::yield();
                    }
                    ++ulCount;
                    mutex.unlock();
                } else {
                    std::unique_lock<CTimedMutex> lock(mutex, std::defer_lock);
                    const bool bTaken = iKind == 2 ? lock.try_lock_for(10s)
                                                   : lock.try_lock_until(std::chrono::steady_clock::now() + 10s);
                    EXPECT_TRUE(bTaken);
                    if (bTaken) {
                        ++ulCount;
                    }
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(ulCount, 4 * kRounds);
}

// A condition variable waits on it as on any lock.
TEST(TimedMutex, ConditionVariableReleasesAndRetakesIt)
{
    CTimedMutex mutex;
    std::condition_variable_any cond;
    bool bReady = false;
    std::thread setter([&] {
        std::lock_guard<CTimedMutex> lock(mutex);
        bReady = true;
        cond.notify_all();
    });
    {
        std::unique_lock<CTimedMutex> lock(mutex);
        EXPECT_TRUE(cond.wait_for(lock, 20s, [&] { return bReady; }));
        std::thread probe([&] { EXPECT_FALSE(mutex.try_lock()) << "the waiter holds it again after the wait"; });
        probe.join();
    }
    setter.join();
}
