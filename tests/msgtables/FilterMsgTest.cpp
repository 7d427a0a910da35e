/*
 * Checks CFilterMsg, the table of pass, block and flow-control filters of one channel, against a
 * fake device that records calls and can be told to refuse or block them. A start is validated
 * first, then sent to the device, and stored only when the device accepts; the device's answer
 * supplies the id by which the filter is later stopped. Received messages are judged against the
 * stored table alone by IsMsgRequired. Two locks are involved, one for starting and stopping and
 * one for the slots that the queries read, and the last tests rely on them being separate.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/FilterMsg.h"
#include "support/FakeDevice.h"
#include "support/StatusNames.h"
#include "support/TestMsg.h"

namespace {

using fw1test::CMsg;
using kvxtest::CFakeDevice;

// The value that must turn up as the first argument of the recorded device calls.
constexpr uint32_t kIndex = 7;
using Bytes = std::vector<uint8_t>;

// Gives tests the locks and a short wait.
class CTestFilterMsg : public CFilterMsg {
public:
    // Replaces the lock timeout after the base constructor has run, so that tests holding a lock
    // themselves do not wait long.
    CTestFilterMsg(CDeviceBase* pDevice, uint32_t ulWaitMs) : CFilterMsg(pDevice, kIndex, nullptr)
    {
        m_ulLockTimeoutMs = ulWaitMs;
    }
    using CFilterMsg::SlotLockForTest;
    using CFilterMsg::TableLockForTest;
};

// Fixture with one device and one filter table for tests that work through a sequence of calls;
// the table-driven tests build a fresh pair for each case instead.
class FilterMsgTest : public ::testing::Test {
protected:
    // Takes the messages by value, so temporaries written in a test stay alive and can be changed
    // for as long as StartFilter uses the pointers from Get(). Without pulID the id goes to a
    // local, because StartFilter refuses a null id pointer.
    uint32_t Start(uint32_t ulType, CMsg mask, CMsg pattern, uint32_t* pulID = nullptr)
    {
        uint32_t ulID = 0;
        return m_filters.StartFilter(ulType, mask.Get(), pattern.Get(), nullptr, pulID ? pulID : &ulID);
    }
    uint32_t StartFlowControl(CMsg mask, CMsg pattern, CMsg flowControl, uint32_t* pulID = nullptr)
    {
        uint32_t ulID = 0;
        return m_filters.StartFilter(FLOW_CONTROL_FILTER, mask.Get(), pattern.Get(), flowControl.Get(),
                                     pulID ? pulID : &ulID);
    }

    // Declared before m_filters and so destroyed after it; the destructor of the filter table
    // still calls the device to stop its filters.
    CFakeDevice m_device;
    CTestFilterMsg m_filters{&m_device, 200};
};

// One filter of a case. ulTxFlags is given to mask, pattern and flow-control message alike, since
// a start with differing flags is refused.
struct SFilter {
    uint32_t ulType;
    Bytes vecMask;
    Bytes vecPattern;
    uint32_t ulTxFlags;
    Bytes vecFlowControl;  // type 3 only
};

// bPass, bBlock and bFlowControl say which kinds of filter the call asks about, not which ones
// exist; bWanted is the expected answer.
struct SMatchCase {
    const char* pszName;
    uint32_t ulProtocolID;
    std::vector<SFilter> vecFilters;
    Bytes vecData;
    uint32_t ulRxStatus;
    bool bPass;
    bool bBlock;
    bool bFlowControl;
    bool bWanted;
};

TEST_F(FilterMsgTest, MessageIsWantedWhenPassOrFlowControlMatchesAndNoBlockMatches)
{
    const SFilter kPass7E8{PASS_FILTER, {0, 0, 0x07, 0xFF}, {0, 0, 0x07, 0xE8}, 0, {}};
    const SFilter kPass7E8Ext{PASS_FILTER, {0, 0, 0x07, 0xFF}, {0, 0, 0x07, 0xE8}, CAN_29BIT_ID, {}};
    // The mask ignores the low four bits, so 7E0 to 7EF pass: 7E9 & 7F0 = 7E0 matches, while 7F9 &
    // 7F0 = 7F0 does not.
    const SFilter kPassRange{PASS_FILTER, {0, 0, 0x07, 0xF0}, {0, 0, 0x07, 0xE0}, 0, {}};
    const SFilter kBlock7E8{BLOCK_FILTER, {0, 0, 0x07, 0xFF}, {0, 0, 0x07, 0xE8}, 0, {}};
    // Four zero mask bytes accept any identifier, so only the fifth byte, 7F, decides.
    const SFilter kBlockSecondByte{BLOCK_FILTER, {0, 0, 0, 0, 0xFF}, {0, 0, 0, 0, 0x7F}, 0, {}};
    const SFilter kFlowControl7E8{
        FLOW_CONTROL_FILTER, {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0x07, 0xE8}, 0, {0, 0, 0x07, 0xE0}};
    // Covers the first data bytes as well as the identifier. The mask and pattern are 8 bytes
    // long, and a longer message is compared only over those 8.
    const SFilter kPassLong{PASS_FILTER, Bytes(8, 0xFF), {0, 0, 0x07, 0xE8, 1, 2, 3, 4}, 0, {}};
    const SFilter kPassSerial{PASS_FILTER, {0xFF}, {0x48}, 0, {}};
    const Bytes kFrame7E8{0, 0, 0x07, 0xE8, 0x01, 0x02};

    // A message is wanted if a pass or flow-control filter that was asked about matches and no
    // block filter that was asked about does. For example, 00 00 07 E8 7F passes kPass7E8 but is
    // stopped by kBlockSecondByte, while the same identifier followed by 01 gets through. Without
    // any filter nothing is wanted, and a message shorter than the pattern never matches. The
    // 29-bit flag counts for the CAN and ISO 15765 ids, including the two given as numbers, but
    // not for ISO9141.
    const SMatchCase kCases[] = {
        {"11-bit pass matches", CAN, {kPass7E8}, kFrame7E8, 0, true, true, false, true},
        {"29-bit frame never matches an 11-bit pattern",
         CAN,
         {kPass7E8},
         kFrame7E8,
         CAN_29BIT_ID,
         true,
         true,
         false,
         false},
        {"29-bit pattern matches a 29-bit frame", CAN, {kPass7E8Ext}, kFrame7E8, CAN_29BIT_ID, true, true, false, true},
        {"29-bit pattern refuses an 11-bit frame", CAN, {kPass7E8Ext}, kFrame7E8, 0, true, true, false, false},
        {"ISO 15765 compares the flag", ISO15765, {kPass7E8}, kFrame7E8, CAN_29BIT_ID, true, true, false, false},
        {"vendor CAN id 0x10001 compares the flag",
         0x10001,
         {kPass7E8},
         kFrame7E8,
         CAN_29BIT_ID,
         true,
         true,
         false,
         false},
        {"channel-numbered CAN id compares the flag",
         0x9305,
         {kPass7E8},
         kFrame7E8,
         CAN_29BIT_ID,
         true,
         true,
         false,
         false},
        {"a K-line protocol ignores the flag", ISO9141, {kPass7E8}, kFrame7E8, CAN_29BIT_ID, true, true, false, true},
        {"other identifier", CAN, {kPass7E8}, {0, 0, 0x07, 0xE9, 1}, 0, true, true, false, false},
        {"mask lets a range pass", CAN, {kPassRange}, {0, 0, 0x07, 0xE9, 1}, 0, true, true, false, true},
        {"mask range excludes", CAN, {kPassRange}, {0, 0, 0x07, 0xF9, 1}, 0, true, true, false, false},
        {"pattern longer than the message", CAN, {kPass7E8}, {0, 0, 0x07}, 0, true, true, false, false},
        {"8-byte pattern on a longer message",
         CAN,
         {kPassLong},
         {0, 0, 7, 0xE8, 1, 2, 3, 4, 5},
         0,
         true,
         true,
         false,
         true},
        {"8-byte pattern, last byte differs",
         CAN,
         {kPassLong},
         {0, 0, 7, 0xE8, 1, 2, 3, 5},
         0,
         true,
         true,
         false,
         false},
        {"block filter alone passes nothing", CAN, {kBlock7E8}, kFrame7E8, 0, true, true, false, false},
        {"block wins over pass", CAN, {kPass7E8, kBlock7E8}, kFrame7E8, 0, true, true, false, false},
        {"block on another byte lets it pass",
         CAN,
         {kPass7E8, kBlockSecondByte},
         kFrame7E8,
         0,
         true,
         true,
         false,
         true},
        {"block on another byte stops it",
         CAN,
         {kPass7E8, kBlockSecondByte},
         {0, 0, 0x07, 0xE8, 0x7F},
         0,
         true,
         true,
         false,
         false},
        {"block not asked", CAN, {kPass7E8, kBlock7E8}, kFrame7E8, 0, true, false, false, true},
        {"pass not asked", CAN, {kPass7E8}, kFrame7E8, 0, false, true, false, false},
        {"flow-control pattern asked alone", ISO15765, {kFlowControl7E8}, kFrame7E8, 0, false, false, true, true},
        {"flow-control pattern not asked", ISO15765, {kFlowControl7E8}, kFrame7E8, 0, true, true, false, false},
        {"no filter", CAN, {}, kFrame7E8, 0, true, true, true, false},
        {"one-byte pattern on a serial protocol", ISO14230, {kPassSerial}, {0x48, 0x6B}, 0, true, true, false, true},
        {"empty message", ISO14230, {kPassSerial}, {}, 0, true, true, false, false},
    };
    for (const SMatchCase& c : kCases) {
        SCOPED_TRACE(c.pszName);
        // A new device and table for each case, so filters of one case cannot influence the next.
        CFakeDevice device;
        CFilterMsg filters(&device, kIndex, nullptr);
        for (const SFilter& f : c.vecFilters) {
            uint32_t ulID = 0;
            CMsg mask(c.ulProtocolID, f.vecMask, f.ulTxFlags);
            CMsg pattern(c.ulProtocolID, f.vecPattern, f.ulTxFlags);
            // Built for all types to keep the loop simple, but passed only for type 3, since a
            // pass or block filter with a flow-control message is refused.
            CMsg flowControl(c.ulProtocolID, f.vecFlowControl, f.ulTxFlags);
            ASSERT_STATUS(STATUS_NOERROR,
                          filters.StartFilter(f.ulType, mask.Get(), pattern.Get(),
                                              f.ulType == FLOW_CONTROL_FILTER ? flowControl.Get() : nullptr, &ulID));
        }
        // The 29-bit flag of a received message sits in its receive status, whereas the filters
        // carry it in their transmit flags; the match compares the one with the other.
        CMsg msg(c.ulProtocolID, c.vecData, 0, c.ulRxStatus);
        EXPECT_EQ(c.bWanted, filters.IsMsgRequired(msg.Get(), c.bPass, c.bBlock, c.bFlowControl));
    }
}

// bFlowControl decides whether a flow-control message is passed at all, separately from its bytes,
// so that a missing message can be told from a wrong one.
struct SStartCase {
    const char* pszName;
    uint32_t ulType;
    Bytes vecMask;
    Bytes vecPattern;
    bool bFlowControl;
    Bytes vecFlowControl;
    uint32_t ulMaskFlags;
    uint32_t ulPatternFlags;
    uint32_t ulFlowControlFlags;
    uint32_t ulExpected;
};

TEST_F(FilterMsgTest, StartChecksTypesLengthsAndFlagsBeforeAskingTheDevice)
{
    const Bytes k4{0, 0, 7, 0xE8};
    const Bytes k4FC{0, 0, 7, 0xE0};
    // Pass and block filters take 1 to 12 bytes, with mask and pattern of equal length and equal
    // flags. Flow-control filters take exactly 4 bytes, or exactly 5 when ISO15765_ADDR_TYPE is
    // set, and the same length holds for all three messages. Thus 5 bytes without the flag and 4
    // bytes with it are both ERR_INVALID_MSG. A missing flow-control message gives
    // ERR_NULL_PARAMETER instead.
    const SStartCase kCases[] = {
        {"pass, 4 bytes", PASS_FILTER, Bytes(4, 0xFF), k4, false, {}, 0, 0, 0, STATUS_NOERROR},
        {"block, 12 bytes", BLOCK_FILTER, Bytes(12, 0xFF), Bytes(12, 1), false, {}, 0, 0, 0, STATUS_NOERROR},
        {"pass, 1 byte", PASS_FILTER, {0xFF}, {1}, false, {}, 0, 0, 0, STATUS_NOERROR},
        {"pass, empty pattern", PASS_FILTER, {}, {}, false, {}, 0, 0, 0, ERR_INVALID_MSG},
        {"pass, 13 bytes", PASS_FILTER, Bytes(13, 0xFF), Bytes(13, 1), false, {}, 0, 0, 0, ERR_INVALID_MSG},
        {"pass, mask shorter", PASS_FILTER, Bytes(3, 0xFF), k4, false, {}, 0, 0, 0, ERR_INVALID_MSG},
        {"pass, flags differ", PASS_FILTER, Bytes(4, 0xFF), k4, false, {}, 0, CAN_29BIT_ID, 0, ERR_INVALID_MSG},
        {"pass with a flow-control message", PASS_FILTER, Bytes(4, 0xFF), k4, true, k4FC, 0, 0, 0, ERR_INVALID_MSG},
        {"flow control, 4 bytes", FLOW_CONTROL_FILTER, Bytes(4, 0xFF), k4, true, k4FC, 0, 0, 0, STATUS_NOERROR},
        {"flow control, 5 bytes extended",
         FLOW_CONTROL_FILTER,
         Bytes(5, 0xFF),
         {0, 0, 7, 0xE8, 0xF1},
         true,
         {0, 0, 7, 0xE0, 0x10},
         ISO15765_ADDR_TYPE,
         ISO15765_ADDR_TYPE,
         ISO15765_ADDR_TYPE,
         STATUS_NOERROR},
        {"flow control, 5 bytes not extended",
         FLOW_CONTROL_FILTER,
         Bytes(5, 0xFF),
         {0, 0, 7, 0xE8, 0xF1},
         true,
         {0, 0, 7, 0xE0, 0x10},
         0,
         0,
         0,
         ERR_INVALID_MSG},
        {"flow control, 4 bytes extended", FLOW_CONTROL_FILTER, Bytes(4, 0xFF), k4, true, k4FC, ISO15765_ADDR_TYPE,
         ISO15765_ADDR_TYPE, ISO15765_ADDR_TYPE, ERR_INVALID_MSG},
        {"flow control, mask 3 bytes", FLOW_CONTROL_FILTER, Bytes(3, 0xFF), k4, true, k4FC, 0, 0, 0, ERR_INVALID_MSG},
        {"flow control, message 5 bytes",
         FLOW_CONTROL_FILTER,
         Bytes(4, 0xFF),
         k4,
         true,
         {0, 0, 7, 0xE0, 1},
         0,
         0,
         0,
         ERR_INVALID_MSG},
        {"flow control, flags differ", FLOW_CONTROL_FILTER, Bytes(4, 0xFF), k4, true, k4FC, 0, 0, CAN_29BIT_ID,
         ERR_INVALID_MSG},
        {"flow control without its message",
         FLOW_CONTROL_FILTER,
         Bytes(4, 0xFF),
         k4,
         false,
         {},
         0,
         0,
         0,
         ERR_NULL_PARAMETER},
        {"type 0", 0, Bytes(4, 0xFF), k4, false, {}, 0, 0, 0, ERR_FILTER_TYPE_NOT_SUPPORTED},
        {"type 4", 4, Bytes(4, 0xFF), k4, false, {}, 0, 0, 0, ERR_FILTER_TYPE_NOT_SUPPORTED},
    };
    for (const SStartCase& c : kCases) {
        SCOPED_TRACE(c.pszName);
        CFakeDevice device;
        CFilterMsg filters(&device, kIndex, nullptr);
        CMsg mask(ISO15765, c.vecMask, c.ulMaskFlags);
        CMsg pattern(ISO15765, c.vecPattern, c.ulPatternFlags);
        CMsg flowControl(ISO15765, c.vecFlowControl, c.ulFlowControlFlags);
        // A marker no start hands out here, so a refused call that still writes an id is noticed.
        uint32_t ulID = 0xDEAD;
        EXPECT_EQ(c.ulExpected, filters.StartFilter(c.ulType, mask.Get(), pattern.Get(),
                                                    c.bFlowControl ? flowControl.Get() : nullptr, &ulID));
        // One device call for an accepted start and none for a refused one: the checks must be
        // finished before the adapter is touched.
        EXPECT_EQ(c.ulExpected == STATUS_NOERROR ? 1u : 0u, device.CountOf("vStartFilter"));
        if (c.ulExpected == STATUS_NOERROR) {
            const auto calls = device.CallsOf("vStartFilter");
            EXPECT_EQ((std::vector<uint32_t>{kIndex, c.ulType}), calls[0].vecArgs);
            // Message 1 of the recorded call is the pattern and message 2 the flow-control
            // message, which must be absent for pass and block filters.
            EXPECT_EQ(c.vecPattern, calls[0].vecMsgs[1].vecData);
            EXPECT_EQ(c.bFlowControl, calls[0].bMsgPresent[2]);
        } else {
            EXPECT_EQ(0xDEADu, ulID);
        }
    }
    // One valid message serves as both mask and pattern, so in each call only the null pointer can
    // be the reason for the refusal: mask, pattern and id pointer in turn.
    CMsg msg(CAN, {1});
    uint32_t ulID = 0;
    EXPECT_STATUS(ERR_NULL_PARAMETER, m_filters.StartFilter(PASS_FILTER, nullptr, msg.Get(), nullptr, &ulID));
    EXPECT_STATUS(ERR_NULL_PARAMETER, m_filters.StartFilter(PASS_FILTER, msg.Get(), nullptr, nullptr, &ulID));
    EXPECT_STATUS(ERR_NULL_PARAMETER, m_filters.StartFilter(PASS_FILTER, msg.Get(), msg.Get(), nullptr, nullptr));
}

// Describes the second filter; the first one is the same in all cases. ulFlags goes to its mask,
// pattern and flow-control message.
struct SUniqueCase {
    const char* pszName;
    Bytes vecPattern;
    Bytes vecFlowControl;
    uint32_t ulFlags;
    uint32_t ulExpected;
};

// Neither identifier of a new filter may equal either identifier of an existing one, so the
// comparison also runs crosswise: a new pattern 7E0 collides with the old flow-control id 7E0. The
// 29-bit flag is part of the identity, which is why the same numbers are accepted as 29-bit ids.
TEST_F(FilterMsgTest, FlowControlFiltersMustBeUnique)
{
    // Existing: pattern 7E8, flow control 7E0 (11-bit).
    const SUniqueCase kCases[] = {
        {"distinct pair", {0, 0, 7, 0xE9}, {0, 0, 7, 0xE1}, 0, STATUS_NOERROR},
        {"pattern equals the existing flow-control id", {0, 0, 7, 0xE0}, {0, 0, 7, 0xE1}, 0, ERR_NOT_UNIQUE},
        {"flow-control id equals the existing pattern", {0, 0, 7, 0xE9}, {0, 0, 7, 0xE8}, 0, ERR_NOT_UNIQUE},
        {"same pattern", {0, 0, 7, 0xE8}, {0, 0, 7, 0xE1}, 0, ERR_NOT_UNIQUE},
        {"same flow-control id", {0, 0, 7, 0xE9}, {0, 0, 7, 0xE0}, 0, ERR_NOT_UNIQUE},
        {"same ids as 29-bit", {0, 0, 7, 0xE8}, {0, 0, 7, 0xE0}, CAN_29BIT_ID, STATUS_NOERROR},
    };
    for (const SUniqueCase& c : kCases) {
        SCOPED_TRACE(c.pszName);
        CFakeDevice device;
        CFilterMsg filters(&device, kIndex, nullptr);
        uint32_t ulID = 0;
        CMsg mask(ISO15765, Bytes(4, 0xFF));
        CMsg pattern(ISO15765, {0, 0, 7, 0xE8});
        CMsg flowControl(ISO15765, {0, 0, 7, 0xE0});
        ASSERT_STATUS(STATUS_NOERROR,
                      filters.StartFilter(FLOW_CONTROL_FILTER, mask.Get(), pattern.Get(), flowControl.Get(), &ulID));
        CMsg newMask(ISO15765, Bytes(4, 0xFF), c.ulFlags);
        CMsg newPattern(ISO15765, c.vecPattern, c.ulFlags);
        CMsg newFlowControl(ISO15765, c.vecFlowControl, c.ulFlags);
        EXPECT_EQ(c.ulExpected, filters.StartFilter(FLOW_CONTROL_FILTER, newMask.Get(), newPattern.Get(),
                                                    newFlowControl.Get(), &ulID));
        // The first filter accounts for one call. A duplicate must be found in the table, so it
        // adds no second one.
        EXPECT_EQ(c.ulExpected == STATUS_NOERROR ? 2u : 1u, device.CountOf("vStartFilter"));
    }
}

TEST_F(FilterMsgTest, FilterIdIsTheDeviceSlotAndStopFindsItByThatId)
{
    // Makes the fake answer 40 for the next start, so that the device's id and the table's slot
    // number, 1, cannot be confused.
    m_device.QueueOutValue("vStartFilter", 40);
    uint32_t ulID = 0;
    ASSERT_STATUS(STATUS_NOERROR, Start(PASS_FILTER, CMsg(CAN, {0xFF}), CMsg(CAN, {1}), &ulID));
    EXPECT_EQ(40u, ulID);
    EXPECT_TRUE(m_filters.IsValidID(1));  // stored in the first slot

    // Slot 1 is in use, yet 1 is not a valid id to stop; the search goes by the id the device
    // gave, and a failed search must not reach the device.
    EXPECT_STATUS(ERR_INVALID_FILTER_ID, m_filters.StopFilter(1));  // the slot number is not the id
    EXPECT_EQ(0u, m_device.CountOf("vStopFilter"));
    ASSERT_STATUS(STATUS_NOERROR, m_filters.StopFilter(40));
    const auto calls = m_device.CallsOf("vStopFilter");
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ((std::vector<uint32_t>{kIndex, 40, 0}), calls[0].vecArgs);
    EXPECT_FALSE(m_filters.IsValidID(1));
    // The id is forgotten together with the slot, so a second stop of the same filter is refused.
    EXPECT_STATUS(ERR_INVALID_FILTER_ID, m_filters.StopFilter(40));
}

TEST_F(FilterMsgTest, SixtyFiveFiltersThenLimitAndTheLowestFreeSlotIsReused)
{
    std::vector<uint32_t> vecIDs;
    // Fills all 65 slots. The second pattern byte differs from filter to filter only to tell them
    // apart; pass filters need not be unique.
    for (uint32_t n = 0; n < FILTER_MAX_SLOTS; ++n) {
        uint32_t ulID = 0;
        ASSERT_STATUS(STATUS_NOERROR,
                      Start(PASS_FILTER, CMsg(CAN, {0xFF, 0xFF}), CMsg(CAN, {0, static_cast<uint8_t>(n)}), &ulID));
        EXPECT_EQ(n, ulID);  // the fake hands out device slots 0..64
        vecIDs.push_back(ulID);
    }
    EXPECT_TRUE(m_filters.IsFull());
    // The table is checked for room before the device is asked, as the call count below confirms.
    EXPECT_STATUS(ERR_EXCEEDED_LIMIT, Start(PASS_FILTER, CMsg(CAN, {0xFF}), CMsg(CAN, {1})));
    EXPECT_EQ(FILTER_MAX_SLOTS, m_device.CountOf("vStartFilter"));  // the 66th never reached the device

    // Device ids start at 0 and table slots at 1, so the tenth filter has id 9 and lies in slot
    // 10.
    ASSERT_STATUS(STATUS_NOERROR, m_filters.StopFilter(vecIDs[9]));  // held slot 10
    EXPECT_FALSE(m_filters.IsValidID(10));
    EXPECT_EQ(10u, m_filters.FindFreeSlot());
    uint32_t ulID = 0;
    ASSERT_STATUS(STATUS_NOERROR, Start(PASS_FILTER, CMsg(CAN, {0xFF}), CMsg(CAN, {1}), &ulID));
    EXPECT_TRUE(m_filters.IsValidID(10));
    // The fake also hands out its lowest free slot again, so the new filter gets id 9 once more.
    EXPECT_EQ(vecIDs[9], ulID);
    // Slots run from 1 to 65; the numbers just outside that range must be answered with false and
    // not used as an index.
    EXPECT_FALSE(m_filters.IsValidID(0));
    EXPECT_FALSE(m_filters.IsValidID(66));
}

TEST_F(FilterMsgTest, DeviceRefusalsLeaveTheTableAsItWas)
{
    // The result stays in force until it is set again, hence the explicit return to STATUS_NOERROR
    // below.
    m_device.SetResult("vStartFilter", ERR_FAILED);
    EXPECT_STATUS(ERR_FAILED, Start(PASS_FILTER, CMsg(CAN, {0xFF}), CMsg(CAN, {1})));
    // A start refused by the device must not occupy a slot: the first one is still free.
    EXPECT_EQ(1u, m_filters.FindFreeSlot());

    m_device.SetResult("vStartFilter", STATUS_NOERROR);
    uint32_t ulID = 0;
    ASSERT_STATUS(STATUS_NOERROR, Start(PASS_FILTER, CMsg(CAN, {0xFF}), CMsg(CAN, {1}), &ulID));
    m_device.SetResult("vStopFilter", ERR_TIMEOUT);
    // When the device refuses the stop, its error is passed on and the filter stays in the table,
    // so table and device still agree and the stop can be repeated.
    EXPECT_STATUS(ERR_TIMEOUT, m_filters.StopFilter(ulID));
    CMsg msg(CAN, {1, 2});
    EXPECT_TRUE(m_filters.IsMsgRequired(msg.Get(), true, true, false));  // still filtering

    m_device.SetResult("vStopFilter", STATUS_NOERROR);
    EXPECT_STATUS(STATUS_NOERROR, m_filters.StopFilter(ulID));
    EXPECT_FALSE(m_filters.IsMsgRequired(msg.Get(), true, true, false));
}

TEST_F(FilterMsgTest, StopAllStopsEveryFilterAndPassBlockStopKeepsFlowControl)
{
    uint32_t ulPass = 0;
    uint32_t ulBlock = 0;
    uint32_t ulFlowControl = 0;
    ASSERT_STATUS(STATUS_NOERROR, Start(PASS_FILTER, CMsg(ISO15765, {0xFF}), CMsg(ISO15765, {1}), &ulPass));
    ASSERT_STATUS(STATUS_NOERROR, Start(BLOCK_FILTER, CMsg(ISO15765, {0xFF}), CMsg(ISO15765, {2}), &ulBlock));
    ASSERT_STATUS(STATUS_NOERROR, StartFlowControl(CMsg(ISO15765, Bytes(4, 0xFF)), CMsg(ISO15765, {0, 0, 7, 0xE8}),
                                                   CMsg(ISO15765, {0, 0, 7, 0xE0}), &ulFlowControl));

    EXPECT_STATUS(STATUS_NOERROR, m_filters.StopPassBlockFilters());
    EXPECT_TRUE(m_filters.IsFlowControlFilterSet());
    EXPECT_FALSE(m_filters.IsPassFilterSet());
    EXPECT_FALSE(m_filters.IsBlockFilterSet());
    // Compares what is active in the device, not just in the table: the pass and block filters are
    // stopped there too, and the flow-control filter is untouched.
    EXPECT_EQ((std::set<uint32_t>{ulFlowControl}), m_device.ActiveFilterSlots());

    // Stopping everything must clear the table even if the device reports a failure, unlike the
    // stop of a single filter, which keeps its slot then.
    m_device.SetResult("vStopFilter", ERR_FAILED);  // not examined
    EXPECT_STATUS(STATUS_NOERROR, m_filters.StopFilter());
    EXPECT_FALSE(m_filters.IsFlowControlFilterSet());
    EXPECT_EQ(1u, m_filters.FindFreeSlot());
    // Two calls from StopPassBlockFilters and one from StopFilter without an id; no filter is
    // stopped twice.
    EXPECT_EQ(3u, m_device.CountOf("vStopFilter"));
}

TEST_F(FilterMsgTest, DestructorStopsEveryFilterInTheDevice)
{
    // Lives outside the inner scope, so the state of the device can be examined after the filter
    // table is destroyed.
    CFakeDevice device;
    {
        CFilterMsg filters(&device, kIndex, nullptr);
        for (uint8_t n = 0; n < 3; ++n) {
            CMsg mask(CAN, {0xFF});
            CMsg pattern(CAN, {n});
            uint32_t ulID = 0;
            ASSERT_STATUS(STATUS_NOERROR, filters.StartFilter(PASS_FILTER, mask.Get(), pattern.Get(), nullptr, &ulID));
        }
    }
    EXPECT_TRUE(device.ActiveFilterSlots().empty());
}

TEST_F(FilterMsgTest, ImplicitFiltersAreStoppedOnlyByTheInternalCall)
{
    CMsg mask(CAN, Bytes(4, 0xFF));
    CMsg pattern(CAN, {0, 0, 0x02, 0x00});
    uint32_t ulID = 0;
    // With the two extra arguments 1 and 0 the filter is recorded as implicit. A second implicit
    // one with the same pattern is refused, but an ordinary filter with that pattern is still
    // accepted.
    ASSERT_STATUS(STATUS_NOERROR, m_filters.StartFilter(PASS_FILTER, mask.Get(), pattern.Get(), nullptr, &ulID, 1, 0));
    uint32_t ulOther = 0;
    EXPECT_STATUS(ERR_NOT_UNIQUE,
                  m_filters.StartFilter(PASS_FILTER, mask.Get(), pattern.Get(), nullptr, &ulOther, 1, 0));
    EXPECT_STATUS(STATUS_NOERROR, m_filters.StartFilter(PASS_FILTER, mask.Get(), pattern.Get(), nullptr, &ulOther));

    // The id is right, but the ordinary call answers as if the filter did not exist; only the call
    // with the extra argument 1 may stop it.
    EXPECT_STATUS(ERR_INVALID_FILTER_ID, m_filters.StopFilter(ulID));
    EXPECT_STATUS(STATUS_NOERROR, m_filters.StopFilter(ulOther));
    EXPECT_STATUS(STATUS_NOERROR, m_filters.StopFilter(ulID, 1));
    // Its implicit record is free again.
    EXPECT_STATUS(STATUS_NOERROR, m_filters.StartFilter(PASS_FILTER, mask.Get(), pattern.Get(), nullptr, &ulID, 1, 0));
}

TEST_F(FilterMsgTest, FlowControlQueries)
{
    EXPECT_FALSE(m_filters.IsFlowControlFilterSet());
    ASSERT_STATUS(STATUS_NOERROR, StartFlowControl(CMsg(ISO15765, Bytes(4, 0xFF)), CMsg(ISO15765, {0, 0, 7, 0xE8}),
                                                   CMsg(ISO15765, {0, 0, 7, 0xE0})));
    // The extended filter has the identifier 00 00 06 00 on both sides, so pattern and
    // flow-control message differ only in the fifth byte, F1 against 10. That is enough to count
    // as unique.
    ASSERT_STATUS(STATUS_NOERROR, StartFlowControl(CMsg(ISO15765, Bytes(5, 0xFF), ISO15765_ADDR_TYPE),
                                                   CMsg(ISO15765, {0, 0, 6, 0x00, 0xF1}, ISO15765_ADDR_TYPE),
                                                   CMsg(ISO15765, {0, 0, 6, 0x00, 0x10}, ISO15765_ADDR_TYPE)));
    EXPECT_TRUE(m_filters.IsFlowControlFilterSet());
    EXPECT_FALSE(m_filters.IsFlowControlLimitReached());

    struct SCase {
        const char* pszName;
        Bytes vecData;
        uint32_t ulTxFlags;
        bool bMatch;
    };
    // Messages are compared with the flow-control message, not the pattern. 00 00 07 E0 matches
    // over four bytes whatever follows, while the extended filter compares five: 00 00 06 00 10
    // matches, 00 00 06 00 11 does not, and without ISO15765_ADDR_TYPE the same bytes match
    // nothing.
    const SCase kCases[] = {
        {"flow-control id", {0, 0, 7, 0xE0, 0x10, 1}, 0, true},
        {"the pattern is not the flow-control id", {0, 0, 7, 0xE8, 0x10}, 0, false},
        {"29-bit flag differs", {0, 0, 7, 0xE0, 0x10}, CAN_29BIT_ID, false},
        {"extended: fifth byte equal", {0, 0, 6, 0x00, 0x10, 0x22}, ISO15765_ADDR_TYPE, true},
        {"extended: fifth byte differs", {0, 0, 6, 0x00, 0x11, 0x22}, ISO15765_ADDR_TYPE, false},
        {"extended id without the flag", {0, 0, 6, 0x00, 0x10}, 0, false},
        {"too short", {0, 0, 7}, 0, false},
    };
    for (const SCase& c : kCases) {
        SCOPED_TRACE(c.pszName);
        // The flags are given as transmit flags here, unlike in the receive test, where they are
        // in the receive status.
        CMsg msg(ISO15765, c.vecData, c.ulTxFlags);
        EXPECT_EQ(c.bMatch, m_filters.DoesFlowControlFilterMatch(msg.Get()));
        // This second query answers false for all these messages, including those that match the
        // flow-control id.
        EXPECT_FALSE(m_filters.DoesFlowControlFilterMatchRxFCID(msg.Get()));
    }
}

TEST_F(FilterMsgTest, MoreThanNineFlowControlFiltersReachTheLimit)
{
    for (uint8_t n = 0; n < 10; ++n) {
        // Asked before each start, so it must be false with 0 to 9 filters; the tenth start still
        // succeeds and only then is the limit reported.
        EXPECT_FALSE(m_filters.IsFlowControlLimitReached());
        // Patterns are 00 01 00 n and flow-control ids 00 02 00 n, so no number is used twice, not
        // even crosswise.
        ASSERT_STATUS(STATUS_NOERROR, StartFlowControl(CMsg(ISO15765, Bytes(4, 0xFF)), CMsg(ISO15765, {0, 1, 0, n}),
                                                       CMsg(ISO15765, {0, 2, 0, n})));
    }
    EXPECT_TRUE(m_filters.IsFlowControlLimitReached());
}

TEST_F(FilterMsgTest, LockTimeOutsAnswerFailedSynchronization)
{
    uint32_t ulID = 0;
    ASSERT_STATUS(STATUS_NOERROR, Start(PASS_FILTER, CMsg(CAN, {0xFF}), CMsg(CAN, {1}), &ulID));
    CMsg msg(CAN, {1});

    // Locks the table from the test itself. Starts and stops then run into the 200 ms timeout and
    // must fail without calling the device.
    ASSERT_TRUE(m_filters.TableLockForTest().Lock(0));
    // A known text is set first, so the check below proves that the failing call wrote its own
    // message and did not find an older one.
    SetLastErrorText("before");
    EXPECT_STATUS(ERR_FAILED, Start(PASS_FILTER, CMsg(CAN, {0xFF}), CMsg(CAN, {2})));
    EXPECT_EQ("FilterMsg : Failed Synchronization", fw1test::LastErrorText());
    SetLastErrorText("before");
    EXPECT_STATUS(ERR_FAILED, m_filters.StopFilter(ulID));
    EXPECT_EQ("FilterMsg : Failed Synchronization", fw1test::LastErrorText());
    EXPECT_STATUS(ERR_FAILED, m_filters.StopFilter());
    EXPECT_STATUS(ERR_FAILED, m_filters.StopPassBlockFilters());
    EXPECT_TRUE(m_filters.IsMsgRequired(msg.Get(), true, true, false));  // queries need only the slot lock
    m_filters.TableLockForTest().Unlock();

    // Now the slot lock. The queries answer false when they cannot get it, so a message that a
    // filter would pass is reported as not wanted. Starts and stops need this lock as well as the
    // table lock.
    ASSERT_TRUE(m_filters.SlotLockForTest().Lock(0));
    SetLastErrorText("before");
    EXPECT_FALSE(m_filters.IsMsgRequired(msg.Get(), true, true, false));
    EXPECT_EQ("FilterMsg : Failed Synchronization", fw1test::LastErrorText());
    EXPECT_FALSE(m_filters.IsFlowControlFilterSet());
    EXPECT_FALSE(m_filters.DoesFlowControlFilterMatch(msg.Get()));
    EXPECT_STATUS(ERR_FAILED, Start(PASS_FILTER, CMsg(CAN, {0xFF}), CMsg(CAN, {2})));
    EXPECT_STATUS(ERR_FAILED, m_filters.StopFilter(ulID));
    m_filters.SlotLockForTest().Unlock();

    // Only the start made before the locks reached the device. A start that timed out after its
    // device call would leave a filter active there that the table does not know.
    EXPECT_EQ(1u, m_device.CountOf("vStartFilter"));
    EXPECT_EQ(0u, m_device.CountOf("vStopFilter"));
    // The failed stops left the filter in place: it still matches and can be stopped normally once
    // the locks are free.
    EXPECT_TRUE(m_filters.IsMsgRequired(msg.Get(), true, true, false));
    EXPECT_STATUS(STATUS_NOERROR, m_filters.StopFilter(ulID));
}

// While a start or stop waits for the adapter, the receive path keeps
// getting its answers.
TEST_F(FilterMsgTest, ReceivePathIsNotBlockedByADeviceCall)
{
    uint32_t ulID = 0;
    ASSERT_STATUS(STATUS_NOERROR, Start(PASS_FILTER, CMsg(CAN, {0xFF}), CMsg(CAN, {1}), &ulID));
    CMsg msg(CAN, {1, 2});
    // The start comes first and the stop second, so the filter with id ulID is present during both
    // blocked calls and msg stays wanted throughout.
    for (const char* pszSlot : {"vStartFilter", "vStopFilter"}) {
        SCOPED_TRACE(pszSlot);
        const size_t nBefore = m_device.CountOf(pszSlot);
        m_device.Block(pszSlot);
        // The call runs on its own thread because it does not return until the device is
        // unblocked.
        std::thread api([&] {
            if (std::string(pszSlot) == "vStartFilter") {
                Start(PASS_FILTER, CMsg(CAN, {0xFF}), CMsg(CAN, {3}));
            } else {
                m_filters.StopFilter(ulID);
            }
        });
        // Waits until the call has entered the device; without this the queries could run before
        // the other thread had taken any lock and prove nothing.
        ASSERT_TRUE(m_device.WaitForCalls(pszSlot, nBefore + 1));
        // If the slot lock were held across the device call, this query would time out and answer
        // false. While a stop is pending the filter goes on matching, since its slot is freed only
        // after the device has answered.
        EXPECT_TRUE(m_filters.IsMsgRequired(msg.Get(), true, true, false));  // 200 ms lock wait would fail
        EXPECT_FALSE(m_filters.IsFlowControlFilterSet());
        EXPECT_EQ(nBefore, m_device.CountOf(pszSlot));  // the device call is still under way
        // Must come before the join, which would otherwise wait for a call that cannot finish.
        m_device.Unblock(pszSlot);
        api.join();
    }
    // The stop in the second round took effect after the unblocking and freed slot 1; the filter
    // started in the first round is in another slot.
    EXPECT_FALSE(m_filters.IsValidID(1));
}

}  // namespace
