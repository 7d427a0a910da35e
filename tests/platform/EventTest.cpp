/*
 * Checks the signal rules of CEvent and the exclusion of CEventLock. A table of auto-reset and
 * manual-reset events drives zero-length waits, so those results need no second thread. The other
 * event tests add threads to see a sleeping wait end and to count how many waiters one Set lets
 * through.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/Event.h"

using plat::CEvent;
using plat::WaitResult;

namespace {

struct SEventCase {
    const char* pszName;
    bool bManual;
    bool bInitial;
    WaitResult eFirst;   // Wait(0) right after construction
    WaitResult eSecond;  // a second Wait(0)
    bool bSetAfter;      // IsSet after both
};

// Covers both reset modes with both initial states. An auto-reset event that starts signalled
// gives Signaled, then Timeout, because the first wait uses the signal up.
const SEventCase kEventCases[] = {
    {"auto_unsignalled", false, false, WaitResult::Timeout, WaitResult::Timeout, false},
    {"auto_signalled_consumed_by_one_wait", false, true, WaitResult::Signaled, WaitResult::Timeout, false},
    {"manual_unsignalled", true, false, WaitResult::Timeout, WaitResult::Timeout, false},
    {"manual_signalled_stays", true, true, WaitResult::Signaled, WaitResult::Signaled, true},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SEventCase; failures then show the case name.
void PrintTo(const SEventCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

class EventCases : public ::testing::TestWithParam<SEventCase> {};

}  // namespace

TEST_P(EventCases, InitialStateAndReset)
{
    const SEventCase& c = GetParam();
    CEvent event(c.bManual, c.bInitial);
    EXPECT_EQ(event.IsSet(), c.bInitial);
    EXPECT_EQ(event.Wait(0), c.eFirst);
    EXPECT_EQ(event.Wait(0), c.eSecond);
    EXPECT_EQ(event.IsSet(), c.bSetAfter);

    event.Set();
    EXPECT_TRUE(event.IsSet());
    EXPECT_TRUE(event.IsSet()) << "IsSet must not consume the signal";
    event.Reset();
    EXPECT_FALSE(event.IsSet());
    EXPECT_EQ(event.Wait(0), WaitResult::Timeout);
}

INSTANTIATE_TEST_SUITE_P(Platform, EventCases, ::testing::ValuesIn(kEventCases),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.pszName); });

TEST(Event, TimedWaitTimesOutThenWakesOnSet)
{
    CEvent event(false, false);
    EXPECT_EQ(event.Wait(20), WaitResult::Timeout);
    std::thread setter([&event] { event.Set(); });
    // The setter may run before or after this wait begins; both orders end it, since the signal
    // stays until a wait consumes it.
    EXPECT_EQ(event.Wait(plat::kInfinite), WaitResult::Signaled);
    setter.join();
    EXPECT_FALSE(event.IsSet());
}

// One Set of an auto-reset event releases exactly one of two waiters; a
// manual-reset event releases both.
TEST(Event, AutoResetReleasesOneWaiterManualReleasesAll)
{
    for (bool bManual : {false, true}) {
        CEvent event(bManual, false);
        std::atomic<int> iWoken{0};
        auto waiter = [&] {
            // The limit lets the waiter that an auto-reset event leaves out time out, so both
            // joins return and the count stays 1.
            if (event.Wait(1500) == WaitResult::Signaled) {
                ++iWoken;
            }
        };
        std::thread t1(waiter);
        std::thread t2(waiter);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        event.Set();
        t1.join();
        t2.join();
        EXPECT_EQ(iWoken.load(), bManual ? 2 : 1) << (bManual ? "manual" : "auto");
    }
}

TEST(EventLock, ExcludesUntilUnlocked)
{
    plat::CEventLock lock;
    ASSERT_TRUE(lock.Lock(0));
    // The lock isn't recursive: even the thread that holds it is refused.
    EXPECT_FALSE(lock.Lock(10));
    bool bOther = true;
    std::thread other([&] { bOther = lock.Lock(0); });
    other.join();
    EXPECT_FALSE(bOther);
    lock.Unlock();
    EXPECT_TRUE(lock.Lock(0));
    lock.Unlock();
}
