#include <gtest/gtest.h>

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
