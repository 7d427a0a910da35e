/*
 * Runs CThread through its life cycle: start, cooperative stop, bounded join, abandonment and
 * restart. The thread bodies receive their own CThread and poll StopRequested() on it, while
 * events tell the test how far a body has come. Stopping takes two steps: RequestStop() only
 * raises a flag, and Join() then waits for the body to notice it.
 */
#include <gtest/gtest.h>

#include <memory>

#include "platform/Event.h"
#include "platform/Thread.h"

using plat::CEvent;
using plat::CThread;
using plat::ThreadPriority;
using plat::WaitResult;

TEST(Thread, CooperativeStopForEveryPriorityAndStack)
{
    struct SCase {
        ThreadPriority ePriority;
        size_t nStack;
    };
    const SCase kCases[] = {{ThreadPriority::Normal, 0},
                            {ThreadPriority::Highest, 0},
                            {ThreadPriority::Normal, 16384},
                            {ThreadPriority::Highest, 16384}};
    for (const SCase& c : kCases) {
        CThread thread;
        CEvent started(true, false);
        ASSERT_TRUE(thread.Start(
            [&started](CThread& self) {
                started.Set();
                while (!self.StopRequested()) {
                    // At 8192 bytes the buffer takes half of the smaller stack of 16384, and
                    // writing to it makes the body really use that space.
                    char acLocal[8192] = {};  // a small stack request still leaves room
                    acLocal[0] = 1;
                    (void)acLocal;
                    // Nobody sets this temporary event, so the wait is a pause of about 1 ms
                    // between two looks at the stop flag.
                    CEvent(false, false).Wait(1);
                }
            },
            c.ePriority, c.nStack));
        // Waiting for the body to begin ensures that the checks below see a thread that is really
        // running.
        ASSERT_EQ(started.Wait(5000), WaitResult::Signaled);
        EXPECT_TRUE(thread.IsRunning());
        EXPECT_FALSE(thread.Start([](CThread&) {})) << "already running";
        thread.RequestStop();
        EXPECT_TRUE(thread.StopFlag().load());
        EXPECT_TRUE(thread.Join(5000));
        EXPECT_FALSE(thread.IsRunning());
        EXPECT_FALSE(thread.IsAbandoned());
    }
}

// A thread that ignores the stop is detached after the join's time-out and
// recorded as abandoned; it can still finish safely after its owner is gone.
TEST(Thread, BoundedJoinAbandonsStuckThread)
{
    // Shared ownership, copied into the body, keeps both events alive for a thread that outlasts
    // the block below.
    auto pRelease = std::make_shared<CEvent>(true, false);
    auto pFinished = std::make_shared<CEvent>(true, false);
    // The count covers the whole process and may already be above zero, so the test compares
    // against this starting value.
    const uint32_t ulBefore = CThread::AbandonedCount();
    {
        CThread thread;
        ASSERT_TRUE(thread.Start([pRelease, pFinished](CThread& self) {
            pRelease->Wait(10000);  // deaf to the stop request
            EXPECT_TRUE(self.StopRequested());
            EXPECT_FALSE(self.Join(0)) << "a thread cannot join itself";
            pFinished->Set();
        }));
        thread.RequestStop();
        EXPECT_FALSE(thread.Join(50));
        EXPECT_TRUE(thread.IsAbandoned());
        // Abandoned does not mean ended: the body is still inside its 10 s wait, so both states
        // hold at once.
        EXPECT_TRUE(thread.IsRunning());
        EXPECT_EQ(CThread::AbandonedCount(), ulBefore + 1);

        // The owner may start a new thread while the abandoned one lingers.
        ASSERT_TRUE(thread.Start([](CThread&) {}));
        EXPECT_TRUE(thread.Join(5000));
        EXPECT_FALSE(thread.IsAbandoned());
    }  // the owner goes first
    pRelease->Set();
    EXPECT_EQ(pFinished->Wait(10000), WaitResult::Signaled);
    // The count records abandonments: neither the late finish nor the second thread, which was
    // joined normally, changes it.
    EXPECT_EQ(CThread::AbandonedCount(), ulBefore + 1);
}

TEST(Thread, JoinWithoutThreadAndRestart)
{
    CThread thread;
    // With nothing to wait for, a join succeeds at once, even with a time-out of 0.
    EXPECT_TRUE(thread.Join(0)) << "never started";
    EXPECT_FALSE(thread.IsRunning());
    int iRuns = 0;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(thread.Start([&iRuns](CThread&) { ++iRuns; }));
        EXPECT_TRUE(thread.Join(5000));
        EXPECT_FALSE(thread.StopRequested()) << "a new start has a fresh stop flag";
    }
    EXPECT_EQ(iRuns, 2);
}
