// The RP1210 build's periodic table (ids 0..15, own message bytes) and the
// repeat table's compare list in this build.
#include <gtest/gtest.h>

#include <string>

#include "FakeRp1210Device.h"
#include "Rp1210TestSupport.h"
#include "common/RepeatMsg.h"
#include "common/rp1210/PeriodicMsg.h"
#include "support/StatusNames.h"

using rp1210test::CFakeDevice;
using rp1210test::CMsg;

namespace {

// The call log is a static script of CFakeDevice, so devices made inside a test write to the same
// log as m_device, and CountCalls reads the calls of them all.
class Rp1210PeriodicMsg : public rp1210test::CFakeDeviceTest {
protected:
    // The message is gone when Start returns, so an entry that keeps running must hold bytes of
    // its own. The result is the table's status, and the id arrives through pulID.
    uint32_t Start(uint32_t ulProtocolID, uint32_t* pulID, std::vector<uint8_t> vecData = {0, 0, 7, 0xDF, 2, 1})
    {
        CMsg msg(ulProtocolID, std::move(vecData));
        return m_table.StartPeriodic(msg.Get(), pulID, 100);
    }
    size_t DeviceStarts() { return CountCalls("startperiodic "); }
    // The prefixes end in a blank so that a longer call name beginning with the same letters is
    // not counted.
    static size_t CountCalls(const std::string& strPrefix)
    {
        size_t n = 0;
        for (const std::string& strCall : CFakeDevice::Script().Calls()) {
            // Only the start of the entry is compared; a logged call shorter than the prefix comes
            // out unequal and is skipped.
            if (strCall.compare(0, strPrefix.size(), strPrefix) == 0) {
                ++n;
            }
        }
        return n;
    }

    // Declared before the table, which is given its address: members are destroyed in reverse
    // order, so the table goes while the device still stands.
    CFakeDevice m_device;
    CPeriodicMsg m_table{&m_device, 1, nullptr};
};

}  // namespace

TEST_F(Rp1210PeriodicMsg, SixteenStartsTakeIdsZeroToFifteenAndTheSeventeenthIsRefused)
{
    for (uint32_t ulExpected = 0; ulExpected < PERIODIC_MAX_MSGS; ++ulExpected) {
        // A start value outside 0..15 tells an id 0 that was handed out from a variable nobody
        // wrote.
        uint32_t ulID = 0xFFFF;
        ASSERT_STATUS(STATUS_NOERROR, Start(CAN, &ulID));
        EXPECT_EQ(ulID, ulExpected);
    }
    uint32_t ulID = 0xFFFF;
    EXPECT_STATUS(ERR_EXCEEDED_LIMIT, Start(CAN, &ulID));
    EXPECT_EQ(ulID, 0xFFFFu) << "no id is handed out";
    // Exactly 16 logged starts after 17 attempts show that the table refuses the last one itself.
    EXPECT_EQ(DeviceStarts(), size_t{PERIODIC_MAX_MSGS}) << "the refused start reached the device";

    // Ids 1 to 15 stay taken, so slot 0 is the only free one and the next start has to get it.
    ASSERT_STATUS(STATUS_NOERROR, m_table.StopPeriodic(0));
    ASSERT_STATUS(STATUS_NOERROR, Start(CAN, &ulID));
    EXPECT_EQ(ulID, 0u) << "id 0 is a valid id and is taken again";
}

TEST_F(Rp1210PeriodicMsg, StopOfAnIdThatHoldsNothingAnswersInvalidMsgId)
{
    uint32_t ulID = 0;
    ASSERT_STATUS(STATUS_NOERROR, Start(CAN, &ulID));
    // Only id 0 is held: 1 and 15 are empty slots inside the table, 16 and 255 lie beyond it, and
    // both kinds get the same answer.
    for (uint32_t ulStop : {1u, 15u, 16u, 255u}) {
        EXPECT_STATUS(ERR_INVALID_MSG_ID, m_table.StopPeriodic(ulStop)) << "id " << ulStop;
    }
    EXPECT_EQ(CountCalls("stopperiodic "), 0u);
}

TEST_F(Rp1210PeriodicMsg, ThirteenByteMessageIsRefusedBeforeTheDevice)
{
    uint32_t ulID = 0;
    // Thirteen bytes are one more than a 4-byte identifier with the eight data bytes of a classic
    // CAN frame.
    EXPECT_STATUS(ERR_INVALID_MSG, Start(CAN, &ulID, std::vector<uint8_t>(13, 1)));
    EXPECT_STATUS(ERR_INVALID_MSG, m_table.StartPeriodic(nullptr, &ulID, 100));
    EXPECT_EQ(DeviceStarts(), 0u);
}

TEST_F(Rp1210PeriodicMsg, SlotKeepsItsOwnCopyOfTheMessageBytes)
{
    uint32_t ulID = 0;
    {
        CMsg msg(CAN, {0, 0, 7, 0xE0, 0x3E, 0x00});
        ASSERT_STATUS(STATUS_NOERROR, m_table.StartPeriodic(msg.Get(), &ulID, 2000));
        // Index 4 is the first byte after the identifier, 0x3E. A slot that kept only the pointer
        // would show 0x99 here or read freed memory once the block ends.
        msg.Get()->pucDataBuffer[4] = 0x99;  // the caller's buffer changes, then goes
    }
    const PASSTHRU_MSG* pKept = m_table.GetMsg(ulID);
    ASSERT_NE(pKept, nullptr);
    ASSERT_EQ(pKept->ulDataSize, 6u);
    const uint8_t* pucKept = pKept->pucDataBuffer;
    EXPECT_EQ(std::vector<uint8_t>(pucKept, pucKept + 6), (std::vector<uint8_t>{0, 0, 7, 0xE0, 0x3E, 0x00}));
    EXPECT_EQ(m_table.GetMsg(ulID + 1), nullptr);
}

TEST_F(Rp1210PeriodicMsg, StopCANPeriodicStopsOnlyTheCanIdsOfThisBuild)
{
    // False rows keep running although the call still answers STATUS_NOERROR. The neighbours
    // 0x9003 and 0x9004 show where one stopped range ends.
    const struct {
        uint32_t ulProtocolID;
        bool bStopped;
    } aCases[] = {
        {CAN, true},     {0x8004, true},  {0x8008, true},  {0x800F, true},  {0x9000, true},
        {0x9003, true},  {0x9300, true},  {0x9480, true},  {0x9481, true},  {ISO15765, false},
        {0x8011, false}, {0x9880, false}, {0x9004, false}, {0x800C, false},
    };
    for (const auto& c : aCases) {
        // A device and table of its own for each row, so no message of an earlier row can take
        // part in the result.
        CFakeDevice device;
        CPeriodicMsg table(&device, 1, nullptr);
        uint32_t ulID = 0;
        CMsg msg(c.ulProtocolID, {0, 0, 7, 0xDF});
        ASSERT_STATUS(STATUS_NOERROR, table.StartPeriodic(msg.Get(), &ulID, 100));
        EXPECT_STATUS(STATUS_NOERROR, table.StopCANPeriodic());
        // A stopped message gives up its slot, so its id is no longer valid; a message that was
        // left alone keeps a valid id.
        EXPECT_EQ(!table.IsValidID(ulID), c.bStopped) << "protocol 0x" << std::hex << c.ulProtocolID;
    }
}

// The repeat table stops its message when a received message matches; the
// identifier width is compared only for the ids of this build's list.
TEST(Rp1210RepeatMsg, CompareListHasNoCanFdIds)
{
    const struct {
        uint32_t ulProtocolID;
        bool bStopsOnA29BitMessage;
    } aCases[] = {
        {CAN, false}, {0x9003, false}, {0x8011, true}, {0x9880, true}, {0x8012, true}, {0x9900, true},
    };
    for (const auto& c : aCases) {
        CFakeDevice device;
        CPeriodicMsg periodic(&device, 1, nullptr);
        // Declared after the periodic table it uses, so it is destroyed first.
        CRepeatMsg repeat(&periodic, nullptr);
        CMsg message(c.ulProtocolID, {0, 0, 7, 0xDF, 2, 1});
        // Four mask bytes limit the comparison to the identifier; the data byte 0x10 of the
        // received message plays no part.
        CMsg mask(c.ulProtocolID, {0xFF, 0xFF, 0xFF, 0xFF});
        CMsg pattern(c.ulProtocolID, {0, 0, 7, 0xE8});  // an 11-bit pattern
        uint32_t ulRepeatID = 0;
        ASSERT_STATUS(STATUS_NOERROR, repeat.StartRepeat(100, REPEAT_CONDITION_STOP_ON_MATCH, message.Get(), mask.Get(),
                                                         pattern.Get(), &ulRepeatID));
        // The identifier bytes equal the pattern's, 00 00 07 E8, and only the 29-bit flag differs.
        // For CAN and 0x9003 that difference prevents the match; for the other four ids the equal
        // bytes are enough to stop the repeat.
        CMsg received(c.ulProtocolID, {0, 0, 7, 0xE8, 0x10}, 0, CAN_29BIT_ID);
        repeat.CompareMsg(received.Get());
        // Starts as repeating so that the wait below can end only on a state that QueryRepeat
        // delivered.
        uint32_t ulStatus = REPEAT_STATUS_REPEATING;
        if (c.bStopsOnA29BitMessage) {
            // CompareMsg only marks the match and a worker does the stopping, so the state has to
            // be polled.
            EXPECT_TRUE(rp1210test::WaitUntil([&] {
                repeat.QueryRepeat(ulRepeatID, &ulStatus);
                return ulStatus == REPEAT_STATUS_STOPPED;
            })) << "protocol 0x"
                << std::hex << c.ulProtocolID;
        } else {
            // Nothing is marked, so the worker has nothing to stop: the state
            // can be read at once.
            ASSERT_STATUS(STATUS_NOERROR, repeat.QueryRepeat(ulRepeatID, &ulStatus));
            EXPECT_EQ(ulStatus, uint32_t{REPEAT_STATUS_REPEATING}) << "protocol 0x" << std::hex << c.ulProtocolID;
        }
    }
}
