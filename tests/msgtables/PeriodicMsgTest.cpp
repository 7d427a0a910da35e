/*
 * These tests run a table of periodic messages against a fake device and check two things: the
 * status the caller gets and the calls that reached the device. A start claims a record and passes
 * the message on, and a stop hands the device back the id it gave for that start. The fixture
 * supplies a new device and table for every test, so record ids begin at one each time. Tests
 * steer the fake with queued ids and forced results, then read its call log and ask the table
 * which ids are still valid.
 */
#include <gtest/gtest.h>

#include <vector>

#include "common/PeriodicMsg.h"
#include "support/FakeDevice.h"
#include "support/StatusNames.h"
#include "support/TestMsg.h"

namespace {

using fw1test::CMsg;
using kvxtest::CFakeDevice;

// The table must pass this value on as the first argument of its device calls, which the argument
// checks below compare.
constexpr uint32_t kIndex = 4;

class CTestPeriodicMsg : public CPeriodicMsg {
public:
    explicit CTestPeriodicMsg(CDeviceBase* pDevice) : CPeriodicMsg(pDevice, kIndex, nullptr)
    {
        // A call made while the test holds the lock waits this long before it fails, so the lock
        // test with its five blocked calls stays short.
        m_ulLockTimeoutMs = 100;
    }
    using CPeriodicMsg::LockForTest;
};

class PeriodicMsgTest : public ::testing::Test {
protected:
    // The caller may leave out pulID. The id then goes into a local, because the table refuses a
    // null id pointer.
    uint32_t Start(uint32_t ulProtocolID = CAN, size_t nSize = 4, uint32_t* pulID = nullptr)
    {
        CMsg msg(ulProtocolID, std::vector<uint8_t>(nSize, 0x11));
        uint32_t ulID = 0;
        return m_table.StartPeriodic(msg.Get(), pulID ? pulID : &ulID, 100);
    }

    // Declared before the table and so destroyed after it: the table's destructor still stops its
    // messages through this device.
    CFakeDevice m_device;
    CTestPeriodicMsg m_table{&m_device};
};

TEST_F(PeriodicMsgTest, IdsAreTheLowestFreeRecordFromOneUpToThirty)
{
    for (uint32_t n = 1; n <= PERIODIC_MAX_MSGS; ++n) {
        uint32_t ulID = 0;
        ASSERT_STATUS(STATUS_NOERROR, Start(CAN, 4, &ulID));
        EXPECT_EQ(n, ulID);
    }
    EXPECT_TRUE(m_table.IsFull());
    EXPECT_STATUS(ERR_EXCEEDED_LIMIT, Start());
    // The start that met a full table was refused before the device was called, so the count stays
    // at the limit.
    EXPECT_EQ(PERIODIC_MAX_MSGS, m_device.CountOf("vStartPeriodic"));

    // With 5 and 9 free, the next two starts get 5 and then 9. The lowest gap wins, not the one
    // freed last.
    ASSERT_STATUS(STATUS_NOERROR, m_table.StopPeriodic(5));
    ASSERT_STATUS(STATUS_NOERROR, m_table.StopPeriodic(9));
    uint32_t ulID = 0;
    ASSERT_STATUS(STATUS_NOERROR, Start(CAN, 4, &ulID));
    EXPECT_EQ(5u, ulID);
    ASSERT_STATUS(STATUS_NOERROR, Start(CAN, 4, &ulID));
    EXPECT_EQ(9u, ulID);
}

TEST_F(PeriodicMsgTest, StartChecksTheMessageBeforeTheDevice)
{
    struct SCase {
        size_t nSize;
        uint32_t ulExpected;
    };
    // An empty message is accepted. The length limit lies between 12 and 13 bytes.
    const SCase kCases[] = {
        {0, STATUS_NOERROR}, {1, STATUS_NOERROR}, {12, STATUS_NOERROR}, {13, ERR_INVALID_MSG}, {4128, ERR_INVALID_MSG}};
    for (const SCase& c : kCases) {
        SCOPED_TRACE(c.nSize);
        // A new device per case means its log holds one start at most.
        CFakeDevice device;
        CPeriodicMsg table(&device, kIndex, nullptr);
        CMsg msg(CAN, std::vector<uint8_t>(c.nSize, 0x22));
        uint32_t ulID = 0;
        EXPECT_EQ(c.ulExpected, table.StartPeriodic(msg.Get(), &ulID, 250));
        const auto calls = device.CallsOf("vStartPeriodic");
        // This has to be an ASSERT, since the lines after it index the first call.
        ASSERT_EQ(c.ulExpected == STATUS_NOERROR ? 1u : 0u, calls.size());
        if (!calls.empty()) {
            EXPECT_EQ((std::vector<uint32_t>{kIndex, 250}), calls[0].vecArgs);
            EXPECT_EQ(c.nSize, calls[0].vecMsgs[0].vecData.size());
        }
    }
    uint32_t ulID = 0;
    EXPECT_STATUS(ERR_INVALID_MSG, m_table.StartPeriodic(nullptr, &ulID, 100));
    CMsg msg(CAN, {1});
    EXPECT_STATUS(ERR_NULL_PARAMETER, m_table.StartPeriodic(msg.Get(), nullptr, 100));
    EXPECT_EQ(0u, m_device.CountOf("vStartPeriodic"));
}

TEST_F(PeriodicMsgTest, StopUsesTheDeviceIdAndKeepsARecordTheDeviceWouldNotStop)
{
    // The device answers with 42 while the table hands out 1, so a mix-up of the two ids shows in
    // the stop call.
    m_device.QueueOutValue("vStartPeriodic", 42);
    uint32_t ulID = 0;
    ASSERT_STATUS(STATUS_NOERROR, Start(CAN, 4, &ulID));
    ASSERT_EQ(1u, ulID);

    // Nothing was started in record 2, 0 lies below the first id, and 0xFFFFFFFF is the largest
    // value a caller can pass.
    for (uint32_t ulBad : {0u, 2u, 31u, 0xFFFFFFFFu}) {
        EXPECT_STATUS(ERR_INVALID_MSG_ID, m_table.StopPeriodic(ulBad));
    }
    // A stop the device refuses must leave the record in place, or the caller could not try again
    // while the message is still being sent.
    m_device.SetResult("vStopPeriodic", ERR_TIMEOUT);
    EXPECT_STATUS(ERR_TIMEOUT, m_table.StopPeriodic(1));
    EXPECT_TRUE(m_table.IsValidID(1));
    m_device.SetResult("vStopPeriodic", STATUS_NOERROR);
    EXPECT_STATUS(STATUS_NOERROR, m_table.StopPeriodic(1));
    EXPECT_FALSE(m_table.IsValidID(1));
    const auto calls = m_device.CallsOf("vStopPeriodic");
    // One refused and one accepted stop. The bad ids never got as far as the device.
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ((std::vector<uint32_t>{kIndex, 42}), calls[1].vecArgs);
    EXPECT_STATUS(ERR_INVALID_MSG_ID, m_table.StopPeriodic(1));
}

TEST_F(PeriodicMsgTest, DeviceRefusingTheStartLeavesNoRecord)
{
    m_device.SetResult("vStartPeriodic", ERR_FAILED);
    EXPECT_STATUS(ERR_FAILED, Start());
    EXPECT_EQ(1u, m_table.FindFreeSlot());
}

TEST_F(PeriodicMsgTest, OwnerFormStopsOnlyItsOwnMessages)
{
    CMsg msg(ISO15765, {1, 2, 3, 4, 5});
    uint32_t ulID = 0;
    // The last argument, 3, marks the owner. A stop in the owner form must match both the protocol
    // and the owner, and a mismatch in either gives the same status without a device call.
    ASSERT_STATUS(STATUS_NOERROR, m_table.StartPeriodic(msg.Get(), &ulID, 100, 3));
    EXPECT_STATUS(ERR_INVALID_CHANNEL_ID, m_table.StopPeriodic(ulID, ISO15765, 4));
    EXPECT_STATUS(ERR_INVALID_CHANNEL_ID, m_table.StopPeriodic(ulID, CAN, 3));
    EXPECT_EQ(0u, m_device.CountOf("vStopPeriodic"));
    EXPECT_TRUE(m_table.IsValidID(ulID));
    EXPECT_STATUS(ERR_INVALID_MSG_ID, m_table.StopPeriodic(ulID + 1, ISO15765, 3));
    EXPECT_STATUS(STATUS_NOERROR, m_table.StopPeriodic(ulID, ISO15765, 3));
    EXPECT_FALSE(m_table.IsValidID(ulID));
}

TEST_F(PeriodicMsgTest, StopAllFreesEveryRecordWhateverTheDeviceAnswers)
{
    for (int n = 0; n < 5; ++n)
        ASSERT_STATUS(STATUS_NOERROR, Start());
    // Unlike the stop of one id, stopping everything ignores refusals: all five stops are tried,
    // all records are freed and the result is still success.
    m_device.SetResult("vStopPeriodic", ERR_FAILED);
    EXPECT_STATUS(STATUS_NOERROR, m_table.StopPeriodic());
    EXPECT_EQ(5u, m_device.CountOf("vStopPeriodic"));
    for (uint32_t n = 1; n <= 5; ++n)
        EXPECT_FALSE(m_table.IsValidID(n));
    EXPECT_EQ(1u, m_table.FindFreeSlot());
}

TEST_F(PeriodicMsgTest, StopCANPeriodicStopsOnlyTheCANFamily)
{
    struct SCase {
        uint32_t ulProtocolID;
        bool bStopped;
    };
    // ISO15765 stays although it runs over CAN: only the entries marked true count as the CAN
    // family here.
    const SCase kCases[] = {{CAN, true},    {J1850VPW, false}, {ISO15765, false}, {0x8004, true},
                            {0x9305, true}, {0x9280, false},   {0x988B, true},    {0x10001, false}};
    std::vector<uint32_t> vecIDs;
    for (const SCase& c : kCases) {
        uint32_t ulID = 0;
        ASSERT_STATUS(STATUS_NOERROR, Start(c.ulProtocolID, 2, &ulID));
        vecIDs.push_back(ulID);
    }
    EXPECT_STATUS(STATUS_NOERROR, m_table.StopCANPeriodic());
    for (size_t i = 0; i < vecIDs.size(); ++i) {
        SCOPED_TRACE(kCases[i].ulProtocolID);
        EXPECT_EQ(!kCases[i].bStopped, m_table.IsValidID(vecIDs[i]));
    }
}

TEST_F(PeriodicMsgTest, DestructorStopsEveryMessageInTheDevice)
{
    CFakeDevice device;
    {
        CPeriodicMsg table(&device, kIndex, nullptr);
        CMsg msg(CAN, {1, 2});
        uint32_t ulID = 0;
        ASSERT_STATUS(STATUS_NOERROR, table.StartPeriodic(msg.Get(), &ulID, 100));
        // The second start overwrites ulID, so only the table itself still knows both messages
        // when its scope ends.
        ASSERT_STATUS(STATUS_NOERROR, table.StartPeriodic(msg.Get(), &ulID, 100));
        EXPECT_EQ(2u, device.ActivePeriodicSlots().size());
    }
    EXPECT_TRUE(device.ActivePeriodicSlots().empty());
}

TEST_F(PeriodicMsgTest, LockTimeOutsAnswerFailedSynchronization)
{
    uint32_t ulID = 0;
    ASSERT_STATUS(STATUS_NOERROR, Start(CAN, 4, &ulID));
    // The same thread takes the lock and then makes the calls, so the test relies on a lock that
    // its holder cannot take twice.
    ASSERT_TRUE(m_table.LockForTest().Lock(0));
    CMsg msg(CAN, {1});
    uint32_t ulNew = 0;
    SetLastErrorText("before");
    EXPECT_STATUS(ERR_FAILED, m_table.StartPeriodic(msg.Get(), &ulNew, 100));
    EXPECT_EQ("PeriodicMsg : Failed Synchronization", fw1test::LastErrorText());
    // Reset the text, so that the next check cannot pass on the message left by the start.
    SetLastErrorText("before");
    EXPECT_STATUS(ERR_FAILED, m_table.StopPeriodic(ulID));
    EXPECT_EQ("PeriodicMsg : Failed Synchronization", fw1test::LastErrorText());
    EXPECT_STATUS(ERR_FAILED, m_table.StopPeriodic(ulID, CAN, 0));
    EXPECT_STATUS(ERR_FAILED, m_table.StopPeriodic());
    EXPECT_STATUS(ERR_FAILED, m_table.StopCANPeriodic());
    m_table.LockForTest().Unlock();
    // The single start is the one made before the lock was taken. None of the blocked calls
    // reached the device.
    EXPECT_EQ(1u, m_device.CountOf("vStartPeriodic"));
    EXPECT_EQ(0u, m_device.CountOf("vStopPeriodic"));
    EXPECT_TRUE(m_table.IsValidID(ulID));
}

}  // namespace
