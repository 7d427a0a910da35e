/*
 * Checks the clock functions by replacing their sources with fixed values and then restoring the
 * real ones by passing nullptr. The sources are shared by the whole process, so each test has to
 * restore what it replaced before it returns.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "platform/Time.h"

TEST(Time, TickSourceOverrideWrapsAt32Bits)
{
    struct SCase {
        uint64_t ullMs;
        uint32_t ulTick;
    };
    // The 32-bit tick keeps the low half of the 64-bit time: 0x100000005 ms gives 5, while
    // GetTickCount64() returns it whole.
    const SCase kCases[] = {{0, 0}, {0xFFFFFFFFull, 0xFFFFFFFFu}, {0x100000000ull, 0}, {0x100000005ull, 5}};
    std::atomic<uint64_t> ullNow{0};
    plat::SetTickSourceForTest([&ullNow] { return ullNow.load(); });
    for (const SCase& c : kCases) {
        ullNow = c.ullMs;
        EXPECT_EQ(plat::GetTickCount(), c.ulTick) << c.ullMs;
        EXPECT_EQ(plat::GetTickCount64(), c.ullMs);
    }
    // The source refers to the local ullNow and must be removed before that variable goes out of
    // scope.
    plat::SetTickSourceForTest(nullptr);
    const uint64_t ullReal = plat::GetTickCount64();
    plat::SleepMs(2);
    EXPECT_GE(plat::GetTickCount64(), ullReal) << "the real clock is back and monotonic";
}

TEST(Time, MicrosecondSourceOverride)
{
    plat::SetMicrosecondSourceForTest([] { return uint64_t{123456789}; });
    EXPECT_EQ(plat::GetMicroseconds(), 123456789u);
    plat::SetMicrosecondSourceForTest(nullptr);
    const uint64_t ullFirst = plat::GetMicroseconds();
    EXPECT_NE(ullFirst, 123456789u);
    EXPECT_GE(plat::GetMicroseconds(), ullFirst);
}

TEST(Time, TimerPeriodNests)
{
    // Begin and end calls are counted: two begins and one end leave the period raised, and the
    // second end lowers it.
    EXPECT_FALSE(plat::IsTimerPeriodRaised());
    plat::TimeBeginPeriod(1);
    plat::TimeBeginPeriod(1);
    plat::TimeEndPeriod(1);
    EXPECT_TRUE(plat::IsTimerPeriodRaised());
    plat::TimeEndPeriod(1);
    EXPECT_FALSE(plat::IsTimerPeriodRaised());
    plat::TimeEndPeriod(1);  // unpaired: stays lowered
    EXPECT_FALSE(plat::IsTimerPeriodRaised());
}

TEST(Time, CalendarTextAndLocalTimeAgree)
{
    // In UTC this is 2 January 1980, 02:03:55. The day has one digit, so the text must show it
    // padded with a zero, as "02".
    const int64_t llWhen = 315626635;  // early January 1980
    const plat::SLocalTime t = plat::ToLocalTime(llWhen);
    const std::string strText = plat::CalendarText(llWhen);
    ASSERT_EQ(strText.size(), 25u) << strText;
    EXPECT_EQ(strText.back(), '\n');
    char szExpected[32];
    std::snprintf(szExpected, sizeof(szExpected), "%02d %02d:%02d:%02d %04d\n", t.iDay, t.iHour, t.iMinute, t.iSecond,
                  t.iYear);
    // Weekday, month and their spaces fill the first 8 characters; the rest must match the fields
    // of ToLocalTime, so the check holds in whatever time zone the test runs.
    EXPECT_EQ(strText.substr(8), szExpected);
    EXPECT_EQ(strText.substr(4, 3), t.iMonth == 1 ? "Jan" : "Dec");

    plat::SetLocalTimeSourceForTest([] { return plat::SLocalTime{2024, 2, 29, 0, 5, 6, 7, 4}; });
    EXPECT_EQ(plat::GetLocalTime().iDay, 29);
    plat::SetLocalTimeSourceForTest(nullptr);
    EXPECT_GE(plat::GetLocalTime().iYear, 2024);
}
