// The CCD channel class against the recording fake device: the two rates of
// connect, the device's refusal of the bus, the rate and loopback parameters
// (loopback stays in the channel), the one message rule of every way in and
// out, the echo that loopback queues, and the ioctls it serves.
#include <gtest/gtest.h>

#include <vector>

#include "SerialBusChannelFixture.h"
#include "protocols/CCD.h"
#include "support/TestMsg.h"

namespace {

using serialtest::SizedMsg;
using serialtest::SMsg;

// Gives the shared fixture what depends on the bus: how a CCCD is built and how it is connected
// when a test does not care about rate or flags.
class CCDTest : public serialtest::CSerialBusFixture<CCCD> {
protected:
    CCCD* Make() override { return new CCCD(&m_device, &g_TraceLog); }
    uint32_t ConnectCCD(uint32_t ulBaudRate = 7812, uint32_t ulFlags = 0)
    {
        return Connect(CCD, 1, {}, ulBaudRate, ulFlags);
    }
    uint32_t ConnectDefault() override { return ConnectCCD(); }
};

// ---- Connect ---------------------------------------------------------------------------

TEST_F(CCDTest, ConnectTakesTheTwoFormsOfTheBusRate)
{
    struct SCase {
        uint32_t ulBaudRate;
        uint32_t ulStatus;
    };
    // The match is exact: 7814 is only one above an accepted rate and is refused like 0 and 10400.
    const SCase aCases[] = {
        {7812, STATUS_NOERROR},       {7813, STATUS_NOERROR},    {10400, ERR_INVALID_BAUDRATE},
        {7814, ERR_INVALID_BAUDRATE}, {0, ERR_INVALID_BAUDRATE},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.ulBaudRate);
        m_device.ClearCalls();
        // Each row starts with a new channel. Were the first one kept, the 7812 or 7813 stored by
        // an earlier row would spoil the check that a refused rate leaves 0 behind.
        m_pChannel.reset(Make());
        ASSERT_STATUS(c.ulStatus, ConnectCCD(c.ulBaudRate, 0x200));
        const auto calls = m_device.CallsOf("vConnectProtocol");
        if (c.ulStatus != STATUS_NOERROR) {
            EXPECT_TRUE(calls.empty()) << "refused before the adapter is asked";
            EXPECT_EQ(GetConfig(CCD_PARAM_DATA_RATE), 0u) << "nothing stored";
            continue;
        }
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].vecArgs[0], static_cast<uint32_t>(CCD));
        EXPECT_EQ(calls[0].vecArgs[1], 0x200u) << "the flags go unchanged";
        EXPECT_EQ(calls[0].vecArgs[2], c.ulBaudRate);
        EXPECT_EQ(GetConfig(CCD_PARAM_DATA_RATE), c.ulBaudRate);
        EXPECT_EQ(m_device.RxCallback(), &CCCD::OnCCDRx);
    }
}

// The adapter has no CCD server: the device answers ERR_NOT_SUPPORTED, and
// the channel stays unconnected with nothing left behind.
TEST_F(CCDTest, TheDevicesRefusalOfTheBusIsTheConnectsAnswer)
{
    m_device.SetResult("vConnectProtocol", ERR_NOT_SUPPORTED);
    EXPECT_STATUS(ERR_NOT_SUPPORTED, ConnectCCD(7813));
    EXPECT_FALSE(m_pChannel->IsConnected());
    EXPECT_FALSE(m_pChannel->HasRxData());
    // Destroying a channel that never connected must not ask the device to disconnect, which the
    // count of 0 confirms.
    m_pChannel.reset();
    EXPECT_EQ(m_device.CountOf("vDisconnectProtocol"), 0u);
}

// ---- Configuration ---------------------------------------------------------------------

TEST_F(CCDTest, SetConfigSendsTheRateAndKeepsLoopbackInTheChannel)
{
    struct SCase {
        const char* pszName;
        uint32_t ulParameter;
        uint32_t ulValue;
        uint32_t ulStatus;
        bool bSent;
    };
    // Rates fail in two ways. 4 and 600000 give ERR_INVALID_IOCTL_VALUE, while 9600 is a plausible
    // number that is not a rate of this bus and gives ERR_NOT_SUPPORTED. Loopback takes 1 but not
    // 2, and even the accepted value must cause no device call.
    const SCase aCases[] = {
        {"rate 7813", CCD_PARAM_DATA_RATE, 7813, STATUS_NOERROR, true},
        {"rate 9600", CCD_PARAM_DATA_RATE, 9600, ERR_NOT_SUPPORTED, false},
        {"rate 4", CCD_PARAM_DATA_RATE, 4, ERR_INVALID_IOCTL_VALUE, false},
        {"rate 600000", CCD_PARAM_DATA_RATE, 600000, ERR_INVALID_IOCTL_VALUE, false},
        {"loopback on", CCD_PARAM_LOOPBACK, 1, STATUS_NOERROR, false},
        {"loopback 2", CCD_PARAM_LOOPBACK, 2, ERR_INVALID_IOCTL_VALUE, false},
        {"parameter 3", 0x03, 1, ERR_NOT_SUPPORTED, false},
    };
    ASSERT_STATUS(STATUS_NOERROR, ConnectCCD());
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        ExpectSetConfig(c.ulParameter, c.ulValue, c.ulStatus, c.bSent);
    }
}

TEST_F(CCDTest, AListStopsAtItsFirstRefusedEntryWithTheEarlierOnesApplied)
{
    ASSERT_STATUS(STATUS_NOERROR, ConnectCCD(7813));
    // The connect used 7813, so the first entry makes a visible change. Entry 0x03 then ends the
    // list: the rate reads 7812 afterwards, and loopback, which was never reached, still reads 0.
    SCONFIG astConfig[] = {{CCD_PARAM_DATA_RATE, 7812}, {0x03, 0}, {CCD_PARAM_LOOPBACK, 1}};
    SCONFIG_LIST stList = {3, astConfig};
    EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vIoctl(SET_CONFIG, &stList, nullptr));
    EXPECT_EQ(GetConfig(CCD_PARAM_DATA_RATE), 7812u);
    EXPECT_EQ(GetConfig(CCD_PARAM_LOOPBACK), 0u);
    // Both directions share the checks of the list. A null list gives ERR_NULL_PARAMETER, but a
    // count of 0 gives ERR_FAILED although its entry pointer is null too, so the count is judged
    // before that pointer.
    for (uint32_t ulIoctl : {GET_CONFIG, SET_CONFIG}) {
        EXPECT_STATUS(ERR_NULL_PARAMETER, m_pChannel->vIoctl(ulIoctl, nullptr, nullptr));
        SCONFIG_LIST stEmpty = {0, nullptr};
        // Overwrites the text left by the previous pass, so the message compared below must come
        // from this call.
        SetLastErrorText("unchanged");
        EXPECT_STATUS(ERR_FAILED, m_pChannel->vIoctl(ulIoctl, &stEmpty, nullptr));
        EXPECT_EQ(fw1test::LastErrorText(), "CCD : Invalid NumOfParams value");
    }
    // A rate the adapter refuses is not kept.
    m_device.SetResult("vIoctl", ERR_FAILED);
    // 7813 passes the channel's own checks, so the failure is the device's. The rate must still
    // read 7812, the value left by the list above, which means that a new rate may stay stored
    // only if the device has agreed.
    EXPECT_STATUS(ERR_FAILED, SetConfig(CCD_PARAM_DATA_RATE, 7813));
    m_device.SetResult("vIoctl", STATUS_NOERROR);
    EXPECT_EQ(GetConfig(CCD_PARAM_DATA_RATE), 7812u);
}

TEST_F(CCDTest, IoctlsBeyondConfigurationAndClearingAreTheVendorPair)
{
    ASSERT_STATUS(STATUS_NOERROR, ConnectCCD());
    struct SCase {
        uint32_t ulIoctl;
        uint32_t ulStatus;
        size_t nDeviceCalls;
    };
    // The last column counts the device calls of the row's ioctl. The clears succeed without any,
    // and of the two vendor ioctls only CCD_IOCTL_VENDOR_10000 is passed on, while
    // CCD_IOCTL_VENDOR_10001 succeeds inside the channel.
    const SCase aCases[] = {
        {CLEAR_TX_QUEUE, STATUS_NOERROR, 0},
        {CLEAR_RX_QUEUE, STATUS_NOERROR, 0},
        {CLEAR_PERIODIC_MSGS, STATUS_NOERROR, 0},
        {CLEAR_MSG_FILTERS, STATUS_NOERROR, 0},
        {CCD_IOCTL_VENDOR_10000, STATUS_NOERROR, 1},
        {CCD_IOCTL_VENDOR_10001, STATUS_NOERROR, 0},
        {PROTOCOLBASE_IOCTL_START_REPEAT, ERR_NOT_SUPPORTED, 0},
        {PROTOCOLBASE_IOCTL_QUERY_REPEAT, ERR_NOT_SUPPORTED, 0},
        {FIVE_BAUD_INIT, ERR_NOT_SUPPORTED, 0},
        {FAST_INIT, ERR_NOT_SUPPORTED, 0},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.ulIoctl);
        m_device.ClearCalls();
        EXPECT_STATUS(c.ulStatus, m_pChannel->vIoctl(c.ulIoctl, nullptr, nullptr));
        EXPECT_EQ(IoctlsOf(c.ulIoctl), c.nDeviceCalls);
    }
    m_device.SetResult("vIoctl", ERR_FAILED);
    EXPECT_STATUS(ERR_FAILED, m_pChannel->vIoctl(CCD_IOCTL_VENDOR_10000, nullptr, nullptr)) << "the device's answer";
}

// ---- Messages ---------------------------------------------------------------------------

TEST_F(CCDTest, EveryWayOutChecksTheProtocolIdAndTheSize)
{
    struct SCase {
        const char* pszName;
        std::vector<std::pair<uint32_t, uint32_t>> vecMsgs;  // protocol id, size
        uint32_t ulStatus;
    };
    // A message holds 1 to 4128 bytes. In the two-message rows the first is good and the second
    // bad, and still nothing may reach the device, so the whole array has to be checked before its
    // first message is queued.
    const SCase aCases[] = {
        {"4128 bytes", {{CCD, 4128}}, STATUS_NOERROR},
        {"4129 bytes", {{CCD, 4129}}, ERR_INVALID_MSG},
        {"no byte", {{CCD, 0}}, ERR_INVALID_MSG},
        {"a second message of protocol 5", {{CCD, 2}, {5, 2}}, ERR_MSG_PROTOCOL_ID},
        {"a second message too long", {{CCD, 2}, {CCD, 4129}}, ERR_INVALID_MSG},
    };
    ASSERT_STATUS(STATUS_NOERROR, ConnectCCD());
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        m_device.ClearCalls();
        std::vector<SMsg> vecMsgs;
        for (const auto& msg : c.vecMsgs) {
            vecMsgs.push_back(SizedMsg(msg.first, msg.second));
        }
        EXPECT_STATUS(c.ulStatus, Write(vecMsgs));
        if (c.ulStatus == STATUS_NOERROR) {
            // The device write may happen after Write returns, so the row waits for it. Otherwise
            // a late write could land after the next row's ClearCalls and be counted against a row
            // that expects none.
            EXPECT_TRUE(WaitForDeviceWrites(vecMsgs.size()));
        } else {
            EXPECT_EQ(m_device.CountOf("vWriteMsgs"), 0u) << "nothing queued";
        }
    }
    // The two ways of starting periodic messages apply the same rules: one is tried with a foreign
    // protocol id, the other with an empty message and then with a good one.
    SMsg periodic = SizedMsg(5, 2);
    uint32_t ulMsgID = 0;
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, m_pChannel->vStartPeriodicMsg(&periodic.stMsg, &ulMsgID, 100, 1));
    SMsg empty = SizedMsg(CCD, 0);
    EXPECT_STATUS(ERR_INVALID_MSG, m_pChannel->vStartPeriodicMsgs(&empty.stMsg, &ulMsgID, 100));
    SMsg good = SizedMsg(CCD, 3);
    EXPECT_STATUS(STATUS_NOERROR, m_pChannel->vStartPeriodicMsgs(&good.stMsg, &ulMsgID, 100));
}

TEST_F(CCDTest, FiltersCheckOnlyTheProtocolIds)
{
    ASSERT_STATUS(STATUS_NOERROR, ConnectCCD());
    const SMsg ccd({0x24}, 0, CCD);
    const SMsg other({0x24}, 0, 5);
    // The foreign id is tried in each position, since a check of only one of the two messages
    // would let the other through.
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, StartFilter(PASS_FILTER, ccd, other));
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, StartFilter(PASS_FILTER, other, ccd));
    EXPECT_STATUS(STATUS_NOERROR, StartFilter(PASS_FILTER, ccd, ccd));
    EXPECT_STATUS(STATUS_NOERROR, StartFilter(BLOCK_FILTER, SMsg({0xFF}, 0, CCD, 0x40), SMsg({0x25}, 0, CCD, 0x40)))
        << "no TxFlags rule";
}

// ---- Receive ----------------------------------------------------------------------------

TEST_F(CCDTest, ReceivedMessagesAreQueuedAsTheirKindSays)
{
    struct SCase {
        const char* pszName;
        uint32_t ulRxStatus;
        uint32_t ulSize;
        bool bPassFilter;
        bool bLoopback;
        bool bQueued;
    };
    // A message proper needs a matching filter and 1 to 4128 bytes. An echo, marked by
    // TX_MSG_TYPE, depends on loopback alone: with it 4129 bytes are queued without a filter, and
    // without it even a pass filter does not help.
    const SCase aCases[] = {
        {"a message through the pass filter", 0, 4, true, false, true},
        {"4128 bytes", 0, 4128, true, false, true},
        {"no filter", 0, 4, false, false, false},
        {"no byte", 0, 0, true, false, false},
        {"4129 bytes", 0, 4129, true, false, false},
        {"an echo with loopback and no filter", TX_MSG_TYPE, 4, false, true, true},
        {"an echo of 4129 bytes with loopback", TX_MSG_TYPE, 4129, false, true, true},
        {"an echo without loopback", TX_MSG_TYPE, 4, true, false, false},
    };
    CProtocolBase::m_pDataLog = &m_dataLog;
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        const auto vecRead = ReceiveOnFreshChannel(SizedMsg(CCD, c.ulSize, c.ulRxStatus), CCD, c.bPassFilter,
                                                   CCD_PARAM_LOOPBACK, c.bLoopback);
        ASSERT_EQ(vecRead.size(), c.bQueued ? 1u : 0u);
        if (c.bQueued) {
            EXPECT_EQ(vecRead[0].stMsg.ulDataSize, c.ulSize);
            EXPECT_EQ(vecRead[0].stMsg.ulRxStatus, c.ulRxStatus);
        }
    }
    m_dataLog.Close();
    EXPECT_TRUE(DataLogLines().empty()) << "the channel writes no data log";
}

// CLEAR_MSG_FILTERS and the disconnect free the filter table on the
// application's thread while messages go on arriving.
TEST_F(CCDTest, TheCallbackNeverReachesATableThatIsBeingFreed)
{
    ASSERT_STATUS(STATUS_NOERROR, ConnectCCD());
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(CCD_PARAM_LOOPBACK, 1));
    RunCallbackAgainstClears(CCD, CCD);
}

}  // namespace
