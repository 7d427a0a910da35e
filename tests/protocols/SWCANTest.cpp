// The single-wire CAN channel class against the recording fake device:
// connect, the message checks with the high-voltage flag, configuration and
// the speed-change indications, the trigger messages and the speed-change
// worker's life beside the channel's.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SWChannelTest.h"
#include "common/DataLogFile.h"
#include "common/ProtocolManager.h"
#include "j2534/Globals.h"
#include "j2534/LastError.h"
#include "platform/Time.h"
#include "protocols/CANRules.h"
#include "protocols/ChannelClassList.h"
#include "protocols/SWCAN.h"
#include "support/ChannelTestSupport.h"
#include "support/FakeDevice.h"
#include "support/LogTestSupport.h"
#include "support/StatusNames.h"

namespace {

using SSWMsg = kvxtest::STestMsg;

using swtest::CSWDevice;
using swtest::kDeviceTime;

// The frame starts with four identifier bytes, high byte first, followed by the payload:
// Frame11(7, 0xE0, {1}) gives 00 00 07 E0 01. The protocol id is SWCAN_PS, so a test that needs
// another one overwrites it afterwards.
SSWMsg Frame11(uint8_t ucHigh, uint8_t ucLow, std::vector<uint8_t> vecPayload = {}, uint32_t ulRxStatus = 0,
               uint32_t ulTxFlags = 0)
{
    std::vector<uint8_t> vec{0, 0, ucHigh, ucLow};
    vec.insert(vec.end(), vecPayload.begin(), vecPayload.end());
    return SSWMsg(vec, ulRxStatus, SWCAN_PS, ulTxFlags);
}

// A window on the worker: ends it while the channel stays connected.
class CTestSWCAN : public CSWCAN {
public:
    using CSWCAN::CSWCAN;
    using CSWCAN::StopSpeedWorker;
};

// The channel under test is a CTestSWCAN, so a test can stop the worker and still read the queue.
// Tests that loop over cases replace m_pChannel by NewChannel() to drop filters, triggers and
// speed mode, while m_device and its records live on through the whole test.
class SWCANTest : public swtest::CSWChannelTest<CTestSWCAN> {
protected:
    // The defaults form a connect that succeeds: normal speed, pin 1, connector 1. A test changes
    // only the argument it is about.
    uint32_t Connect(uint32_t ulFlags = 0, uint32_t ulBaudRate = SWCAN_NS_RATE, std::vector<uint32_t> vecPins = {1},
                     uint32_t ulConnector = 1)
    {
        // RESOURCE_STRUCT holds a bare pointer to the pins, so they are moved into a member that
        // outlives this call. The next Connect replaces them.
        m_vecPins = std::move(vecPins);
        RESOURCE_STRUCT stResource = {ulConnector, static_cast<uint32_t>(m_vecPins.size()), m_vecPins.data()};
        return m_pChannel->vConnect(SWCAN_PS, ulFlags, ulBaudRate, stResource, nullptr, nullptr, nullptr);
    }
    // The messages queued within a while (the worker's indications).
    std::vector<SSWMsg> WaitForRead(size_t nCount)
    {
        std::vector<SSWMsg> vecRead;
        // Polls because the indications come from the worker's thread. 500 rounds of 10 ms give it
        // about five seconds; after that the function returns what it has, so callers must check
        // the size. One ReadAll may also bring more than nCount messages.
        for (int i = 0; i < 500 && vecRead.size() < nCount; ++i) {
            for (const SSWMsg& msg : ReadAll()) {
                vecRead.push_back(msg);
            }
            if (vecRead.size() < nCount) {
                plat::SleepMs(10);
            }
        }
        return vecRead;
    }
    uint32_t PassAll()
    {
        // One message serves as mask and pattern. With all four identifier bytes of the mask zero
        // no bit is compared, so every identifier matches.
        SSWMsg mask({0, 0, 0, 0}, 0, SWCAN_PS);
        uint32_t ulId = 0;
        return m_pChannel->vStartMsgFilter(PASS_FILTER, &mask.stMsg, &mask.stMsg, nullptr, &ulId);
    }
    // Sets both triggers: 7E0 01 to normal speed, 7E0 02 to high speed.
    void SetTriggers()
    {
        SSWMsg ns = Frame11(7, 0xE0, {1});
        SSWMsg hs = Frame11(7, 0xE0, {2});
        // A failing ASSERT in a helper leaves only the helper, not the test that called it; the
        // failure is still recorded.
        ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(SWCAN_SET_NS_TRIGGER, &ns.stMsg, nullptr));
        ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(SWCAN_SET_HS_TRIGGER, &hs.stMsg, nullptr));
    }

    std::vector<uint32_t> m_vecPins;
};

// ---- Connect ---------------------------------------------------------------------------

TEST_F(SWCANTest, ConnectTakesPinOneAtEitherSpeedOnTheAdaptersSingleWireChannel)
{
    for (uint32_t ulRate : {33333u, 83333u}) {
        SCOPED_TRACE(ulRate);
        // The device is shared by both rounds, so its record is cleared to leave exactly one
        // vConnectProtocol call to look at.
        m_device.ClearCalls();
        m_pChannel = NewChannel();
        ASSERT_STATUS(STATUS_NOERROR, Connect(CAN_29BIT_ID, ulRate));
        const auto calls = m_device.CallsOf("vConnectProtocol");
        ASSERT_EQ(calls.size(), 1u);
        // The device is asked for SWCAN_CH1, not for the SWCAN_PS that the application names. The
        // three ones at the end match the connector, the pin count and the pin.
        const std::vector<uint32_t> vecExpected{SWCAN_CH1, CAN_29BIT_ID, ulRate, 1, 1, 1};
        EXPECT_EQ(calls[0].vecArgs, vecExpected);
        EXPECT_EQ(m_device.RxCallback(), &CSWCAN::OnSWCANRx);
        EXPECT_EQ(GetConfig(CANRULES_PARAM_DATA_RATE), ulRate);
        // Connecting at 83333 does not count as high-speed mode: the mode starts at 0 for either
        // rate, and the two configured rates do not depend on the connect rate.
        EXPECT_EQ(GetConfig(SWCAN_PARAM_SPEED_MODE), 0u);
        EXPECT_EQ(GetConfig(SWCAN_PARAM_HS_DATA_RATE), 83333u);
        EXPECT_EQ(GetConfig(SWCAN_PARAM_NS_DATA_RATE), 33333u);
    }
}

TEST_F(SWCANTest, ConnectRefusesOtherPinsAndRatesBeforeTheDevice)
{
    struct SCase {
        const char* pszName;
        std::vector<uint32_t> vecPins;
        uint32_t ulConnector;
        uint32_t ulBaudRate;
        uint32_t ulResult;
    };
    // Each row spoils one argument of a connect that would otherwise succeed. 33330 lies only 3
    // below the normal rate and is still refused, so the rate is compared without tolerance. {1,
    // 9} shows that pin 1 does not help when another pin comes with it.
    const SCase aCases[] = {
        {"pins 1 and 9", {1, 9}, 1, 33333, ERR_PIN_INVALID},
        {"pin 9", {9}, 1, 33333, ERR_PIN_INVALID},
        {"no pin", {}, 1, 33333, ERR_PIN_INVALID},
        {"other connector", {1}, 0x10003, 33333, ERR_PIN_INVALID},
        {"500000 baud", {1}, 1, 500000, ERR_INVALID_BAUDRATE},
        {"33330 baud", {1}, 1, 33330, ERR_INVALID_BAUDRATE},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        // All rows use the same channel, so a refused connect must leave it unconnected and ready
        // to be tried again.
        EXPECT_STATUS(c.ulResult, Connect(0, c.ulBaudRate, c.vecPins, c.ulConnector));
        EXPECT_FALSE(m_pChannel->IsConnected());
    }
    EXPECT_EQ(m_device.CountOf("vConnectProtocol"), 0u);
}

TEST(SWCANClassRow, TheLibrarysChannelManagerMakesACSWCANForSingleWireCan)
{
    // The manager's channel keeps working with this device, so the device is declared first and
    // thereby destroyed last.
    kvxtest::CFakeDevice device;
    CProtocolManager manager(&g_TraceLog, &g_DataLog, ChannelClassList());
    uint32_t ulId = 0;
    ASSERT_STATUS(STATUS_NOERROR, manager.CreateProtocolObject(SWCAN_PS, &device, &ulId, false));
    // The manager hands out an index, not a pointer; the object is looked up in its table, which
    // is why the creation before it is asserted.
    EXPECT_NE(dynamic_cast<CSWCAN*>(manager.m_pProtocolObj[ulId]), nullptr);
    uint32_t ulSecond = 0;
    EXPECT_STATUS(ERR_CHANNEL_IN_USE, manager.CreateProtocolObject(SWCAN_PS, &device, &ulSecond, false));
}

// ---- Messages ----------------------------------------------------------------------------

TEST_F(SWCANTest, TransmitFlagsTakeTheHighVoltageBitOnlyOnMessagesToSend)
{
    struct SCase {
        uint32_t ulTxFlags;
        bool bWritePasses;
        bool bFilterPasses;
    };
    // A channel that takes both identifier widths, so that only the flag rules count.
    const SCase aCases[] = {
        {0, true, true},
        {CAN_29BIT_ID, true, true},
        {SW_CAN_HV_TX, true, false},
        {CAN_29BIT_ID | SW_CAN_HV_TX, true, false},
        {0x200, false, false},
        {SW_CAN_HV_TX | 0x40, false, false},
    };
    ASSERT_STATUS(STATUS_NOERROR, Connect(CANRULES_ID_BOTH));
    for (const auto& c : aCases) {
        SCOPED_TRACE(::testing::Message() << "TxFlags 0x" << std::hex << c.ulTxFlags);
        SSWMsg msg = Frame11(7, 0xE0, {1}, 0, c.ulTxFlags);
        // The count is passed by address and so may be changed by the call; it is set to 1 anew
        // for each row.
        uint32_t ulCount = 1;
        // Only success or failure is compared here, not the status. The same flags then go on a
        // filter message, where SW_CAN_HV_TX is refused although the write takes it.
        EXPECT_EQ(m_pChannel->vWriteMsgs(&msg.stMsg, &ulCount, 0, 1) == STATUS_NOERROR, c.bWritePasses);
        SSWMsg mask({0, 0, 0xFF, 0xFF}, 0, SWCAN_PS, c.ulTxFlags);
        uint32_t ulId = 0;
        EXPECT_EQ(m_pChannel->vStartMsgFilter(PASS_FILTER, &mask.stMsg, &mask.stMsg, nullptr, &ulId) == STATUS_NOERROR,
                  c.bFilterPasses);
    }
}

TEST_F(SWCANTest, MessagesAreRefusedForProtocolIdentifierAndFilterType)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    uint32_t ulCount = 1;
    uint32_t ulId = 0;
    SSWMsg can = Frame11(7, 0xE0, {1});
    // The frame is good apart from its protocol id: a plain CAN id is refused by the write, the
    // periodic start and the trigger ioctl alike.
    can.stMsg.ulProtocolID = CAN;
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, m_pChannel->vWriteMsgs(&can.stMsg, &ulCount, 0));
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, m_pChannel->vStartPeriodicMsgs(&can.stMsg, &ulId, 100));
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, m_pChannel->vIoctl(SWCAN_SET_HS_TRIGGER, &can.stMsg, nullptr));
    // Bytes 08 00 make identifier 0x800, one above 0x7FF, the largest that fits in 11 bits. The
    // high-voltage flag is allowed on a message to send, so the identifier is what gets it
    // refused.
    SSWMsg badId = Frame11(8, 0x00, {1}, 0, SW_CAN_HV_TX);
    EXPECT_STATUS(ERR_INVALID_MSG, m_pChannel->vWriteMsgs(&badId.stMsg, &ulCount, 0));
    EXPECT_STATUS(ERR_INVALID_MSG, m_pChannel->vIoctl(SWCAN_SET_NS_TRIGGER, &badId.stMsg, nullptr));
    // Thirteen bytes are four of identifier and nine of data, one more than a CAN frame carries.
    // This goes through vStartPeriodicMsg, while the wrong protocol id above went through
    // vStartPeriodicMsgs, so both entries are seen to check.
    SSWMsg tooLong(std::vector<uint8_t>(13, 0), 0, SWCAN_PS);
    EXPECT_STATUS(ERR_INVALID_MSG, m_pChannel->vStartPeriodicMsg(&tooLong.stMsg, &ulId, 100, 1));
    SSWMsg mask({0, 0, 0xFF, 0xFF}, 0, SWCAN_PS);
    EXPECT_STATUS(ERR_INVALID_FILTER_ID,
                  m_pChannel->vStartMsgFilter(FLOW_CONTROL_FILTER, &mask.stMsg, &mask.stMsg, &mask.stMsg, &ulId));
    char szText[128] = {};
    // Read straight after the refused filter, since a later failing call could put its own text in
    // place of this one.
    CopyLastErrorText(szText, sizeof(szText));
    EXPECT_STREQ(szText, "SWCAN : Invalid FilterType value");
    EXPECT_EQ(m_device.CountOf("vStartPeriodic"), 0u);
    EXPECT_EQ(m_device.CountOf("vStartFilter"), 0u);
}

// ---- Configuration -----------------------------------------------------------------------

TEST_F(SWCANTest, ParameterValuesAreCheckedBeforeTheAdapterSeesThem)
{
    struct SCase {
        uint32_t ulParameter;
        uint32_t ulValue;
        uint32_t ulResult;
    };
    // The data rate fails in two ways: 500000 is in range but is no single-wire rate and gives
    // ERR_NOT_SUPPORTED, while 4 and 500001 are out of range and give ERR_INVALID_IOCTL_VALUE. The
    // high and normal rates each take their one value, so 33333 is refused for high speed and
    // 83333 for normal.
    const SCase aCases[] = {
        {CANRULES_PARAM_DATA_RATE, 33333, STATUS_NOERROR},
        {CANRULES_PARAM_DATA_RATE, 83333, STATUS_NOERROR},
        {CANRULES_PARAM_DATA_RATE, 500000, ERR_NOT_SUPPORTED},
        {CANRULES_PARAM_DATA_RATE, 500001, ERR_INVALID_IOCTL_VALUE},
        {CANRULES_PARAM_DATA_RATE, 4, ERR_INVALID_IOCTL_VALUE},
        {CANRULES_PARAM_LOOPBACK, 1, STATUS_NOERROR},
        {CANRULES_PARAM_LOOPBACK, 2, ERR_INVALID_IOCTL_VALUE},
        {SWCAN_PARAM_SPEED_MODE, 2, ERR_INVALID_IOCTL_VALUE},
        {SWCAN_PARAM_HS_DATA_RATE, 83333, STATUS_NOERROR},
        {SWCAN_PARAM_HS_DATA_RATE, 33333, ERR_NOT_SUPPORTED},
        {SWCAN_PARAM_NS_DATA_RATE, 33333, STATUS_NOERROR},
        {SWCAN_PARAM_NS_DATA_RATE, 83333, ERR_NOT_SUPPORTED},
        {SWCAN_PARAM_NS_DATA_RATE, 600000, ERR_INVALID_IOCTL_VALUE},
        {CANRULES_PARAM_805E, 0, ERR_NOT_SUPPORTED},
        {CANRULES_PARAM_10003, 0, ERR_NOT_SUPPORTED},
    };
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    for (const auto& c : aCases) {
        SCOPED_TRACE(::testing::Message()
                     << "parameter 0x" << std::hex << c.ulParameter << " value " << std::dec << c.ulValue);
        const size_t nSent = m_device.SetConfigs().size();
        EXPECT_STATUS(c.ulResult, SetConfig({{c.ulParameter, c.ulValue}}));
        // The number of SET_CONFIG records must grow by one for an accepted value and stay as it
        // was for a refused one, which shows that the refusal comes before the device.
        EXPECT_EQ(m_device.SetConfigs().size(), nSent + (c.ulResult == STATUS_NOERROR ? 1 : 0));
        if (c.ulResult == STATUS_NOERROR) {
            EXPECT_EQ(GetConfig(c.ulParameter), c.ulValue);
        }
    }
    // GetConfig hands back the status in place of a value when the read is refused, so the
    // comparison is with an error code.
    EXPECT_EQ(GetConfig(CANRULES_PARAM_805E), static_cast<uint32_t>(ERR_NOT_SUPPORTED));
    SCONFIG_LIST stEmpty = {0, nullptr};
    // An empty list and a missing one are told apart: a count of 0 gives ERR_FAILED, a null
    // pointer ERR_NULL_PARAMETER.
    EXPECT_STATUS(ERR_FAILED, m_pChannel->vIoctl(SET_CONFIG, &stEmpty, nullptr));
    EXPECT_STATUS(ERR_NULL_PARAMETER, m_pChannel->vIoctl(GET_CONFIG, nullptr, nullptr));
    EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vIoctl(PROTOCOLBASE_IOCTL_START_REPEAT, nullptr, nullptr));
}

TEST_F(SWCANTest, EachChangeOfSpeedQueuesOneIndicationWithTheDeviceTime)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    // The mode starts at 0, so of the four settings 1, 1, 0, 0 the first and third are changes.
    // All four reach the device, but only those two queue an indication, high speed first.
    ASSERT_STATUS(STATUS_NOERROR, SetConfig({{SWCAN_PARAM_SPEED_MODE, 1}}));
    ASSERT_STATUS(STATUS_NOERROR, SetConfig({{SWCAN_PARAM_SPEED_MODE, 1}}));
    ASSERT_STATUS(STATUS_NOERROR, SetConfig({{SWCAN_PARAM_SPEED_MODE, 0}}));
    ASSERT_STATUS(STATUS_NOERROR, SetConfig({{SWCAN_PARAM_SPEED_MODE, 0}}));
    EXPECT_EQ(m_device.SpeedModes(), (std::vector<uint32_t>{1, 1, 0, 0}));
    EXPECT_EQ(GetConfig(SWCAN_PARAM_SPEED_MODE), 0u);
    const auto vecRead = ReadAll();  // no filter: only indications come through
    ASSERT_EQ(vecRead.size(), 2u);
    EXPECT_EQ(vecRead[0].stMsg.ulRxStatus, static_cast<uint32_t>(SWCAN_CAN_HS_RX));
    EXPECT_EQ(vecRead[1].stMsg.ulRxStatus, static_cast<uint32_t>(SWCAN_CAN_NS_RX));
    for (const SSWMsg& msg : vecRead) {
        EXPECT_EQ(msg.stMsg.ulProtocolID, static_cast<uint32_t>(SWCAN_PS));
        EXPECT_EQ(msg.stMsg.ulDataSize, 0u);
        EXPECT_EQ(msg.stMsg.ulTimeStamp, kDeviceTime);
    }
    // The log is closed before its file is read, so that nothing still buffered is missed.
    m_dataLog.Close();
    EXPECT_TRUE(kvxtest::ReadDataLogLines(m_folder.File("data.csv")).empty()) << "indications are not traffic";
}

TEST_F(SWCANTest, RefusedSpeedModeChangesNeitherModeNorIndication)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    // The speed mode travels to the device through vIoctl, which now fails. The channel may take
    // over the new mode and queue the indication only after the device has accepted; otherwise the
    // next two checks would see mode 1 or a message.
    m_device.SetResult("vIoctl", ERR_FAILED);
    EXPECT_STATUS(ERR_FAILED, SetConfig({{SWCAN_PARAM_SPEED_MODE, 1}}));
    EXPECT_EQ(GetConfig(SWCAN_PARAM_SPEED_MODE), 0u);
    EXPECT_TRUE(ReadAll().empty());
}

// ---- Receive -----------------------------------------------------------------------------

TEST_F(SWCANTest, ReceivedFramesPassFiltersEchoesFollowLoopbackAndOtherClientsAreDropped)
{
    struct SCase {
        const char* pszName;
        uint32_t ulRxStatus;
        bool bFilter;
        bool bLoopback;
        bool bQueued;
    };
    // Filters and loopback act on different frames. An echo is queued with loopback on and no
    // filter at all, and is dropped with a filter but no loopback. The last two rows have both
    // switched on and are dropped all the same.
    const SCase aCases[] = {
        {"received, no filter", 0, false, false, false},
        {"received, pass filter", 0, true, false, true},
        {"high-voltage frame", SWCAN_HV_RX, true, false, true},
        {"echo without loopback", TX_MSG_TYPE, true, false, false},
        {"echo with loopback", TX_MSG_TYPE, false, true, true},
        {"other client's frame", CANRULES_OTHER_CLIENT_ECHO, true, true, false},
        {"29-bit frame on an 11-bit channel", CAN_29BIT_ID, true, true, false},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        // A new channel for each row, or a pass filter from an earlier row would let later frames
        // through.
        m_pChannel = NewChannel();
        ASSERT_STATUS(STATUS_NOERROR, Connect());
        if (c.bFilter) {
            ASSERT_STATUS(STATUS_NOERROR, PassAll());
        }
        ASSERT_STATUS(STATUS_NOERROR, SetConfig({{CANRULES_PARAM_LOOPBACK, c.bLoopback ? 1u : 0u}}));
        Deliver(Frame11(7, 0xE8, {0x41}, c.ulRxStatus));
        const auto vecRead = ReadAll();
        ASSERT_EQ(vecRead.size(), c.bQueued ? 1u : 0u);
        if (c.bQueued) {
            EXPECT_EQ(vecRead[0].stMsg.ulRxStatus, c.ulRxStatus) << "the status bits are handed on unchanged";
            EXPECT_EQ(vecRead[0].stMsg.ulProtocolID, static_cast<uint32_t>(SWCAN_PS));
        }
    }
}

TEST_F(SWCANTest, DataLogNamesTheSingleWireChannel)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    SSWMsg frame = Frame11(7, 0xE8, {0x41});
    // The frames carry the device's channel code, SWCAN_CH1, and the log must still name the
    // channel SWCAN. Neither a filter nor loopback is set, so logging does not depend on whether a
    // frame is queued for the application.
    frame.stMsg.ulProtocolID = SWCAN_CH1;
    Deliver(frame);
    SSWMsg echo = Frame11(7, 0xE0, {0x3E}, TX_MSG_TYPE);
    echo.stMsg.ulProtocolID = SWCAN_CH1;
    Deliver(echo);
    m_dataLog.Close();
    const auto vecLines = kvxtest::ReadDataLogLines(m_folder.File("data.csv"));
    ASSERT_EQ(vecLines.size(), 2u);
    EXPECT_EQ(vecLines[0][0], "Channel 1");
    EXPECT_EQ(vecLines[0][1], "SWCAN");
    // The direction comes from the TX_MSG_TYPE bit: the plain frame is logged as Rx, the echo as
    // Tx.
    EXPECT_EQ(vecLines[0][2], "Rx");
    EXPECT_EQ(vecLines[1][2], "Tx");
}

// ---- Triggers and the speed-change worker ----------------------------------------------

TEST_F(SWCANTest, TriggerFramesSwitchTheSpeedWhateverTheFilters)
{
    struct SCase {
        const char* pszName;
        bool bStartHigh;
        std::vector<uint8_t> vecPayload;
        uint32_t ulRxStatus;
        uint32_t ulIndication;
    };
    const SCase aCases[] = {
        {"high-speed trigger", false, {2}, 0, SWCAN_CAN_HS_RX},
        {"high-speed trigger echoed", false, {2}, TX_MSG_TYPE, SWCAN_CAN_HS_RX},
        {"normal-speed trigger", true, {1}, 0, SWCAN_CAN_NS_RX},
        {"normal-speed trigger echoed", true, {1}, TX_MSG_TYPE, SWCAN_CAN_NS_RX},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        m_pChannel = NewChannel();
        ASSERT_STATUS(STATUS_NOERROR, Connect());
        SetTriggers();
        // The normal-speed trigger brings an indication only if the channel is at high speed
        // first. That first switch queues its own indication, which is read away here so that it
        // is not taken for the trigger's.
        if (c.bStartHigh) {
            ASSERT_STATUS(STATUS_NOERROR, SetConfig({{SWCAN_PARAM_SPEED_MODE, 1}}));
            ASSERT_EQ(ReadAll().size(), 1u);
        }
        // No pass filter and no loopback is set, so the trigger frame itself is not queued, and
        // the single message awaited is the worker's indication.
        Deliver(Frame11(7, 0xE0, c.vecPayload, c.ulRxStatus));
        const auto vecRead = WaitForRead(1);
        ASSERT_EQ(vecRead.size(), 1u);
        EXPECT_EQ(vecRead[0].stMsg.ulRxStatus, c.ulIndication);
        EXPECT_EQ(vecRead[0].stMsg.ulTimeStamp, kDeviceTime);
        EXPECT_EQ(GetConfig(SWCAN_PARAM_SPEED_MODE), c.bStartHigh ? 0u : 1u);
    }
}

TEST_F(SWCANTest, FramesThatAreNotExactlyOneTriggerLeaveTheSpeedAlone)
{
    struct SCase {
        const char* pszName;
        std::vector<uint8_t> vecPayload;
        uint32_t ulRxStatus;
        bool bSameTriggers;
    };
    // The high-speed trigger is 7E0 02. Payload {2, 0} begins with it but is one byte longer, so
    // it does not match. With both triggers set to 7E0 02 a frame matches both, gives no single
    // direction, and starts no switch.
    const SCase aCases[] = {
        {"neither trigger", {3}, 0, false},
        {"longer than the trigger", {2, 0}, 0, false},
        {"both triggers", {2}, 0, true},
        {"another client's frame", {2}, CANRULES_OTHER_CLIENT_ECHO, false},
    };
    // Identifier and payload differ from every frame in the table, so no row can set off the
    // sentinel's switch by itself.
    SSWMsg sentinelTrigger = Frame11(7, 0xDF, {9});
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        m_pChannel = NewChannel();
        ASSERT_STATUS(STATUS_NOERROR, Connect());
        SetTriggers();
        // The channel is new but the device's list of modes is not; this is where the row's own
        // entries begin.
        const size_t nBefore = m_device.SpeedModes().size();
        if (c.bSameTriggers) {
            SSWMsg same = Frame11(7, 0xE0, {2});
            ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(SWCAN_SET_NS_TRIGGER, &same.stMsg, nullptr));
        }
        Deliver(Frame11(7, 0xE0, c.vecPayload, c.ulRxStatus));
        // A switch to high speed by a frame that is the high-speed trigger
        // now: whatever the frame above started is over when it is seen.
        ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(SWCAN_SET_HS_TRIGGER, &sentinelTrigger.stMsg, nullptr));
        Deliver(sentinelTrigger);
        ASSERT_EQ(WaitForRead(1).size(), 1u);
        const auto vecModes = m_device.SpeedModes();
        // Only the entries added since nBefore are compared. A switch caused by the row's own
        // frame would stand before the sentinel's 1.
        EXPECT_EQ(std::vector<uint32_t>(vecModes.begin() + static_cast<std::ptrdiff_t>(nBefore), vecModes.end()),
                  std::vector<uint32_t>{1})
            << "only the sentinel's switch";
    }
}

TEST_F(SWCANTest, EmptiedTriggerMatchesNothing)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    SetTriggers();
    // A null input is not an error for this ioctl: it empties the trigger, and the frame that
    // matched until now has no effect.
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(SWCAN_SET_HS_TRIGGER, nullptr, nullptr));
    Deliver(Frame11(7, 0xE0, {2}));
    // Destroying the channel also ends its worker, so the list checked next can no longer grow.
    m_pChannel.reset();
    EXPECT_TRUE(m_device.SpeedModes().empty());
}

// Trigger frames keep asking for switches while the channel goes: the
// worker ends with the channel, and nothing of it runs on afterwards (the
// sanitizer builds see a freed channel used).
TEST_F(SWCANTest, DisconnectWhileSwitchesArePendingLeavesNoWorkerBehind)
{
    for (bool bDestroyOnly : {false, true}) {
        SCOPED_TRACE(bDestroyOnly ? "destroyed while connected" : "disconnected, then destroyed");
        m_pChannel = NewChannel();
        ASSERT_STATUS(STATUS_NOERROR, Connect());
        SetTriggers();
        // The count belongs to the thread class, not to this channel, so it is compared with its
        // value beforehand and not with zero.
        const uint32_t ulAbandoned = plat::CThread::AbandonedCount();
        for (int i = 0; i < 20; ++i) {
            // 1 + i % 2 gives payloads 1, 2, 1, 2 and so on, so normal and high speed are asked
            // for in turn and work may still be waiting when the channel goes.
            Deliver(Frame11(7, 0xE0, {static_cast<uint8_t>(1 + i % 2)}));
        }
        if (!bDestroyOnly) {
            EXPECT_STATUS(STATUS_NOERROR, m_pChannel->vDisconnect());
            // Taken after vDisconnect has returned. If the worker still ran, the frame delivered
            // next or a switch left over could add to the list.
            const size_t nSwitches = m_device.SpeedModes().size();
            Deliver(Frame11(7, 0xE0, {2}));
            EXPECT_EQ(m_device.SpeedModes().size(), nSwitches) << "no worker once disconnected";
        }
        m_pChannel.reset();
        const size_t nSwitches = m_device.SpeedModes().size();
        EXPECT_LE(nSwitches, 20u);
        EXPECT_EQ(plat::CThread::AbandonedCount(), ulAbandoned);
    }
}

// The application's SET_CONFIG of the speed mode and a trigger's switch
// do not interleave: every change of speed gives exactly one indication,
// in the order of the changes.
TEST_F(SWCANTest, TriggerSwitchesAndApplicationSwitchesIndicateEachChangeOnce)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    SetTriggers();
    const size_t nBefore = m_device.SpeedModes().size();
    for (uint32_t i = 0; i < 50; ++i) {
        // The frame and the setting after it always ask for opposite speeds: for i = 0 the payload
        // is 2 and the mode 0, for i = 1 the payload is 1 and the mode 1. The status of SetConfig
        // is ignored, since the order of the indications is what counts here.
        Deliver(Frame11(7, 0xE0, {static_cast<uint8_t>(2 - i % 2)}));  // high, normal, high, ...
        (void)SetConfig({{SWCAN_PARAM_SPEED_MODE, i % 2}});            // normal, high, normal, ...
    }
    // Until the worker has run at least one switch besides the application's.
    for (int i = 0; i < 500 && m_device.SpeedModes().size() <= nBefore + 50; ++i) {
        plat::SleepMs(10);
    }
    // Ends the worker but leaves the channel connected, so the queue is complete and can still be
    // read. Destroying the channel instead would take the queue with it.
    m_pChannel->StopSpeedWorker();
    const auto vecRead = ReadAll();
    // An empty queue would let the loop below pass without checking anything.
    ASSERT_FALSE(vecRead.empty());
    // The channel starts at normal speed, so the first indication has to be high speed; from there
    // on the two must alternate.
    uint32_t ulLast = SWCAN_CAN_NS_RX;
    for (const SSWMsg& msg : vecRead) {
        EXPECT_NE(msg.stMsg.ulRxStatus, ulLast) << "two indications of the same speed in a row";
        ulLast = msg.stMsg.ulRxStatus;
    }
}

// The switch itself is under way in the adapter when the channel goes: the
// disconnect waits for it, and the worker never touches a freed channel.
TEST_F(SWCANTest, DisconnectWaitsForASwitchUnderWay)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    SetTriggers();
    // From here a call of the device's vIoctl stays inside the device until Unblock, which holds
    // the worker in the middle of its switch.
    m_device.Block("vIoctl");
    Deliver(Frame11(7, 0xE0, {2}));
    // Without this wait the channel could be destroyed before the worker had entered the device,
    // and no switch would be under way.
    ASSERT_TRUE(m_device.WaitForCalls("vIoctl", 1));
    // The reset below blocks this thread, so the release has to come from another one. The 20 ms
    // give the reset time to reach its wait first.
    std::thread releaser([this] {
        plat::SleepMs(20);
        m_device.Unblock("vIoctl");
    });
    m_pChannel.reset();
    // A std::thread that is still joinable when destroyed ends the program, so the join comes
    // before the test returns.
    releaser.join();
    EXPECT_EQ(m_device.SpeedModes(), std::vector<uint32_t>{1});
}

// The channel manager frees a channel whose switch is under way in the
// adapter: the worker is stopped and joined before the channel's
// destruction begins, and it finishes the switch it runs. The trace shows
// the order: the switch's indication before the destructor's first line.
TEST_F(SWCANTest, ManagerFreesAChannelOnlyAfterItsWorkerHasEnded)
{
    CProtocolManager manager(&g_TraceLog, &m_dataLog, ChannelClassList());
    uint32_t ulId = 0;
    ASSERT_STATUS(STATUS_NOERROR, manager.CreateProtocolObject(SWCAN_PS, &m_device, &ulId, false));
    // The pointer is valid only until DeleteProtocolObj. The fixture's Connect cannot be used for
    // this channel, as it works on m_pChannel, so the connect is written out through the base
    // class.
    CProtocolBase* pChannel = manager.m_pProtocolObj[ulId];
    uint32_t ulPin = SWCAN_PIN;
    RESOURCE_STRUCT stResource = {SWCAN_J1962_CONNECTOR, 1, &ulPin};
    ASSERT_STATUS(STATUS_NOERROR,
                  pChannel->vConnect(SWCAN_PS, 0, SWCAN_NS_RATE, stResource, nullptr, nullptr, nullptr));
    SSWMsg trigger = Frame11(7, 0xE0, {2});
    ASSERT_STATUS(STATUS_NOERROR, pChannel->vIoctl(SWCAN_SET_HS_TRIGGER, &trigger.stMsg, nullptr));
    m_device.Block("vIoctl");
    Deliver(Frame11(7, 0xE0, {2}));
    ASSERT_TRUE(m_device.WaitForCalls("vIoctl", 1));
    const std::string strTrace = m_folder.File("trace.txt");
    // Opened once the worker is held in the device and before the releaser starts, so both the
    // indication and the destructor are bound to fall into the trace.
    ASSERT_TRUE(g_TraceLog.Open(strTrace, TRACE_ERROR | TRACE_COMMENT, "", 0));
    std::thread releaser([this] {
        plat::SleepMs(20);
        m_device.Unblock("vIoctl");
    });
    EXPECT_STATUS(STATUS_NOERROR, manager.DeleteProtocolObj(ulId));
    releaser.join();
    g_TraceLog.Close();
    EXPECT_EQ(m_device.SpeedModes(), std::vector<uint32_t>{1});
    // The leading :: picks the file-reading function; plain ReadAll would be the fixture's, which
    // reads the channel's messages.
    const std::string strText = ::ReadAll(strTrace);
    const size_t nIndication = strText.find("SWCAN_CAN_HS_RX");
    const size_t nDestructor = strText.find("~CSWCAN()");
    ASSERT_NE(nIndication, std::string::npos);
    // npos is the largest size_t, so a missing destructor line would satisfy the comparison below.
    // Both finds are therefore checked first.
    ASSERT_NE(nDestructor, std::string::npos);
    EXPECT_LT(nIndication, nDestructor) << "the worker ended before the destruction began";
}

}  // namespace
