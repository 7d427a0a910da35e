#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/ApiMutex.h"

using plat::CApiMutex;
using Try = plat::CApiMutex::TryResult;

namespace {

Try TryFromOtherThread(CApiMutex& mutex, bool bUnlockAfter)
{
    Try eResult = Try::Busy;
    std::thread other([&] {
        eResult = mutex.TryLock();
        if (bUnlockAfter && eResult != Try::Busy) {
            mutex.Unlock();
        }
    });
    other.join();
    return eResult;
}

}  // namespace

TEST(ApiMutex, RecursivePerThreadAndBusyElsewhere)
{
    CApiMutex mutex;
    ASSERT_EQ(mutex.TryLock(), Try::Acquired);
    ASSERT_EQ(mutex.TryLock(), Try::Acquired);  // nested call of the same thread
    EXPECT_TRUE(mutex.IsHeldByCaller());

    // A busy answer leaves nothing owned by the other thread.
    bool bOtherHeld = true;
    bool bOtherUnlock = true;
    std::thread other([&] {
        EXPECT_EQ(mutex.TryLock(), Try::Busy);
        bOtherHeld = mutex.IsHeldByCaller();
        bOtherUnlock = mutex.Unlock();
    });
    other.join();
    EXPECT_FALSE(bOtherHeld);
    EXPECT_FALSE(bOtherUnlock);

    EXPECT_TRUE(mutex.Unlock());
    EXPECT_TRUE(mutex.IsHeldByCaller()) << "still held once";
    EXPECT_EQ(TryFromOtherThread(mutex, true), Try::Busy);
    EXPECT_TRUE(mutex.Unlock());
    EXPECT_FALSE(mutex.IsHeldByCaller());
    EXPECT_FALSE(mutex.Unlock()) << "nothing left to release";

    EXPECT_EQ(TryFromOtherThread(mutex, true), Try::Acquired);
}

TEST(ApiMutex, HolderThatEndedIsTakenOverAsAbandoned)
{
    CApiMutex mutex;
    std::thread holder([&] {
        ASSERT_EQ(mutex.TryLock(), Try::Acquired);
        ASSERT_EQ(mutex.TryLock(), Try::Acquired);  // ends holding it twice
    });
    holder.join();

    EXPECT_EQ(mutex.TryLock(), Try::AcquiredAbandoned);
    EXPECT_TRUE(mutex.IsHeldByCaller());
    EXPECT_EQ(TryFromOtherThread(mutex, true), Try::Busy) << "the new owner holds it";
    EXPECT_TRUE(mutex.Unlock());
    EXPECT_FALSE(mutex.IsHeldByCaller()) << "taken over with a count of one";
    EXPECT_EQ(mutex.TryLock(), Try::Acquired) << "abandoned only once";
    EXPECT_TRUE(mutex.Unlock());
}

// A new thread may get the id of an ended holder; it must still see the
// mutex as abandoned, not as its own.
TEST(ApiMutex, NewThreadNeverInheritsEndedHoldersOwnership)
{
    CApiMutex mutex;
    std::thread holder([&] { ASSERT_EQ(mutex.TryLock(), Try::Acquired); });
    holder.join();
    for (int i = 0; i < 20; ++i) {
        // Each thread ends holding it, so each next one takes it over.
        EXPECT_EQ(TryFromOtherThread(mutex, false), Try::AcquiredAbandoned) << "round " << i;
    }
}

// The waiting form: it returns only once the holder lets go, or once the
// holder has ended without letting go.
TEST(ApiMutex, LockWaitsForTheHolderAndTakesOverAnEndedOne)
{
    CApiMutex mutex;
    ASSERT_EQ(mutex.Lock(), Try::Acquired);
    ASSERT_EQ(mutex.Lock(), Try::Acquired) << "recursive";

    std::atomic<bool> bTaken{false};
    std::thread waiter([&] {
        EXPECT_EQ(mutex.Lock(), Try::Acquired);
        bTaken = true;
        mutex.Unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(bTaken.load()) << "held twice by this thread";
    EXPECT_TRUE(mutex.Unlock());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(bTaken.load()) << "still held once";
    EXPECT_TRUE(mutex.Unlock());
    waiter.join();
    EXPECT_TRUE(bTaken.load());

    std::thread holder([&] { ASSERT_EQ(mutex.Lock(), Try::Acquired); });
    holder.join();
    EXPECT_EQ(mutex.Lock(), Try::AcquiredAbandoned) << "the holder ended holding it";
    EXPECT_TRUE(mutex.Unlock());
}

// The bounded form: Busy after at least the wait while another live thread
// holds it, and the mutex once the holder lets go within the wait.
TEST(ApiMutex, BoundedLockGivesUpAfterItsWaitAndTakesARelease)
{
    CApiMutex mutex;
    ASSERT_EQ(mutex.LockFor(0), Try::Acquired);
    ASSERT_EQ(mutex.LockFor(0), Try::Acquired) << "recursive";

    constexpr uint32_t kWaitMs = 60;
    Try eResult = Try::Acquired;
    std::chrono::steady_clock::duration tWaited{};
    std::thread refused([&] {
        const auto tStart = std::chrono::steady_clock::now();
        eResult = mutex.LockFor(kWaitMs);
        tWaited = std::chrono::steady_clock::now() - tStart;
    });
    refused.join();
    EXPECT_EQ(eResult, Try::Busy);
    EXPECT_GE(tWaited, std::chrono::milliseconds(kWaitMs)) << "gave up before its wait";

    std::atomic<bool> bTaken{false};
    std::thread waiter([&] {
        EXPECT_EQ(mutex.LockFor(60000), Try::Acquired);
        bTaken = true;
        mutex.Unlock();
    });
    EXPECT_TRUE(mutex.Unlock());
    EXPECT_TRUE(mutex.Unlock());
    waiter.join();
    EXPECT_TRUE(bTaken.load());
    EXPECT_FALSE(mutex.IsHeldByCaller());
}
