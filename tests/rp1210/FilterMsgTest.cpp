// The RP1210 build's filter table: the pass decision over kinds 1 to 4, the
// identifier-width list, the stop of held, unknown and flow-control-id
// filters, and the received flow-control id match.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "FakeRp1210Device.h"
#include "Rp1210TestSupport.h"
#include "common/rp1210/FilterMsg.h"
#include "support/StatusNames.h"

using rp1210test::CFakeDevice;
using rp1210test::CMsg;

namespace {

// Low bytes of the test identifiers 00 00 07 xx. Flow-control ids are made by adding 0x40, giving
// 0x4A to 0x4C, so they never collide with a pattern id.
constexpr uint8_t kIdA = 0x0A;
constexpr uint8_t kIdB = 0x0B;
constexpr uint8_t kIdC = 0x0C;

// A message of six bytes: the identifier 00 00 07 ucLow, then two data bytes.
std::vector<uint8_t> Id(uint8_t ucLow, uint8_t ucFifth = 0x11)
{
    // The default fifth byte 0x11 differs from the 0x55 that Start() puts into five-byte patterns,
    // so a test must pass 0x55 to match one of those.
    return std::vector<uint8_t>{0x00, 0x00, 0x07, ucLow, ucFifth, 0x22};
}

// Each test gets one filter table on its own fake device. Start() fills the table, Wanted() asks
// it for a decision, and the shared script shows which stop requests reached the device.
class Rp1210FilterMsg : public rp1210test::CFakeDeviceTest {
protected:
    // Starts a filter on the identifier (4 bytes, or 5 with an address byte).
    uint32_t Start(uint32_t ulKind, uint8_t ucId, uint32_t ulTxFlags = 0, uint32_t ulPatternSize = 4,
                   uint8_t ucFlowControlID = 0)
    {
        // The resize cuts the address byte 0x55 off again for the default size of 4. Sizes below 4
        // are not allowed, because byte 3 of the flow-control copy is written below.
        std::vector<uint8_t> vecPattern = {0x00, 0x00, 0x07, ucId, 0x55};
        vecPattern.resize(ulPatternSize);
        CMsg mask(CAN, std::vector<uint8_t>(ulPatternSize, 0xFF), ulTxFlags);
        CMsg pattern(CAN, vecPattern, ulTxFlags);
        std::vector<uint8_t> vecFlowControl = vecPattern;
        vecFlowControl[3] = static_cast<uint8_t>(ucId + 0x40);
        CMsg flowControl(CAN, vecFlowControl, ulTxFlags);
        uint32_t ulFilterID = 0;
        // Only a flow-control filter gets the third message; the other kinds are started with a
        // null pointer there.
        EXPECT_STATUS(STATUS_NOERROR, m_table.StartFilter(ulKind, mask.Get(), pattern.Get(),
                                                          ulKind == FLOW_CONTROL_FILTER ? flowControl.Get() : nullptr,
                                                          &ulFilterID, ucFlowControlID));
        // The fake numbers its filters from 1 for each device, and the tests look for this same
        // number in the recorded "stopfilter" calls.
        return ulFilterID;
    }
    // Asks for the decision on an identifier. A nonzero ucFlowControl puts the question to the
    // flow-control filters, zero to the pass and exclusive ones; ulRxStatus can mark the message
    // as 29-bit.
    bool Wanted(uint32_t ulProtocolID, uint8_t ucId, uint8_t ucFlowControl = 0, uint32_t ulRxStatus = 0)
    {
        CMsg msg(ulProtocolID, Id(ucId), 0, ulRxStatus);
        return m_table.IsMsgRequired(msg.Get(), SFILTER_SELECTOR{1, 1, ucFlowControl});
    }

    // Must stay declared before m_table, which holds its address: members are built in this order
    // and destroyed in reverse. It is constructed before SetUp() runs, so the script's reset wipes
    // its creation from the count.
    CFakeDevice m_device;
    CFilterMsg m_table{&m_device, 1, nullptr};
};

struct SFilterSpec {
    uint32_t ulKind;
    uint8_t ucId;
};
// One row of the decision table: the filters to start, the selector to ask with, and the answer
// due for each identifier.
struct SDecisionCase {
    const char* pszName;
    std::vector<SFilterSpec> vecFilters;
    uint8_t ucFlowControlSelector;
    std::vector<std::pair<uint8_t, bool>> vecExpected;  // identifier, wanted
};

}  // namespace

// An empty table refuses everything; letting unmatched messages through takes an exclusive filter,
// as the decision table below shows.
TEST_F(Rp1210FilterMsg, NoFilterWantsNothing)
{
    EXPECT_FALSE(Wanted(CAN, kIdA));
}

// Runs without the fixture, so the script is not reset here. That does no harm: the fake's filter
// start does not consult the script, and no recorded call is checked.
TEST(Rp1210FilterDecision, KindsDecideAsTheTableSays)
{
    // One exclusive filter turns the default around: with pass A alone, B is refused, but with
    // exclusive C added, B matches nothing and is wanted, while C is refused. The last three rows
    // show that the selector separates flow-control filters from pass filters in both directions.
    const SDecisionCase aCases[] = {
        {"exclusive A", {{EXCLUSIVE_FILTER, kIdA}}, 0, {{kIdA, false}, {kIdB, true}}},
        {"pass A", {{PASS_FILTER, kIdA}}, 0, {{kIdA, true}, {kIdB, false}}},
        {"pass A, exclusive C",
         {{PASS_FILTER, kIdA}, {EXCLUSIVE_FILTER, kIdC}},
         0,
         {{kIdA, true}, {kIdB, true}, {kIdC, false}}},
        {"block A is inert", {{BLOCK_FILTER, kIdA}}, 0, {{kIdA, false}, {kIdB, false}}},
        {"block A beside pass A", {{PASS_FILTER, kIdA}, {BLOCK_FILTER, kIdA}}, 0, {{kIdA, true}}},
        {"flow control A, selector set", {{FLOW_CONTROL_FILTER, kIdA}}, 1, {{kIdA, true}, {kIdB, false}}},
        {"flow control A, selector clear", {{FLOW_CONTROL_FILTER, kIdA}}, 0, {{kIdA, false}}},
        {"pass A, selector set", {{PASS_FILTER, kIdA}}, 1, {{kIdA, false}}},
    };
    for (const SDecisionCase& c : aCases) {
        // A new device and table for each row keep the filters of one row from deciding the next.
        CFakeDevice device;
        CFilterMsg table(&device, 1, nullptr);
        for (const SFilterSpec& spec : c.vecFilters) {
            std::vector<uint8_t> vecPattern = {0x00, 0x00, 0x07, spec.ucId};
            CMsg mask(CAN, {0xFF, 0xFF, 0xFF, 0xFF});
            CMsg pattern(CAN, vecPattern);
            vecPattern[3] = static_cast<uint8_t>(spec.ucId + 0x40);
            CMsg flowControl(CAN, vecPattern);
            uint32_t ulID = 0;
            ASSERT_STATUS(STATUS_NOERROR,
                          table.StartFilter(spec.ulKind, mask.Get(), pattern.Get(),
                                            spec.ulKind == FLOW_CONTROL_FILTER ? flowControl.Get() : nullptr, &ulID))
                << c.pszName;
        }
        for (const auto& expected : c.vecExpected) {
            CMsg msg(CAN, Id(expected.first));
            EXPECT_EQ(table.IsMsgRequired(msg.Get(), SFILTER_SELECTOR{1, 1, c.ucFlowControlSelector}), expected.second)
                << c.pszName << ", identifier 0x" << std::hex << int(expected.first);
        }
    }
}

TEST_F(Rp1210FilterMsg, IdentifierWidthIsComparedOnlyForTheListedProtocols)
{
    Start(PASS_FILTER, kIdA);  // an 11-bit pattern
    // Several rows are close neighbours on either side of the list, such as 0x9003 and 0x9004 or
    // 0x9283 and 0x9284, so a range drawn too wide shows up.
    const struct {
        uint32_t ulProtocolID;
        bool bWidthCompared;
    } aCases[] = {
        {5, true},       {6, true},       {0x8004, true},  {0x9003, true},  {0x9283, true},
        {0x9700, true},  {0x9803, true},  {0x8012, true},  {0x9903, true},  {0x8011, false},
        {0x9880, false}, {0x9004, false}, {0x9284, false}, {0x800D, false}, {0x9781, false},
    };
    for (const auto& c : aCases) {
        // The identifier bytes agree with the pattern, so only the width can refuse the message:
        // 0x8004 refuses the 29-bit one, 0x8011 takes it.
        EXPECT_EQ(Wanted(c.ulProtocolID, kIdA, 0, CAN_29BIT_ID), !c.bWidthCompared)
            << "a 29-bit message of protocol 0x" << std::hex << c.ulProtocolID;
        EXPECT_TRUE(Wanted(c.ulProtocolID, kIdA)) << "an 11-bit message of protocol 0x" << std::hex << c.ulProtocolID;
    }
}

TEST_F(Rp1210FilterMsg, CanMessageMatchedByFiveBytePatternGetsTheAddressFlag)
{
    Start(PASS_FILTER, kIdA, 0, 5);
    Start(PASS_FILTER, kIdB, 0, 4);
    // Identifier A has the five-byte pattern and B the four-byte one. The flag needs both the
    // longer pattern and a CAN protocol, so A on ISO15765 matches but stays unflagged.
    const struct {
        uint32_t ulProtocolID;
        uint8_t ucId;
        bool bFlag;
    } aCases[] = {
        {CAN, kIdA, true}, {0x8004, kIdA, true}, {0x9002, kIdA, true}, {CAN, kIdB, false}, {ISO15765, kIdA, false},
    };
    for (const auto& c : aCases) {
        std::vector<uint8_t> vecData = Id(c.ucId, 0x55);
        CMsg msg(c.ulProtocolID, vecData);
        // The decision call itself sets the flag in the message's receive status, so it has to
        // run, and match, before the status is read.
        ASSERT_TRUE(m_table.IsMsgRequired(msg.Get(), SFILTER_SELECTOR{1, 1, 0}));
        EXPECT_EQ((msg.Get()->ulRxStatus & FILTER_EXT_ADDR_RX_STATUS) != 0, c.bFlag)
            << "protocol 0x" << std::hex << c.ulProtocolID << ", identifier " << int(c.ucId);
    }
}

TEST_F(Rp1210FilterMsg, StopFilterOfHeldUnknownAndFlowControlIdFilters)
{
    const uint32_t ulHeld = Start(PASS_FILTER, kIdA);
    // The last argument gives the filter a flow-control id, which protects it from a plain stop.
    const uint32_t ulKept = Start(PASS_FILTER, kIdB, 0, 4, 1);

    EXPECT_STATUS(STATUS_NOERROR, m_table.StopFilter(ulHeld, false));
    EXPECT_NE(CFakeDevice::Script().IndexOf("stopfilter " + std::to_string(ulHeld)), -1);
    EXPECT_FALSE(Wanted(CAN, kIdA)) << "the held filter is gone";

    EXPECT_STATUS(STATUS_NOERROR, m_table.StopFilter(99, false)) << "an id that no slot holds";
    EXPECT_NE(CFakeDevice::Script().IndexOf("stopfilter 99"), -1) << "the device is still asked to stop it";

    // The plain stop reports success although it leaves the filter in place, so the status alone
    // does not tell whether anything was stopped.
    EXPECT_STATUS(STATUS_NOERROR, m_table.StopFilter(ulKept, false));
    EXPECT_EQ(CFakeDevice::Script().IndexOf("stopfilter " + std::to_string(ulKept)), -1);
    EXPECT_TRUE(Wanted(CAN, kIdB)) << "a flow-control-id filter stays without the flag";

    // With the flag set, the same filter is stopped on the device and dropped from the table.
    EXPECT_STATUS(STATUS_NOERROR, m_table.StopFilter(ulKept, true));
    EXPECT_NE(CFakeDevice::Script().IndexOf("stopfilter " + std::to_string(ulKept)), -1);
    EXPECT_FALSE(Wanted(CAN, kIdB));
}

TEST_F(Rp1210FilterMsg, StopFlowControlFiltersLeavesTheOtherKinds)
{
    const uint32_t ulPass = Start(PASS_FILTER, kIdA);
    const uint32_t ulFlowControl = Start(FLOW_CONTROL_FILTER, kIdB);
    // The stop has to reach both sides: the device gets a request for the flow-control filter
    // only, and the table forgets that filter while keeping the pass filter.
    EXPECT_STATUS(STATUS_NOERROR, m_table.StopFlowControlFilters());
    EXPECT_NE(CFakeDevice::Script().IndexOf("stopfilter " + std::to_string(ulFlowControl)), -1);
    EXPECT_EQ(CFakeDevice::Script().IndexOf("stopfilter " + std::to_string(ulPass)), -1);
    EXPECT_FALSE(m_table.IsFlowControlFilterSet());
    EXPECT_TRUE(m_table.IsPassFilterSet());
}

TEST_F(Rp1210FilterMsg, ReceivedFlowControlIdMatchesTheFilterFlowControlMessage)
{
    Start(FLOW_CONTROL_FILTER, kIdA);                         // flow control id 00 00 07 4A
    // Here the address byte 0x55 belongs to the flow-control id, so a received message needs five
    // agreeing bytes. For the filter above four are enough, and the 0x30 behind them is not
    // compared.
    Start(FLOW_CONTROL_FILTER, kIdB, ISO15765_ADDR_TYPE, 5);  // 00 00 07 4B 55
    const struct {
        const char* pszName;
        std::vector<uint8_t> vecData;
        uint32_t ulRxStatus;
        bool bMatch;
    } aCases[] = {
        {"flow control id", {0x00, 0x00, 0x07, 0x4A, 0x30}, 0, true},
        {"pattern id is not it", {0x00, 0x00, 0x07, 0x0A, 0x30}, 0, false},
        {"29-bit message", {0x00, 0x00, 0x07, 0x4A, 0x30}, CAN_29BIT_ID, false},
        {"too short", {0x00, 0x00, 0x07}, 0, false},
        {"extended address byte agrees", {0x00, 0x00, 0x07, 0x4B, 0x55}, 0, true},
        {"extended address byte differs", {0x00, 0x00, 0x07, 0x4B, 0x56}, 0, false},
        {"extended id without its address byte", {0x00, 0x00, 0x07, 0x4B}, 0, false},
    };
    for (const auto& c : aCases) {
        CMsg msg(ISO15765, c.vecData, 0, c.ulRxStatus);
        EXPECT_EQ(m_table.DoesFlowControlFilterMatchRxFCID(msg.Get()), c.bMatch) << c.pszName;
    }
}

TEST_F(Rp1210FilterMsg, SixtySixthFilterAndUnknownKindsAreRefused)
{
    // Fills every slot; Start() checks that each of these filters is still accepted, so the next
    // one is the first to be refused.
    for (uint32_t i = 0; i < FILTER_MAX_SLOTS; ++i) {
        Start(PASS_FILTER, static_cast<uint8_t>(i));
    }
    CMsg mask(CAN, {0xFF, 0xFF, 0xFF, 0xFF});
    CMsg pattern(CAN, {0x00, 0x00, 0x07, kIdA});
    uint32_t ulID = 0;
    EXPECT_STATUS(ERR_EXCEEDED_LIMIT, m_table.StartFilter(PASS_FILTER, mask.Get(), pattern.Get(), nullptr, &ulID));
    CFakeDevice device;
    // An empty table makes sure the refusal of kind 5, the first past the known kinds 1 to 4,
    // comes from the kind and not from a lack of slots. The exclusive filter then shows that the
    // table still accepts a known kind afterwards.
    CFilterMsg empty(&device, 1, nullptr);
    EXPECT_STATUS(ERR_FILTER_TYPE_NOT_SUPPORTED, empty.StartFilter(5, mask.Get(), pattern.Get(), nullptr, &ulID));
    EXPECT_STATUS(STATUS_NOERROR, empty.StartFilter(EXCLUSIVE_FILTER, mask.Get(), pattern.Get(), nullptr, &ulID));
    EXPECT_TRUE(empty.IsExclusiveFilterSet());
}
