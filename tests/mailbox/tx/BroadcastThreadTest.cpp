// The broadcast thread: its rounds, the end by count, and a stop that ends
// the wait between rounds at once and lets no further round start.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

#include "mailbox/BroadcastThread.h"
#include "tests/device/SimTestSupport.h"

namespace {

constexpr uint32_t kHourMs = 3600u * 1000u;

TEST(BroadcastThreadTest, RunsItsRoundsUntilTheLastSaysNoMore)
{
    std::atomic<uint32_t> ulRounds{0};
    CBroadcastThread thread([&](const CBroadcastThread&, uint32_t ulSent, bool* pbMore, uint32_t* pulIntervalMs) {
        EXPECT_EQ(ulSent, ulRounds.load()) << "each round is told the sends before it";
        ++ulRounds;
        *pbMore = ulSent + 1 < 3;
        *pulIntervalMs = 1;
        return true;
    });
    thread.Start();
    ASSERT_TRUE(devicetest::WaitUntil([&]() { return thread.HasEnded(); }, 10000));
    thread.Join();
    EXPECT_EQ(ulRounds.load(), 3u);
}

// A stop during an hour's wait ends the thread without another round; a
// round that sees the stop (as a release does) sends nothing.
TEST(BroadcastThreadTest, AStopEndsTheWaitAndNoFurtherRoundStarts)
{
    std::atomic<uint32_t> ulRounds{0};
    CBroadcastThread thread([&](const CBroadcastThread& self, uint32_t, bool* pbMore, uint32_t* pulIntervalMs) {
        if (self.StopRequested()) {
            return false;
        }
        ++ulRounds;
        *pbMore = true;
        *pulIntervalMs = kHourMs;
        return true;
    });
    thread.Start();
    ASSERT_TRUE(devicetest::WaitUntil([&]() { return ulRounds.load() == 1; }, 10000));
    thread.RequestStop();
    thread.Join();  // would wait an hour if the stop did not end the wait
    EXPECT_TRUE(thread.HasEnded());
    EXPECT_EQ(ulRounds.load(), 1u);
}

// A thread stopped before it ran a round runs none; destroying a running
// thread stops and joins it.
TEST(BroadcastThreadTest, StoppedBeforeItsFirstRoundAndDestroyedWhileWaiting)
{
    std::atomic<uint32_t> ulRounds{0};
    auto fnRound = [&](const CBroadcastThread&, uint32_t, bool* pbMore, uint32_t* pulIntervalMs) {
        ++ulRounds;
        *pbMore = true;
        *pulIntervalMs = kHourMs;
        return true;
    };
    {
        CBroadcastThread thread(fnRound);
        thread.RequestStop();
        thread.Start();
        thread.Join();
    }
    EXPECT_EQ(ulRounds.load(), 0u);
    {
        CBroadcastThread thread(fnRound);
        thread.Start();
        ASSERT_TRUE(devicetest::WaitUntil([&]() { return ulRounds.load() == 1; }, 10000));
    }
    EXPECT_EQ(ulRounds.load(), 1u);
}

}  // namespace
