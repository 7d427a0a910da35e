/*
 * These tests cover a table of repeating messages, each of which stops itself when a received
 * message meets its condition. An entry is sent through the channel's periodic table, which in
 * turn calls a fake device. CompareMsg only marks entries, and a worker thread makes the device
 * stop later, so tests wait for the stopped status instead of reading it at once. An entry the
 * worker has stopped keeps its record until StopRepeat frees it. The last tests run a second
 * thread as the receiver, to show that device calls and comparisons do not block each other.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/PeriodicMsg.h"
#include "common/RepeatMsg.h"
#include "support/FakeDevice.h"
#include "support/StatusNames.h"
#include "support/TestMsg.h"

namespace {

using fw1test::CMsg;
using fw1test::WaitUntil;
using kvxtest::CFakeDevice;
using kvxtest::SDeviceCall;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kIndex = 3;

// Exposes the two locks so that a test can hold either one. The operation lock covers starts and
// stops, and the record lock is needed by QueryRepeat and CompareMsg.
class CTestRepeatMsg : public CRepeatMsg {
public:
    CTestRepeatMsg(CPeriodicMsg* pPeriodic, uint32_t ulWaitMs) : CRepeatMsg(pPeriodic, nullptr)
    {
        m_ulLockTimeoutMs = ulWaitMs;
    }
    using CRepeatMsg::OperationLockForTest;
    using CRepeatMsg::RecordLockForTest;
};

// A device, the channel's periodic table and its repeat table.
struct SChannel {
    explicit SChannel(uint32_t ulWaitMs = REPEAT_LOCK_TIMEOUT_MS)
        : periodic(&device, kIndex, nullptr), repeat(&periodic, ulWaitMs)
    {
    }

    // The flags go on the pattern alone, since that is where the comparison looks for them.
    // Message and mask carry none.
    uint32_t Start(uint32_t ulCondition, Bytes vecMask, Bytes vecPattern, uint32_t* pulID,
                   uint32_t ulProtocolID = J1850VPW, uint32_t ulPatternFlags = 0)
    {
        CMsg msg(ulProtocolID, {0x01, 0x02, 0x03});
        CMsg mask(ulProtocolID, std::move(vecMask));
        CMsg pattern(ulProtocolID, std::move(vecPattern), ulPatternFlags);
        return repeat.StartRepeat(50, ulCondition, msg.Get(), mask.Get(), pattern.Get(), pulID);
    }
    // The status bits are those of a received frame. CompareMsg sets them against the flags of an
    // entry's pattern.
    void Receive(uint32_t ulProtocolID, Bytes vecData, uint32_t ulRxStatus = 0)
    {
        CMsg msg(ulProtocolID, std::move(vecData), 0, ulRxStatus);
        repeat.CompareMsg(msg.Get());
    }
    uint32_t Status(uint32_t ulID)
    {
        // Starts at 0xFF so that a query which wrote nothing is not taken for a real status.
        uint32_t ulStatus = 0xFF;
        // EXPECT rather than ASSERT, because a fatal gtest assertion cannot be used in a function
        // that returns a value.
        EXPECT_STATUS(STATUS_NOERROR, repeat.QueryRepeat(ulID, &ulStatus));
        return ulStatus;
    }
    // Polls, because the worker stops an entry some time after CompareMsg has returned. The result
    // is false if the wait runs out first.
    bool WaitStopped(uint32_t ulID)
    {
        return WaitUntil([&] {
            uint32_t ulStatus = 0xFF;
            return repeat.QueryRepeat(ulID, &ulStatus) == STATUS_NOERROR && ulStatus == REPEAT_STATUS_STOPPED;
        });
    }

    // The order matters: members are destroyed from the last to the first, so the repeat table
    // goes while the periodic table and the device it stops messages through still exist.
    CFakeDevice device;
    CPeriodicMsg periodic;
    CTestRepeatMsg repeat;
};

// One received message and its expected effect on the tested entry. ulPatternFlags belongs to the
// entry's pattern and ulRxStatus to the received message.
struct SConditionCase {
    const char* pszName;
    uint32_t ulProtocolID;
    uint32_t ulCondition;
    uint32_t ulPatternFlags;
    Bytes vecData;
    uint32_t ulRxStatus;
    bool bStopped;
};

// Entry under test: mask FF, pattern 7F. A control entry (condition 0, mask
// 00 FF, pattern 00 AA) is stopped afterwards by a second message that leaves
// the tested entry alone; once the worker stopped the control, it has seen
// every mark the first message made.
TEST(RepeatMsgTest, ConditionZeroStopsOnAMatchAndConditionOneOnAMismatch)
{
    // With mask FF only the byte 7F matches, so 7E is a mismatch. An empty message is too short to
    // match: it leaves a condition 0 entry running but stops a condition 1 entry. In the last rows
    // the data always matches, so the outcome depends on whether the protocol also compares the
    // 29-bit flag.
    const SConditionCase kCases[] = {
        {"0: match", J1850VPW, 0, 0, {0x7F, 0x01}, 0, true},
        {"0: other first byte", J1850VPW, 0, 0, {0x7E, 0x01}, 0, false},
        {"0: empty message", J1850VPW, 0, 0, {}, 0, false},
        {"1: mismatch", J1850VPW, 1, 0, {0x7E, 0x01}, 0, true},
        {"1: shorter than the pattern", J1850VPW, 1, 0, {}, 0, true},
        {"1: match", J1850VPW, 1, 0, {0x7F, 0x01}, 0, false},
        {"2: match never stops", J1850VPW, 2, 0, {0x7F, 0x01}, 0, false},
        {"2: mismatch never stops", J1850VPW, 2, 0, {0x7E, 0x01}, 0, false},
        {"CAN: 29-bit frame, 11-bit pattern", CAN, 0, 0, {0x7F, 0x01}, CAN_29BIT_ID, false},
        {"CAN: 29-bit frame, 29-bit pattern", CAN, 0, CAN_29BIT_ID, {0x7F, 0x01}, CAN_29BIT_ID, true},
        {"ISO 15765: flag compared", ISO15765, 0, 0, {0x7F, 0x01}, CAN_29BIT_ID, false},
        {"K-line: flag not compared", ISO9141, 0, 0, {0x7F, 0x01}, CAN_29BIT_ID, true},
        {"0x10001: flag not compared here", 0x10001, 0, 0, {0x7F, 0x01}, CAN_29BIT_ID, true},
    };
    for (const SConditionCase& c : kCases) {
        SCOPED_TRACE(c.pszName);
        SChannel channel;
        uint32_t ulTested = 0;
        uint32_t ulControl = 0;
        const uint32_t ulTestedPeriodic = 20;  // the adapter's periodic id of the tested entry
        // Queued ids are used in the order of the starts, so the tested entry gets 20 and the
        // control 21. Both differ from the table's own ids, 1 and 2.
        channel.device.QueueOutValue("vStartPeriodic", ulTestedPeriodic);
        channel.device.QueueOutValue("vStartPeriodic", 21);
        ASSERT_STATUS(STATUS_NOERROR,
                      channel.Start(c.ulCondition, {0xFF}, {0x7F}, &ulTested, c.ulProtocolID, c.ulPatternFlags));
        // The mask 00 FF ignores the first byte and the second must be AA. The first message has
        // 01 there or nothing at all, so it cannot stop the control.
        ASSERT_STATUS(STATUS_NOERROR,
                      channel.Start(0, {0x00, 0xFF}, {0x00, 0xAA}, &ulControl, c.ulProtocolID, c.ulPatternFlags));
        ASSERT_EQ(1u, ulTested);
        ASSERT_EQ(2u, ulControl);

        channel.Receive(c.ulProtocolID, c.vecData, c.ulRxStatus);
        // The second message must not stop the tested entry. Condition 1 stops on a mismatch and
        // so needs the matching byte 7F. Condition 0 stops on a match and so needs 7E.
        const uint8_t ucNeutral = c.ulCondition == 1 ? 0x7F : 0x7E;
        // Sent with the pattern's own flags, so the control also matches on protocols that compare
        // them.
        channel.Receive(c.ulProtocolID, {ucNeutral, 0xAA}, c.ulPatternFlags);
        // Without this wait, a row that expects the entry to go on repeating could pass merely
        // because the worker had not run yet.
        ASSERT_TRUE(channel.WaitStopped(ulControl));

        EXPECT_EQ(c.bStopped ? REPEAT_STATUS_STOPPED : REPEAT_STATUS_REPEATING, channel.Status(ulTested));
        bool bTestedStoppedInDevice = false;
        // The control's stop is in the log as well, so the calls are searched for the tested
        // entry's device id instead of being counted.
        for (const SDeviceCall& call : channel.device.CallsOf("vStopPeriodic")) {
            if (call.vecArgs[1] == ulTestedPeriodic)
                bTestedStoppedInDevice = true;
        }
        EXPECT_EQ(c.bStopped, bTestedStoppedInDevice);
    }
}

TEST(RepeatMsgTest, StartChecksTheTableAndTheMaskAndPattern)
{
    SChannel channel;
    for (uint32_t n = 1; n <= REPEAT_MAX_MSGS; ++n) {
        uint32_t ulID = 0;
        ASSERT_STATUS(STATUS_NOERROR, channel.Start(0, {0xFF}, {static_cast<uint8_t>(n)}, &ulID));
        EXPECT_EQ(n, ulID);
    }
    uint32_t ulID = 0;
    EXPECT_STATUS(ERR_EXCEEDED_LIMIT, channel.Start(0, {0xFF}, {0x7F}, &ulID));
    EXPECT_EQ(REPEAT_MAX_MSGS, channel.device.CountOf("vStartPeriodic"));

    const uint32_t ulFour = 4;
    // The table is full apart from the entry freed here, so the next start can only get 4.
    ASSERT_STATUS(STATUS_NOERROR, channel.repeat.StopRepeat(&ulFour));
    ASSERT_STATUS(STATUS_NOERROR, channel.Start(1, {0xFF}, {0x7F}, &ulID));
    EXPECT_EQ(4u, ulID);

    struct SCase {
        const char* pszName;
        Bytes vecMask;
        Bytes vecPattern;
        uint32_t ulExpected;
    };
    // Mask and pattern may hold up to 10 bytes and must have the same length. A refused pair never
    // reaches the device.
    const SCase kCases[] = {
        {"10 bytes", Bytes(10, 0xFF), Bytes(10, 1), STATUS_NOERROR},
        {"11 bytes", Bytes(11, 0xFF), Bytes(11, 1), ERR_INVALID_MSG},
        {"lengths differ", Bytes(2, 0xFF), Bytes(3, 1), ERR_INVALID_MSG},
    };
    for (const SCase& c : kCases) {
        SCOPED_TRACE(c.pszName);
        SChannel fresh;
        EXPECT_EQ(c.ulExpected, fresh.Start(0, c.vecMask, c.vecPattern, &ulID));
        EXPECT_EQ(c.ulExpected == STATUS_NOERROR ? 1u : 0u, fresh.device.CountOf("vStartPeriodic"));
    }
    SChannel fresh;
    // One byte is valid as message, mask and pattern alike, which leaves the null pointer as the
    // only reason to refuse.
    CMsg msg(CAN, {1});
    EXPECT_STATUS(ERR_INVALID_MSG, fresh.repeat.StartRepeat(10, 0, msg.Get(), nullptr, msg.Get(), &ulID));
    EXPECT_STATUS(ERR_INVALID_MSG, fresh.repeat.StartRepeat(10, 0, msg.Get(), msg.Get(), nullptr, &ulID));
    // Here mask and pattern are fine, but 13 bytes is one more than a periodic message may hold.
    CMsg longMsg(CAN, Bytes(13, 1));
    EXPECT_STATUS(ERR_INVALID_MSG, fresh.repeat.StartRepeat(10, 0, longMsg.Get(), msg.Get(), msg.Get(), &ulID));
    // None of the three refused starts may keep a record.
    EXPECT_EQ(1u, fresh.repeat.FindFreeSlot());
}

TEST(RepeatMsgTest, WithoutAPeriodicTableEveryOperationFails)
{
    CRepeatMsg repeat(nullptr, nullptr);
    CMsg msg(CAN, {1});
    uint32_t ulID = 0;
    EXPECT_STATUS(ERR_FAILED, repeat.StartRepeat(10, 0, msg.Get(), msg.Get(), msg.Get(), &ulID));
    uint32_t ulStatus = 0;
    EXPECT_STATUS(ERR_FAILED, repeat.QueryRepeat(1, &ulStatus));
    EXPECT_STATUS(ERR_FAILED, repeat.StopRepeat());
    // CompareMsg returns no status, so the check is simply that the call comes back without a
    // periodic table behind it.
    repeat.CompareMsg(msg.Get());
}

TEST(RepeatMsgTest, StopRepeatStopsARunningEntryAndFreesAStoppedOneWithoutTheDevice)
{
    SChannel channel;
    uint32_t ulRunning = 0;
    uint32_t ulStopped = 0;
    ASSERT_STATUS(STATUS_NOERROR, channel.Start(0, {0xFF}, {0x11}, &ulRunning));
    ASSERT_STATUS(STATUS_NOERROR, channel.Start(0, {0xFF}, {0x7F}, &ulStopped));
    // 7F matches only the second entry. The first, with pattern 11, goes on repeating.
    channel.Receive(J1850VPW, {0x7F});
    ASSERT_TRUE(channel.WaitStopped(ulStopped));
    ASSERT_EQ(1u, channel.device.CountOf("vStopPeriodic"));

    // The worker has already stopped this message in the device, so StopRepeat only frees the
    // record and the count of device stops stays at 1.
    EXPECT_STATUS(STATUS_NOERROR, channel.repeat.StopRepeat(&ulStopped));
    EXPECT_EQ(1u, channel.device.CountOf("vStopPeriodic"));
    uint32_t ulStatus = 0;
    EXPECT_STATUS(ERR_INVALID_MSG_ID, channel.repeat.QueryRepeat(ulStopped, &ulStatus));

    // If the device refuses, the entry stays and is still reported as repeating, so the same id
    // can be stopped again.
    channel.device.SetResult("vStopPeriodic", ERR_TIMEOUT);
    EXPECT_STATUS(ERR_TIMEOUT, channel.repeat.StopRepeat(&ulRunning));
    EXPECT_EQ(REPEAT_STATUS_REPEATING, channel.Status(ulRunning));
    channel.device.SetResult("vStopPeriodic", STATUS_NOERROR);
    EXPECT_STATUS(STATUS_NOERROR, channel.repeat.StopRepeat(&ulRunning));
    EXPECT_TRUE(channel.device.ActivePeriodicSlots().empty());

    // Id 1 was the running entry, freed just above. 0 lies below the first id.
    for (uint32_t ulBad : {0u, 1u, 11u}) {
        EXPECT_STATUS(ERR_INVALID_MSG_ID, channel.repeat.StopRepeat(&ulBad));
        EXPECT_STATUS(ERR_INVALID_MSG_ID, channel.repeat.QueryRepeat(ulBad, &ulStatus));
    }
    // A null pointer does not mean every entry; that is the form without an argument.
    EXPECT_STATUS(ERR_NULL_PARAMETER, channel.repeat.StopRepeat(nullptr));
}

TEST(RepeatMsgTest, StopAllStopsTheRunningEntriesAndFreesEveryEntry)
{
    SChannel channel;
    uint32_t ulID = 0;
    for (uint8_t n = 1; n <= 3; ++n)
        ASSERT_STATUS(STATUS_NOERROR, channel.Start(0, {0xFF}, {n}, &ulID));
    // Matches entry 2 only, so the stop of all entries below meets one stopped and two running.
    channel.Receive(J1850VPW, {0x02});
    ASSERT_TRUE(channel.WaitStopped(2));
    EXPECT_STATUS(STATUS_NOERROR, channel.repeat.StopRepeat());
    EXPECT_EQ(3u, channel.device.CountOf("vStopPeriodic"));  // 2 by the worker, 1 and 3 here
    EXPECT_TRUE(channel.device.ActivePeriodicSlots().empty());
    EXPECT_EQ(1u, channel.repeat.FindFreeSlot());
    EXPECT_FALSE(channel.repeat.IsValidID(3));
}

TEST(RepeatMsgTest, StopAllEndsAtTheFirstRefusedStop)
{
    int iCalls = 0;  // outlives the channel, whose end still calls the device
    SChannel channel;
    uint32_t ulID = 0;
    for (uint8_t n = 1; n <= 3; ++n)
        ASSERT_STATUS(STATUS_NOERROR, channel.Start(0, {0xFF}, {n}, &ulID));
    // The first stop succeeds, the second is refused and later ones succeed again. Entry 1 is
    // therefore freed, entry 2 is kept, and entry 3 is never tried. The periodic table's own stop
    // of everything differs: it carries on after a refusal.
    channel.device.SetHook("vStopPeriodic", [&](SDeviceCall&) { return ++iCalls == 2 ? ERR_FAILED : STATUS_NOERROR; });
    EXPECT_STATUS(ERR_FAILED, channel.repeat.StopRepeat());
    EXPECT_FALSE(channel.repeat.IsValidID(1));
    EXPECT_TRUE(channel.repeat.IsValidID(2));
    EXPECT_TRUE(channel.repeat.IsValidID(3));
}

TEST(RepeatMsgTest, WorkerRetriesARefusedStop)
{
    SChannel channel;
    uint32_t ulID = 0;
    ASSERT_STATUS(STATUS_NOERROR, channel.Start(0, {0xFF}, {0x7F}, &ulID));
    channel.device.SetResult("vStopPeriodic", ERR_FAILED);
    channel.Receive(J1850VPW, {0x7F});
    // One received message leads to three stop calls: the mark outlasts a refusal, and the worker
    // tries again without a new match.
    ASSERT_TRUE(channel.device.WaitForCalls("vStopPeriodic", 3));
    // The status changes only once the device has accepted the stop.
    EXPECT_EQ(REPEAT_STATUS_REPEATING, channel.Status(ulID));
    channel.device.SetResult("vStopPeriodic", STATUS_NOERROR);
    ASSERT_TRUE(channel.WaitStopped(ulID));
    EXPECT_TRUE(channel.device.ActivePeriodicSlots().empty());
}

TEST(RepeatMsgTest, LockTimeOutsAnswerFailedSynchronization)
{
    // Short lock wait, since several calls below are meant to run into it.
    SChannel channel(100);
    uint32_t ulID = 0;
    uint32_t ulControl = 0;
    ASSERT_STATUS(STATUS_NOERROR, channel.Start(0, {0xFF}, {0x7F}, &ulID));
    ASSERT_STATUS(STATUS_NOERROR, channel.Start(0, {0xFF}, {0x55}, &ulControl));

    ASSERT_TRUE(channel.repeat.OperationLockForTest().Lock(0));
    SetLastErrorText("before");
    EXPECT_STATUS(ERR_FAILED, channel.Start(0, {0xFF}, {0x7F}, &ulID));
    EXPECT_EQ("RepeatMsg : Failed Synchronization", fw1test::LastErrorText());
    SetLastErrorText("before");
    EXPECT_STATUS(ERR_FAILED, channel.repeat.StopRepeat(&ulID));
    EXPECT_EQ("RepeatMsg : Failed Synchronization", fw1test::LastErrorText());
    EXPECT_STATUS(ERR_FAILED, channel.repeat.StopRepeat());
    // A query still answers while the operation lock is held, so it does not depend on that lock.
    EXPECT_EQ(REPEAT_STATUS_REPEATING, channel.Status(ulID));
    channel.repeat.OperationLockForTest().Unlock();

    // Now the other lock: it blocks the query and the comparison.
    ASSERT_TRUE(channel.repeat.RecordLockForTest().Lock(0));
    SetLastErrorText("before");
    uint32_t ulStatus = 0xFF;
    EXPECT_STATUS(ERR_FAILED, channel.repeat.QueryRepeat(ulID, &ulStatus));
    EXPECT_EQ("RepeatMsg : Failed Synchronization", fw1test::LastErrorText());
    // A failed query leaves the caller's variable as it was.
    EXPECT_EQ(0xFFu, ulStatus);
    SetLastErrorText("before");
    channel.Receive(J1850VPW, {0x7F});  // dropped: nothing marked
    EXPECT_EQ("RepeatMsg : Failed Synchronization", fw1test::LastErrorText());
    channel.repeat.RecordLockForTest().Unlock();

    // The worker stops the control only after this message. Had the earlier 7F left a mark, the
    // first entry would be due as well, so finding it still repeating shows that the comparison
    // was dropped.
    channel.Receive(J1850VPW, {0x55});
    ASSERT_TRUE(channel.WaitStopped(ulControl));
    EXPECT_EQ(REPEAT_STATUS_REPEATING, channel.Status(ulID));
    EXPECT_EQ(2u, channel.device.CountOf("vStartPeriodic"));
}

// The device's answer to a periodic start or stop arrives on the receive
// thread, which runs CompareMsg for every message first. The fake plays it: the
// device call waits (at most 2 s) for a CompareMsg on another thread to
// return. If the table held its record lock across the device call, CompareMsg
// would wait out its 5 s lock time-out and the device call would time out.
TEST(RepeatMsgTest, DeviceCallsDoNotHoldTheLockThatTheReceiveThreadNeeds)
{
    // The three ways into a device call: from the worker thread, from a caller's stop and from a
    // caller's start.
    enum class EPath { WorkerStop, ApiStop, ApiStart };
    struct SCase {
        const char* pszName;
        EPath ePath;
        const char* pszSlot;
    };
    const SCase kCases[] = {
        {"worker stops a marked entry", EPath::WorkerStop, "vStopPeriodic"},
        {"StopRepeat", EPath::ApiStop, "vStopPeriodic"},
        {"StartRepeat", EPath::ApiStart, "vStartPeriodic"},
    };
    for (const SCase& c : kCases) {
        SCOPED_TRACE(c.pszName);
        // Declared before the channel so that they outlive it. If an assertion ends the test
        // early, the hook that counts in them is still set while the channel is destroyed.
        std::atomic<int> iAnswered{0};
        std::atomic<int> iTimedOut{0};
        SChannel channel;
        uint32_t ulID = 0;
        ASSERT_STATUS(STATUS_NOERROR, channel.Start(0, {0xFF}, {0x7F}, &ulID));
        // Set after the first start, so in the StartRepeat case the hook sees only the second one.
        channel.device.SetHook(c.pszSlot, [&](SDeviceCall&) -> uint32_t {
            std::mutex mutex;
            std::condition_variable cond;
            bool bDone = false;
            // CompareMsg has to run on another thread, because the thread in this hook is the one
            // that may be holding the table's locks.
            std::thread receiveThread([&] {
                channel.Receive(J1850VPW, {0x01});  // an unrelated frame before the answer
                std::lock_guard<std::mutex> guard(mutex);
                bDone = true;
                cond.notify_all();
            });
            bool bAnswered = false;
            {
                std::unique_lock<std::mutex> lock(mutex);
                // The predicate covers a receive thread that finishes before the wait begins, when
                // its notification would find nobody waiting.
                bAnswered = cond.wait_for(lock, std::chrono::seconds(2), [&] { return bDone; });
            }
            // Joined only after the block above has released the mutex. After a time-out the
            // receive thread still needs that mutex to set bDone, and joining with it held would
            // hang.
            receiveThread.join();
            (bAnswered ? iAnswered : iTimedOut)++;
            return bAnswered ? STATUS_NOERROR : ERR_TIMEOUT;
        });

        uint32_t ulNew = 0;
        switch (c.ePath) {
        case EPath::WorkerStop:
            // This only marks the entry. The device stop, and with it the hook, follows on the
            // worker thread.
            channel.Receive(J1850VPW, {0x7F});
            // The limit is above the 5 s lock time-out, because a failing hook counts itself only
            // after its receive thread has been joined.
            ASSERT_TRUE(WaitUntil([&] { return iAnswered + iTimedOut > 0; }, 10000));
            EXPECT_TRUE(channel.WaitStopped(ulID));
            break;
        case EPath::ApiStop:
            EXPECT_STATUS(STATUS_NOERROR, channel.repeat.StopRepeat(&ulID));
            break;
        case EPath::ApiStart:
            EXPECT_STATUS(STATUS_NOERROR, channel.Start(0, {0xFF}, {0x22}, &ulNew));
            break;
        }
        EXPECT_EQ(0, iTimedOut.load());
        EXPECT_EQ(1, iAnswered.load());
        // Take the hook out before the channel is destroyed. Entries still running are stopped
        // then, and the hook would call CompareMsg on a table that is going away.
        channel.device.SetHook(c.pszSlot, nullptr);
    }
}

// A stop of every entry and the table's end complete while the receive
// thread keeps comparing.
TEST(RepeatMsgTest, StopAndDestructionCompleteWhileTheReceiveThreadCompares)
{
    CFakeDevice device;
    CPeriodicMsg periodic(&device, kIndex, nullptr);
    // Held by pointer so that the test decides when the table ends, while the device stays to be
    // checked.
    auto pRepeat = std::make_unique<CRepeatMsg>(&periodic, nullptr);
    CMsg msg(J1850VPW, {0x01});
    CMsg mask(J1850VPW, {0xFF});
    uint32_t ulID = 0;
    for (uint8_t n = 1; n <= 4; ++n) {
        CMsg pattern(J1850VPW, {n});
        ASSERT_STATUS(STATUS_NOERROR, pRepeat->StartRepeat(20, 0, msg.Get(), mask.Get(), pattern.Get(), &ulID));
    }
    std::atomic<bool> bStop{false};
    std::atomic<uint32_t> ulCompared{0};
    // The byte wraps from 255 to 0, so the frames keep running through every value and match each
    // pattern again and again.
    std::thread receiveThread([&] {
        uint8_t ucByte = 0;
        while (!bStop) {
            CMsg frame(J1850VPW, {ucByte++});
            pRepeat->CompareMsg(frame.Get());
            ++ulCompared;
        }
    });
    // More than 100 frames means that bytes 0 to 100 have all been sent, including the patterns 1
    // to 4. The stop below therefore competes with the worker over the same entries.
    ASSERT_TRUE(WaitUntil([&] { return ulCompared > 100; }));
    device.SetDelay("vStopPeriodic", 5);  // device calls take a while
    EXPECT_STATUS(STATUS_NOERROR, pRepeat->StopRepeat());
    // A further 100 frames after this count show that the receive thread was not left blocked by
    // the stop.
    const uint32_t ulComparedAfterStop = ulCompared;
    EXPECT_TRUE(WaitUntil([&] { return ulCompared > ulComparedAfterStop + 100; }));

    // The frames may reach 99 before the thread ends, so the destructor can find this entry
    // running, marked or already stopped.
    CMsg pattern(J1850VPW, {0x99});
    ASSERT_STATUS(STATUS_NOERROR, pRepeat->StartRepeat(20, 0, msg.Get(), mask.Get(), pattern.Get(), &ulID));
    bStop = true;
    // The receive thread uses the pointer without a lock, so it must have ended before the table
    // is destroyed.
    receiveThread.join();
    pRepeat.reset();  // ends the worker and stops the entry left
    EXPECT_TRUE(device.ActivePeriodicSlots().empty());
    EXPECT_EQ(0u, plat::CThread::AbandonedCount());
}

}  // namespace
