// The physical ISO 15765 channel on single-wire CAN against the recording
// fake device: ids and rates, its parameters, the speed switches and their
// indications, the requests for programming mode that switch the bus by
// themselves, the speed-change worker's life beside the channel's, the
// filter rules of the mixed-format setting and the data-log texts.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "SWChannelTest.h"
#include "common/DataLogFile.h"
#include "j2534/Globals.h"
#include "j2534/LastError.h"
#include "platform/Thread.h"
#include "platform/Time.h"
#include "protocols/SWCAN.h"
#include "protocols/SWISO15765.h"
#include "support/FakeDevice.h"
#include "support/LogTestSupport.h"
#include "support/StatusNames.h"

namespace {

using swtest::LastErrorText;
using SMsg = kvxtest::STestMsg;
using swtest::kDeviceTime;

// A message or frame of an 11-bit id: the identifier bytes, then the rest.
SMsg Msg(uint32_t ulProtocolID, uint32_t ulId, std::vector<uint8_t> vecRest = {}, uint32_t ulRxStatus = 0)
{
    // The identifier goes in high byte first behind two zero bytes, so 0x241 becomes 00 00 02 41.
    // The two casts keep its low 16 bits, which is enough for an 11-bit id.
    std::vector<uint8_t> vec{0, 0, static_cast<uint8_t>(ulId >> 8), static_cast<uint8_t>(ulId)};
    vec.insert(vec.end(), vecRest.begin(), vecRest.end());
    // The last argument takes over just the ISO15765_ADDR_TYPE bit of the receive status. A speed
    // indication bit or CAN_29BIT_ID in the status therefore does not leak into it.
    return SMsg(vec, ulRxStatus, ulProtocolID, ulRxStatus & ISO15765_ADDR_TYPE);
}

// The requests with the extended address 0xFE on 0x101.
SMsg ProgrammingRequest(std::vector<uint8_t> vecPayload)
{
    // The address byte goes in front of the payload: {0xA5, 0x02} ends up as 00 00 01 01 FE A5 02,
    // the same bytes as the "extended A5 02" row of the recogniser's table.
    vecPayload.insert(vecPayload.begin(), 0xFE);
    return Msg(SWISO15765_CH1, 0x101, vecPayload, ISO15765_ADDR_TYPE);
}

// Adds to the shared fixture a connect that can be repeated within one test, and helpers that
// watch the speed switches arriving at the device. The device outlives the channels made on it, so
// its recorded calls pile up across connects until a test clears them.
class SWISO15765Test : public swtest::CSWChannelTest<CSWISO15765> {
protected:
    uint32_t Connect(uint32_t ulProtocolID = SWISO15765_CH1, uint32_t ulBaudRate = SWCAN_NS_RATE)
    {
        // A fresh channel for each connect puts the parameters back to their defaults, which the
        // table tests rely on. The new channel is built first; the assignment then frees the old
        // one through SChannelFree, so its workers are stopped before the new one connects.
        m_pChannel = NewChannel();
        RESOURCE_STRUCT stResource = {1, 1, m_aulPins};
        return m_pChannel->vConnect(ulProtocolID, 0, ulBaudRate, stResource, nullptr, nullptr, nullptr);
    }
    uint32_t SetConfig(uint32_t ulParameter, uint32_t ulValue)
    {
        // The two-argument overload hides the base's SetConfig, so the base has to be named here
        // to reach the one that takes a list.
        return CSWChannelTest::SetConfig({{ulParameter, ulValue}});
    }
    uint32_t Ioctl(uint32_t ulIoctlID) { return m_pChannel->vIoctl(ulIoctlID, nullptr, nullptr); }
    // The speed switches the device was asked for, once nCount are in (or
    // after a generous while).
    std::vector<uint32_t> WaitForSwitches(size_t nCount)
    {
        // Up to 500 polls of 10 ms, about five seconds. Running out of time is no failure here:
        // the list then comes back shorter than nCount and the caller has to compare it.
        for (int i = 0; i < 500 && Switches().size() < nCount; ++i) {
            plat::SleepMs(10);
        }
        return Switches();
    }
    std::vector<uint32_t> Switches() const
    {
        // The range is inclusive and takes the high-speed id as its lower end. Switches that the
        // device answered with an error are in the list too, since it holds what was asked, not
        // what succeeded.
        return m_device.IoctlsOf(SWISO15765_IOCTL_SW_CAN_HS, SWISO15765_IOCTL_SW_CAN_NS);
    }
    // Until the worker has nothing left to run.
    void StopWorker() { m_pChannel->vStopWorkers(); }

    // A member rather than a local of Connect, so the pin list that the resource structure points
    // to stays valid as long as the fixture.
    uint32_t m_aulPins[1] = {1};
};

// ---- Connect and parameters ----------------------------------------------------------

TEST_F(SWISO15765Test, ConnectTakesTheSingleWireRatesAndStartsAtItsDefaults)
{
    struct SCase {
        uint32_t ulProtocolID;
        uint32_t ulBaudRate;
        uint32_t ulResult;
    };
    // Both spellings of the normal rate, 33330 and 33333, and the high rate 83333 are taken. Rates
    // of ordinary CAN such as 125000 and 500000 are refused, also for the pin-switched code.
    const SCase aCases[] = {
        {SWISO15765_CH1, 33330, STATUS_NOERROR},        {SWISO15765_CH1, 83333, STATUS_NOERROR},
        {SWISO15765_CH12, 33333, STATUS_NOERROR},       {SWISO15765_PS, 33333, STATUS_NOERROR},
        {SWISO15765_CH1, 500000, ERR_INVALID_BAUDRATE}, {SWISO15765_PS, 125000, ERR_INVALID_BAUDRATE},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(::testing::Message() << "0x" << std::hex << c.ulProtocolID << " at " << std::dec << c.ulBaudRate);
        // Without this the successful connects of earlier rows would still be counted, and the
        // check that a refused rate makes no connect call would fail.
        m_device.ClearCalls();
        ASSERT_STATUS(c.ulResult, Connect(c.ulProtocolID, c.ulBaudRate));
        // A bad rate has to be refused before the adapter is asked. The rest of the loop reads
        // parameters, which needs a connected channel.
        if (c.ulResult != STATUS_NOERROR) {
            EXPECT_EQ(m_device.CountOf("vConnectProtocol"), 0u);
            continue;
        }
        if (c.ulProtocolID == SWISO15765_PS) {
            // SW_ISO15765_PS waits for its pin.
            EXPECT_STATUS(ERR_PIN_INVALID, GetConfig(ISO15765_PARAM_DATA_RATE));
            // The refusal comes from the channel itself: the check on the next line shows that no
            // switch got through to the device.
            EXPECT_STATUS(ERR_PIN_INVALID, Ioctl(SWISO15765_IOCTL_SW_CAN_HS));
            EXPECT_TRUE(Switches().empty());
            // The value holds one pin in its high byte and one in its low byte: 0x0109 asks for
            // pins 1 and 9, 0x0100 for pin 1 with no second pin. The refused value must leave the
            // channel waiting, hence the same GET_CONFIG check again after it.
            EXPECT_NE(m_pChannel->CheckJ1962Pins(0x0109), static_cast<uint32_t>(STATUS_NOERROR)) << "pin 1 alone";
            EXPECT_STATUS(ERR_PIN_INVALID, GetConfig(ISO15765_PARAM_DATA_RATE));
            // Delivered between the refused and the accepted pin value. If the channel queued it
            // while waiting, the read after the pin is set would return it.
            Deliver(SMsg({}, SWCAN_CAN_HS_RX, SWISO15765_PS));
            ASSERT_STATUS(STATUS_NOERROR, m_pChannel->CheckJ1962Pins(0x0100));
            EXPECT_TRUE(ReadAll().empty()) << "what came before the pin was dropped";
        }
        // The pin-switched row gets here only after its pin was accepted, so from here on it has
        // to answer like the others.
        EXPECT_EQ(GetConfig(ISO15765_PARAM_DATA_RATE), c.ulBaudRate);
        // The high-speed rate does not follow the connect rate: it is 83333 for the rows connected
        // at 33330 or 33333 as well.
        EXPECT_EQ(GetConfig(SWISO15765_PARAM_HS_DATA_RATE), 83333u);
        EXPECT_EQ(GetConfig(SWISO15765_PARAM_SPEEDCHANGE_ENABLE), 0u);
        EXPECT_EQ(GetConfig(SWISO15765_PARAM_RES_SWITCH), 0u);
        EXPECT_EQ(GetConfig(ISO15765_PARAM_CAN_MIXED_FORMAT), 0u);
        EXPECT_EQ(GetConfig(ISO15765_PARAM_BS_TX), 0xFFFFu);
        EXPECT_EQ(GetConfig(ISO15765_PARAM_BIT_SAMPLE_POINT), 80u) << "a defined value, never set";
        EXPECT_EQ(GetConfig(ISO15765_PARAM_SYNC_JUMP_WIDTH), 15u) << "a defined value, never set";
    }
}

TEST_F(SWISO15765Test, ParametersCheckTheirValuesAndOnlyTheAdaptersOnesAreSent)
{
    // One connection serves the whole table, so the rows build on each other. The first sets
    // 33330, and the two refused rates after it must still read back 33330.
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    struct SCase {
        uint32_t ulParameter;
        uint32_t ulValue;
        uint32_t ulResult;
        // True when the value has to arrive at the adapter as a SET_CONFIG. The others are either
        // refused or kept by the channel alone, such as SPEEDCHANGE_ENABLE.
        bool bSent;
        uint32_t ulReadBack;  // what GET_CONFIG answers afterwards
    };
    // Two kinds of refusal are told apart: 500000 as a data rate gives ERR_NOT_SUPPORTED, 4 gives
    // ERR_INVALID_IOCTL_VALUE. RES_SWITCH 2 is accepted and still reads back 0. In the last row
    // the read-back is itself an error code, because GetConfig returns the status when it is not
    // 0.
    const SCase aCases[] = {
        {ISO15765_PARAM_DATA_RATE, 33330, STATUS_NOERROR, true, 33330},
        {ISO15765_PARAM_DATA_RATE, 500000, ERR_NOT_SUPPORTED, false, 33330},
        {ISO15765_PARAM_DATA_RATE, 4, ERR_INVALID_IOCTL_VALUE, false, 33330},
        {SWISO15765_PARAM_HS_DATA_RATE, 33333, STATUS_NOERROR, true, 33333},
        {SWISO15765_PARAM_HS_DATA_RATE, 33330, ERR_NOT_SUPPORTED, false, 33333},
        {SWISO15765_PARAM_SPEEDCHANGE_ENABLE, 1, STATUS_NOERROR, false, 1},
        {SWISO15765_PARAM_SPEEDCHANGE_ENABLE, 2, ERR_INVALID_IOCTL_VALUE, false, 1},
        {SWISO15765_PARAM_RES_SWITCH, 2, STATUS_NOERROR, false, 0},
        {SWISO15765_PARAM_RES_SWITCH, 3, ERR_INVALID_IOCTL_VALUE, false, 0},
        {ISO15765_PARAM_CAN_MIXED_FORMAT, 2, STATUS_NOERROR, true, 2},
        {ISO15765_PARAM_CAN_MIXED_FORMAT, 3, ERR_NOT_SUPPORTED, false, 2},
        {ISO15765_PARAM_WFT_MAX, 3, STATUS_NOERROR, true, 3},
        {ISO15765_PARAM_LOOPBACK, 1, STATUS_NOERROR, true, 1},
        {ISO15765_PARAM_805E, 1, ERR_NOT_SUPPORTED, false, ERR_NOT_SUPPORTED},
    };
    // A running total, as the device's list keeps growing over the rows. It goes to 1 with the
    // first row, stays there for the two refused rates and ends at 5. This holds because the
    // connect itself sends no configuration.
    size_t nSent = 0;
    for (const auto& c : aCases) {
        SCOPED_TRACE(::testing::Message() << "0x" << std::hex << c.ulParameter << " = " << std::dec << c.ulValue);
        EXPECT_STATUS(c.ulResult, SetConfig(c.ulParameter, c.ulValue));
        nSent += c.bSent ? 1 : 0;
        // Comparing totals catches a value that was not passed on as well as a refused or
        // channel-only value that was.
        EXPECT_EQ(m_device.SetConfigs().size(), nSent);
        EXPECT_EQ(GetConfig(c.ulParameter), c.ulReadBack);
    }
    // A list without entries is an error, not a request with nothing to do, and it leaves its own
    // error text.
    SCONFIG_LIST stEmpty = {0, nullptr};
    EXPECT_STATUS(ERR_FAILED, m_pChannel->vIoctl(SET_CONFIG, &stEmpty, nullptr));
    EXPECT_EQ(LastErrorText(), "SWISO15765 : Invalid NumOfParams value");
    EXPECT_STATUS(ERR_NOT_SUPPORTED, Ioctl(PROTOCOLBASE_IOCTL_START_REPEAT));
}

// ---- Speed switches --------------------------------------------------------------------

TEST_F(SWISO15765Test, EachChangeOfSpeedQueuesOneIndicationWithTheDeviceTime)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    struct SStep {
        uint32_t ulIoctlID;
        uint32_t ulDeviceResult;
        uint32_t ulIndication;  // 0: none
    };
    // The speed state carries over from step to step. The failed switch must leave it at normal
    // speed, so that the third step is a real change and is indicated. The fourth asks for the
    // speed already reached and succeeds silently.
    const SStep aSteps[] = {
        {SWISO15765_IOCTL_SW_CAN_NS, STATUS_NOERROR, 0},  // at normal speed already
        {SWISO15765_IOCTL_SW_CAN_HS, ERR_FAILED, 0},      // the adapter did not switch
        {SWISO15765_IOCTL_SW_CAN_HS, STATUS_NOERROR, SWCAN_CAN_HS_RX},
        {SWISO15765_IOCTL_SW_CAN_HS, STATUS_NOERROR, 0},
        {SWISO15765_IOCTL_SW_CAN_NS, STATUS_NOERROR, SWCAN_CAN_NS_RX},
    };
    size_t nStep = 0;
    for (const auto& step : aSteps) {
        SCOPED_TRACE(::testing::Message() << "step " << nStep++);
        m_device.SetResult("vIoctl", step.ulDeviceResult);
        EXPECT_STATUS(step.ulDeviceResult, Ioctl(step.ulIoctlID));
        // The result applies to vIoctl as a whole, so it is put back at once and the failure stays
        // limited to the switch under test.
        m_device.SetResult("vIoctl", STATUS_NOERROR);
        // Reading after each step empties the queue, which ties an indication to the step that
        // caused it.
        const auto vecRead = ReadAll();
        if (step.ulIndication == 0) {
            EXPECT_TRUE(vecRead.empty());
            continue;
        }
        ASSERT_EQ(vecRead.size(), 1u);
        EXPECT_EQ(vecRead[0].stMsg.ulRxStatus, step.ulIndication);
        EXPECT_EQ(vecRead[0].stMsg.ulProtocolID, SWISO15765_CH1);
        EXPECT_EQ(vecRead[0].stMsg.ulDataSize, 0u);
        // The fake device writes kDeviceTime only when it is asked for SWCAN_IOCTL_DEVICE_TIME, so
        // this value proves that the channel fetched the time from the adapter.
        EXPECT_EQ(vecRead[0].stMsg.ulTimeStamp, kDeviceTime);
    }
    // The count includes the failed switch and the two that changed nothing. The channel decides
    // about the indication, not about whether the adapter is asked.
    EXPECT_EQ(Switches().size(), 5u) << "each switch goes to the adapter";
}

TEST_F(SWISO15765Test, AdaptersSpeedIndicationsAreQueuedUnfilteredAndUnlogged)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    // These records carry no identifier bytes at all, so a filter would have nothing to compare.
    for (uint32_t ulBit : {SWCAN_CAN_HS_RX, SWCAN_CAN_NS_RX}) {
        Deliver(SMsg({}, ulBit, SWISO15765_CH1));
    }
    const auto vecRead = ReadAll();
    ASSERT_EQ(vecRead.size(), 2u) << "no filter is needed";
    EXPECT_EQ(vecRead[0].stMsg.ulRxStatus, SWCAN_CAN_HS_RX);
    EXPECT_EQ(vecRead[1].stMsg.ulRxStatus, SWCAN_CAN_NS_RX);
    EXPECT_TRUE(DataLogLines().empty());
}

// ---- Requests for programming mode --------------------------------------------------

TEST(SWSpeedRequest, RecognisesTheRequestsOnTheirAddressesAndLengthsOnly)
{
    using E = ESWSpeedRequest;
    const uint32_t kExt = ISO15765_ADDR_TYPE;
    // bISO15765 selects how the data is read. In an ISO 15765 message the request follows the
    // address directly; in a raw frame a length byte stands in between.
    struct SCase {
        const char* pszName;
        std::vector<uint8_t> vecData;
        uint32_t ulRxStatus;
        bool bISO15765;
        E eRequest;
    };
    // The extended form needs id 0x101, address 0xFE and the exact length. The normal form takes
    // ids 0x241 to 0x25F, with 0x240 and 0x260 as the first misses on either side. In a raw frame
    // the length byte decides: 01 20 with padding behind it matches, 03 A5 03 00 does not, and 02
    // A5 fails because a byte is missing.
    const SCase aCases[] = {
        {"extended A5 02", {0, 0, 1, 1, 0xFE, 0xA5, 0x02}, kExt, true, E::ProgrammingMode},
        {"extended A5 03", {0, 0, 1, 1, 0xFE, 0xA5, 0x03}, kExt, true, E::HighSpeed},
        {"extended 20", {0, 0, 1, 1, 0xFE, 0x20}, kExt, true, E::NormalSpeed},
        {"extended A5 02 and more", {0, 0, 1, 1, 0xFE, 0xA5, 0x02, 0}, kExt, true, E::None},
        {"extended other address", {0, 0, 1, 1, 0xFD, 0xA5, 0x02}, kExt, true, E::None},
        {"extended other id", {0, 0, 1, 2, 0xFE, 0xA5, 0x02}, kExt, true, E::None},
        {"29-bit", {0, 0, 1, 1, 0xFE, 0xA5, 0x02}, kExt | CAN_29BIT_ID, true, E::None},
        {"normal 241 A5 02", {0, 0, 2, 0x41, 0xA5, 0x02}, 0, true, E::ProgrammingMode},
        {"normal 25F A5 03", {0, 0, 2, 0x5F, 0xA5, 0x03}, 0, true, E::HighSpeed},
        {"normal 250 20", {0, 0, 2, 0x50, 0x20}, 0, true, E::NormalSpeed},
        {"normal 240", {0, 0, 2, 0x40, 0xA5, 0x02}, 0, true, E::None},
        {"normal 260", {0, 0, 2, 0x60, 0x20}, 0, true, E::None},
        {"normal 101", {0, 0, 1, 1, 0xA5, 0x02}, 0, true, E::None},
        {"raw functional A5 02", {0, 0, 1, 1, 0xFE, 2, 0xA5, 0x02}, 0, false, E::ProgrammingMode},
        {"raw functional padded 20", {0, 0, 1, 1, 0xFE, 1, 0x20, 0, 0, 0, 0, 0}, 0, false, E::NormalSpeed},
        {"raw functional wrong length", {0, 0, 1, 1, 0xFE, 3, 0xA5, 0x03, 0}, 0, false, E::None},
        {"raw functional cut short", {0, 0, 1, 1, 0xFE, 2, 0xA5}, 0, false, E::None},
        {"raw physical A5 03", {0, 0, 2, 0x41, 2, 0xA5, 0x03, 0}, 0, false, E::HighSpeed},
        {"raw physical 20", {0, 0, 2, 0x41, 1, 0x20}, 0, false, E::NormalSpeed},
        {"raw identifier only", {0, 0, 2, 0x41}, 0, false, E::None},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        const SMsg msg(c.vecData, c.ulRxStatus, c.bISO15765 ? uint32_t{SWISO15765_CH1} : uint32_t{SWCAN_CH1});
        EXPECT_EQ(FindSWSpeedRequest(msg.stMsg, c.bISO15765), c.eRequest);
    }
}

TEST_F(SWISO15765Test, ProgrammingRequestsSwitchTheBusOnlyWhenEnabledAndInOrder)
{
    struct SCase {
        const char* pszName;
        bool bEnabled;
        std::vector<std::vector<uint8_t>> vecRequests;
        std::vector<uint32_t> vecSwitches;
    };
    // A5 02 prepares the change and A5 03 carries it out, so A5 03 without the former does
    // nothing. The 0x20 request goes to the adapter even though the bus is at normal speed
    // already.
    const SCase aCases[] = {
        {"A5 02 then A5 03", true, {{0xA5, 0x02}, {0xA5, 0x03}}, {SWISO15765_IOCTL_SW_CAN_HS}},
        {"A5 03 alone", true, {{0xA5, 0x03}}, {}},
        {"disabled", false, {{0xA5, 0x02}, {0xA5, 0x03}, {0x20}}, {}},
        {"back to normal", true, {{0x20}}, {SWISO15765_IOCTL_SW_CAN_NS}},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        // The new channel matters here: an A5 02 remembered from the first row would turn the lone
        // A5 03 of the second into a switch.
        ASSERT_STATUS(STATUS_NOERROR, Connect());
        // Cleared after the connect, because by then the former channel and its worker are gone
        // and can add no late call to the record.
        m_device.ClearCalls();
        ASSERT_STATUS(STATUS_NOERROR, SetConfig(SWISO15765_PARAM_SPEEDCHANGE_ENABLE, c.bEnabled ? 1 : 0));
        for (const auto& vecRequest : c.vecRequests) {
            Deliver(ProgrammingRequest(vecRequest));
        }
        // The switch is made by the worker, not inside the callback, so the test has to wait for
        // it before it stops the worker.
        if (!c.vecSwitches.empty()) {
            EXPECT_EQ(WaitForSwitches(c.vecSwitches.size()), c.vecSwitches);
        }
        StopWorker();
        // Checked once more with the worker stopped, which rules out a surplus switch that would
        // have come in after the first look. For the rows that expect none this is the actual
        // check.
        EXPECT_EQ(Switches(), c.vecSwitches);
    }
}

TEST_F(SWISO15765Test, AutomaticSwitchToHighSpeedIndicatesItOnce)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(SWISO15765_PARAM_SPEEDCHANGE_ENABLE, 1));
    Deliver(ProgrammingRequest({0xA5, 0x02}));
    Deliver(ProgrammingRequest({0xA5, 0x03}));
    ASSERT_EQ(WaitForSwitches(1).size(), 1u);
    // The device records the switch when it is asked, while the indication follows only after it
    // has answered. Stopping the worker closes that gap before the queue is read.
    StopWorker();
    size_t nIndications = 0;
    for (const SMsg& msg : ReadAll()) {
        // The two requests may be in the queue as well, so records without a speed bit are passed
        // over.
        if ((msg.stMsg.ulRxStatus & (SWCAN_CAN_HS_RX | SWCAN_CAN_NS_RX)) != 0) {
            EXPECT_EQ(msg.stMsg.ulRxStatus, SWCAN_CAN_HS_RX);
            ++nIndications;
        }
    }
    EXPECT_EQ(nIndications, 1u);
}

TEST_F(SWISO15765Test, RawFramesAskForSwitchesOnlyWithMixedFormat)
{
    for (uint32_t ulMixed : {ISO15765_MIXED_OFF, ISO15765_MIXED_ALL}) {
        SCOPED_TRACE(ulMixed);
        ASSERT_STATUS(STATUS_NOERROR, Connect());
        m_device.ClearCalls();
        ASSERT_STATUS(STATUS_NOERROR, SetConfig(SWISO15765_PARAM_SPEEDCHANGE_ENABLE, 1));
        ASSERT_STATUS(STATUS_NOERROR, SetConfig(ISO15765_PARAM_CAN_MIXED_FORMAT, ulMixed));
        // A frame from 0x241 with length 1 and 0x20 asks for normal speed. It comes with the raw
        // CAN code, so with mixed format off the channel must not act on it.
        Deliver(Msg(SWCAN_CH1, 0x241, {1, 0x20, 0, 0, 0, 0, 0, 0}));
        if (ulMixed != ISO15765_MIXED_OFF) {
            WaitForSwitches(1);
        }
        StopWorker();
        // The stop before this line makes the zero meaningful: no worker is left that could still
        // switch.
        EXPECT_EQ(Switches().size(), ulMixed != ISO15765_MIXED_OFF ? 1u : 0u);
    }
}

// ---- The worker's life -----------------------------------------------------------------

// The switch is under way in the adapter when the channel goes: freeing it
// waits for the switch, and the worker never meets a channel under
// destruction (the thread sanitizer build sees it otherwise).
TEST_F(SWISO15765Test, FreeingTheChannelWaitsForASwitchUnderWay)
{
    // Both ways out are tried, since either vDisconnect or the freeing may be the call that meets
    // the busy worker.
    for (bool bDisconnectFirst : {false, true}) {
        SCOPED_TRACE(bDisconnectFirst ? "disconnected, then freed" : "freed while connected");
        ASSERT_STATUS(STATUS_NOERROR, Connect());
        m_device.ClearCalls();
        ASSERT_STATUS(STATUS_NOERROR, SetConfig(SWISO15765_PARAM_SPEEDCHANGE_ENABLE, 1));
        // The counter belongs to the thread class, not to this channel, so the test compares with
        // its value from before instead of with 0.
        const uint32_t ulAbandoned = plat::CThread::AbandonedCount();
        // Must come before the request, or the worker could be through the adapter call before it
        // is held.
        m_device.Block("vIoctl");
        Deliver(ProgrammingRequest({0x20}));
        // Makes sure the worker really is inside the adapter. The record was cleared and
        // SPEEDCHANGE_ENABLE stays in the channel, so the first vIoctl seen is the switch.
        ASSERT_TRUE(m_device.WaitForCalls("vIoctl", 1));
        // Another thread has to let the switch go, as this one is about to wait for it. The 20 ms
        // give the disconnect or the freeing time to begin while the call is still held.
        std::thread releaser([this] {
            plat::SleepMs(20);
            m_device.Unblock("vIoctl");
        });
        if (bDisconnectFirst) {
            EXPECT_STATUS(STATUS_NOERROR, m_pChannel->vDisconnect());
            // A late record after the disconnect must not start a second switch; the single entry
            // expected below would show it.
            Deliver(ProgrammingRequest({0x20}));
        }
        m_pChannel.reset();
        releaser.join();
        EXPECT_EQ(Switches(), std::vector<uint32_t>{SWISO15765_IOCTL_SW_CAN_NS});
        EXPECT_EQ(plat::CThread::AbandonedCount(), ulAbandoned);
    }
}

// Requests keep coming while the application switches: every change of
// speed gives exactly one indication, in the order of the changes.
TEST_F(SWISO15765Test, WorkerAndApplicationSwitchesIndicateEachChangeOnce)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(SWISO15765_PARAM_SPEEDCHANGE_ENABLE, 1));
    // In each round the application and the requests ask for opposite speeds close together, so
    // the worker and this thread compete for the same speed state.
    for (uint32_t i = 0; i < 40; ++i) {
        Deliver(ProgrammingRequest({0xA5, 0x02}));
        Deliver(ProgrammingRequest({0xA5, 0x03}));
        (void)Ioctl(SWISO15765_IOCTL_SW_CAN_NS);
        Deliver(ProgrammingRequest({0x20}));
        (void)Ioctl(SWISO15765_IOCTL_SW_CAN_HS);
    }
    // The application's own 80 switches (two in each of 40 rounds) are recorded by the time the
    // loop ends. The 81st can only be one of the worker's.
    WaitForSwitches(81);
    StopWorker();
    // The connection starts at normal speed, so the first indication has to be the one for high
    // speed.
    uint32_t ulLast = SWCAN_CAN_NS_RX;
    size_t nIndications = 0;
    for (const SMsg& msg : ReadAll()) {
        if ((msg.stMsg.ulRxStatus & (SWCAN_CAN_HS_RX | SWCAN_CAN_NS_RX)) == 0) {
            continue;
        }
        // With two speeds, correct indications must alternate. A doubled, lost or swapped one
        // shows up as two equal ones in a row.
        EXPECT_NE(msg.stMsg.ulRxStatus, ulLast) << "two indications of the same speed in a row";
        ulLast = msg.stMsg.ulRxStatus;
        ++nIndications;
    }
    // How many changes there are depends on how the two threads interleave, so no exact number can
    // be asked for.
    EXPECT_GT(nIndications, 0u);
}

// ---- Filters and data-log texts ----------------------------------------------------------

TEST_F(SWISO15765Test, PassAndBlockFiltersNeedMixedFormatAndTheSingleWireCanId)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    const SMsg raw = Msg(SWCAN_CH1, 0);
    const SMsg iso = Msg(SWISO15765_CH1, 0);
    const SMsg wrongRaw = Msg(SWCAN_PS, 0);
    uint32_t ulId = 0;
    // With mixed format at its default of off, even the right raw CAN id is refused, and the error
    // names the filter type rather than the message.
    EXPECT_STATUS(ERR_INVALID_FILTER_ID,
                  m_pChannel->vStartMsgFilter(PASS_FILTER, &raw.stMsg, &raw.stMsg, nullptr, &ulId));
    EXPECT_EQ(LastErrorText(), "SWISO15765 : Invalid FilterType value");
    // From here on the filter that was just refused is valid, and the protocol id of mask and
    // pattern decides.
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(ISO15765_PARAM_CAN_MIXED_FORMAT, ISO15765_MIXED_ON));
    struct SCase {
        const char* pszName;
        const SMsg* pMsg;
        uint32_t ulResult;
    };
    // The raw id has to belong to the channel's own connection: one connected as SWISO15765_CH1
    // takes SWCAN_CH1, but not SWCAN_PS, though both are single-wire CAN.
    const SCase aCases[] = {
        {"the single-wire CAN id", &raw, STATUS_NOERROR},
        {"the ISO 15765 id", &iso, ERR_MSG_PROTOCOL_ID},
        {"another single-wire CAN id", &wrongRaw, ERR_MSG_PROTOCOL_ID},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_STATUS(c.ulResult,
                      m_pChannel->vStartMsgFilter(BLOCK_FILTER, &c.pMsg->stMsg, &c.pMsg->stMsg, nullptr, &ulId));
    }
}

TEST_F(SWISO15765Test, DataLogNamesTheSingleWireChannels)
{
    // The offset from the first channel code gives the number in the log: CH1 + 2 is "Channel 3",
    // for the raw CAN code with the same offset as well.
    ASSERT_STATUS(STATUS_NOERROR, Connect(SWISO15765_CH1 + 2));
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(ISO15765_PARAM_CAN_MIXED_FORMAT, ISO15765_MIXED_ALL));
    // No filter was started, and all three records still leave a line, so the log does not depend
    // on a record passing a filter.
    Deliver(Msg(SWISO15765_CH1 + 2, 0x241, {0x10, 0x01}));
    Deliver(Msg(SWCAN_CH1 + 2, 0x241, {2, 0x10, 0x01}));
    Deliver(Msg(SWCAN_PS, 0x241, {2, 0x10, 0x01}));
    const auto vecLines = DataLogLines();
    ASSERT_EQ(vecLines.size(), 3u);
    EXPECT_EQ(vecLines[0][0], "Channel 3");
    EXPECT_EQ(vecLines[0][1], "SWISO15765");
    EXPECT_EQ(vecLines[1][0], "Channel 3");
    EXPECT_EQ(vecLines[1][1], "SWCAN");
    // The name comes from the record's own code and not from the connection, which would have
    // given "Channel 3" here too.
    EXPECT_EQ(vecLines[2][0], "") << "no pins are set on this channel";
    EXPECT_EQ(vecLines[2][1], "SWCAN");
}

}  // namespace
