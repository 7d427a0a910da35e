// The ISO 15765 logical channel over single-wire CAN against the recording
// fake device: what sets it apart from the dual-wire logical channel (codes
// and rates, no repeat messages and no 0x805E, a transmit indication for
// every transmit record of its own addresses, the adapter's speed
// indications and the receive texts).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SWChannelTest.h"
#include "common/ProtocolManager.h"
#include "j2534/LastError.h"
#include "protocols/ChannelClassList.h"
#include "protocols/SWCAN.h"
#include "protocols/SWISO15765_LOGICAL.h"
#include "support/FakeDevice.h"
#include "support/StatusNames.h"

namespace {

using swtest::LastErrorText;
using SIsoMsg = kvxtest::STestMsg;

// The status of a record that reports a finished transmission: it is marked as a transmit record
// and as a success at once.
constexpr uint32_t kTxDoneRecord = TX_MSG_TYPE | TX_INDICATION_SUCCESS;

// An 11-bit message or record: the identifier bytes, then the payload.
SIsoMsg IsoMsg(uint32_t ulId, std::vector<uint8_t> vecPayload, uint32_t ulRxStatus = 0,
               uint32_t ulProtocolID = SWISO15765_CH1)
{
    // High byte first behind two zero bytes: 0x7E8 becomes 00 00 07 E8, the same layout as the
    // addresses in the channel descriptor.
    std::vector<uint8_t> vec{0, 0, static_cast<uint8_t>(ulId >> 8), static_cast<uint8_t>(ulId)};
    vec.insert(vec.end(), vecPayload.begin(), vecPayload.end());
    return SIsoMsg(vec, ulRxStatus, ulProtocolID);
}

// Works on the channel that SetUp made. Connect does not replace it, so a test that connects
// several times has to put a new one in m_pChannel first.
class SWISO15765LogicalTest : public swtest::CSWChannelTest<CSWISO15765_LOGICAL> {
protected:
    uint32_t Connect(uint32_t ulProtocolID = SWCAN_PS, uint32_t ulBaudRate = SWCAN_NS_RATE)
    {
        // The pin count follows m_vecPins, so emptying that vector connects without a pin.
        RESOURCE_STRUCT stResource = {1, static_cast<uint32_t>(m_vecPins.size()), m_vecPins.data()};
        return m_pChannel->vConnect(ulProtocolID, 0, ulBaudRate, stResource, nullptr, nullptr, nullptr);
    }
    // Connected, with the local address 0x7E8 and the remote 0x7E0.
    void Open()
    {
        ASSERT_STATUS(STATUS_NOERROR, Connect());
        ISO15765_CHANNEL_DESCRIPTOR stDescriptor{};
        // The addresses are four bytes, high byte first, and the descriptor starts zeroed. Setting
        // bytes 2 and 3 to 07 and E8 therefore gives the 11-bit id 0x7E8.
        stDescriptor.aucLocalAddress[2] = 0x07;
        stDescriptor.aucLocalAddress[3] = 0xE8;
        stDescriptor.aucRemoteAddress[2] = 0x07;
        stDescriptor.aucRemoteAddress[3] = 0xE0;
        ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vLogicalChannelFlowControl(&stDescriptor));
    }
    uint32_t SetPhysicalConfig(std::vector<SCONFIG> vecConfigs)
    {
        // The physical channel below has a configuration ioctl of its own, apart from SET_CONFIG.
        // The list points into the by-value vector, which lives until the call returns.
        SCONFIG_LIST stList = {static_cast<uint32_t>(vecConfigs.size()), vecConfigs.data()};
        return m_pChannel->vIoctl(ISO15765_LOGICAL_IOCTL_PHYSICAL_SET_CONFIG, &stList, nullptr);
    }

    std::vector<uint32_t> m_vecPins{1};
};

TEST(SWISO15765LogicalClassRow, TheLibrarysChannelManagerMakesItForTheSingleWireIsoCodes)
{
    // Declared before the manager and so destroyed after it: the channels made below hold a
    // pointer to this device.
    kvxtest::CFakeDevice device;
    CProtocolManager manager(&g_TraceLog, &g_DataLog, ChannelClassList());
    for (uint32_t ulCode : {0x8007u, 0x9380u}) {
        SCOPED_TRACE(ulCode);
        uint32_t ulId = 0;
        ASSERT_STATUS(STATUS_NOERROR, manager.CreateProtocolObject(ulCode, &device, &ulId, true));
        // The id handed back is the index into the manager's table. The cast gives null for a
        // channel of another class, so this checks the class and not just that something was made.
        EXPECT_NE(dynamic_cast<CSWISO15765_LOGICAL*>(manager.m_pProtocolObj[ulId]), nullptr);
    }
}

TEST_F(SWISO15765LogicalTest, ConnectRunsAsTheSingleWireIsoCodeAtItsRates)
{
    struct SCase {
        uint32_t ulProtocolID;
        std::vector<uint32_t> vecPins;  // of the physical channel
        uint32_t ulBaudRate;
        uint32_t ulResult;
        uint32_t ulCode;  // what the adapter is asked for on success
    };
    // The caller names the physical channel and the adapter is asked for the matching ISO code:
    // SWCAN_CH1 + 2 becomes SWISO15765_CH1 + 2. SWCAN_PS becomes SWISO15765_CH1 with pin 1, but
    // SWISO15765_PS when no pin is given. Dual-wire CAN is refused by its protocol id, before its
    // rate could matter.
    const SCase aCases[] = {
        // The pin-switched code runs on the adapter's channel of pin 1.
        {SWCAN_PS, {1}, 33333, STATUS_NOERROR, SWISO15765_CH1},
        {SWISO15765_PS, {1}, 83333, STATUS_NOERROR, SWISO15765_CH1},
        {SWCAN_PS, {}, 33330, STATUS_NOERROR, SWISO15765_PS},
        {SWCAN_CH1 + 2, {1}, 33333, STATUS_NOERROR, SWISO15765_CH1 + 2},
        {SWCAN_PS, {1}, 500000, ERR_INVALID_BAUDRATE, 0},
        {SWCAN_PS, {1}, 125000, ERR_INVALID_BAUDRATE, 0},
        {CAN, {1}, 33333, ERR_INVALID_PROTOCOL_ID, 0},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(::testing::Message() << "0x" << std::hex << c.ulProtocolID << " on "
                                          << ::testing::PrintToString(c.vecPins) << " at " << std::dec << c.ulBaudRate);
        m_device.ClearCalls();
        m_vecPins = c.vecPins;
        // A new channel lets each row start unconnected; the pins are set first because Connect
        // reads them.
        m_pChannel = NewChannel();
        ASSERT_STATUS(c.ulResult, Connect(c.ulProtocolID, c.ulBaudRate));
        const auto calls = m_device.CallsOf("vConnectProtocol");
        if (c.ulResult != STATUS_NOERROR) {
            // Neither a wrong rate nor a wrong protocol id may get as far as the adapter.
            EXPECT_TRUE(calls.empty());
            continue;
        }
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].vecArgs[0], c.ulCode);
        // Here parameters can be read straight after the connect, even in the row without pins.
        // The physical pin-switched channel answers ERR_PIN_INVALID until its pin is set.
        EXPECT_EQ(GetConfig(ISO15765_LOGICAL_PARAM_BS_TX), 0xFFFFu) << "the connect chose the pin";
    }
}

TEST_F(SWISO15765LogicalTest, NoRepeatMessagesNo805EAndThePhysicalChannelPassesOnlyLoopback)
{
    Open();
    for (uint32_t ulIoctlID :
         {PROTOCOLBASE_IOCTL_START_REPEAT, PROTOCOLBASE_IOCTL_QUERY_REPEAT, PROTOCOLBASE_IOCTL_STOP_REPEAT}) {
        SCOPED_TRACE(ulIoctlID);
        EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vIoctl(ulIoctlID, nullptr, nullptr));
    }
    // An ordinary parameter is set and read back first, so the refusal of 0x805E after it is about
    // that parameter and not about configuration in general.
    EXPECT_STATUS(STATUS_NOERROR, SetConfig({{ISO15765_LOGICAL_PARAM_STMIN, 9}}));
    EXPECT_EQ(GetConfig(ISO15765_LOGICAL_PARAM_STMIN), 9u);
    EXPECT_STATUS(ERR_NOT_SUPPORTED, GetConfig(ISO15765_LOGICAL_PARAM_805E));
    // The physical list as a whole succeeds although it contains 0x805E. What the adapter received
    // last has to be the loopback setting.
    EXPECT_STATUS(STATUS_NOERROR,
                  SetPhysicalConfig({{ISO15765_LOGICAL_PARAM_805E, 3}, {ISO15765_LOGICAL_PARAM_LOOPBACK, 1}}));
    const auto vecConfigs = m_device.SetConfigs();
    ASSERT_FALSE(vecConfigs.empty());
    EXPECT_EQ(vecConfigs.back().ulParameter, static_cast<uint32_t>(ISO15765_LOGICAL_PARAM_LOOPBACK));
    // An empty list fails as on the physical channel and with the same text, which does not
    // mention the logical channel.
    EXPECT_STATUS(ERR_FAILED, SetConfig({}));
    EXPECT_EQ(LastErrorText(), "SWISO15765 : Invalid NumOfParams value");
}

TEST_F(SWISO15765LogicalTest, EveryTransmitRecordOfItsAddressesIsAnIndicationWithItsOwnHandle)
{
    Open();
    for (uint32_t ulHandle : {21u, 22u}) {
        // Transmit records bear the remote address 0x7E0, the one the channel sends to. Nothing
        // was written beforehand, so the indication cannot depend on a pending message.
        SIsoMsg record = IsoMsg(0x7E0, {0x22, 0xF1, 0x90}, kTxDoneRecord);
        record.stMsg.ulMsgHandle = ulHandle;
        Deliver(record);
    }
    const auto vecRead = ReadAll();
    ASSERT_EQ(vecRead.size(), 2u);
    for (size_t i = 0; i < vecRead.size(); ++i) {
        SCOPED_TRACE(i);
        // The record's three payload bytes are gone: an indication tells that the message went
        // out, not what was in it.
        EXPECT_EQ(vecRead[i].stMsg.ulDataSize, 0u);
        // Handles 21 and 22 come back in the order of delivery, so two records for the same
        // address are neither merged nor mixed up.
        EXPECT_EQ(vecRead[i].stMsg.ulMsgHandle, 21u + i);
    }
}

// The adapter's speed indications reach the application at once: no
// address of theirs is matched, no data-log line is written, and they carry
// the protocol id of the channel's other records.
TEST_F(SWISO15765LogicalTest, SpeedIndicationsAreQueuedWithoutAddressMatchOrDataLog)
{
    Open();
    // Delivered on either side of a message that gets dropped, which shows that the drop disturbs
    // neither the order nor the next indication.
    Deliver(SIsoMsg({}, SWCAN_CAN_HS_RX, SWISO15765_CH1));
    Deliver(IsoMsg(0x7E9, {0x62, 0xF1, 0x90}));  // another local address: dropped
    Deliver(SIsoMsg({}, SWCAN_CAN_NS_RX, SWISO15765_CH1));
    const auto vecRead = ReadAll();
    ASSERT_EQ(vecRead.size(), 2u);
    EXPECT_EQ(vecRead[0].stMsg.ulRxStatus, SWCAN_CAN_HS_RX);
    EXPECT_EQ(vecRead[1].stMsg.ulRxStatus, SWCAN_CAN_NS_RX);
    for (const auto& msg : vecRead) {
        // The records came in as SWISO15765_CH1; the channel puts its own id in before it queues
        // them.
        EXPECT_EQ(msg.stMsg.ulProtocolID, static_cast<uint32_t>(ISO15765_LOGICAL));
        EXPECT_EQ(msg.stMsg.ulDataSize, 0u);
    }
    // The one line belongs to the message for 0x7E9: it is logged although its address does not
    // match and the application never gets it.
    EXPECT_EQ(DataLogLines().size(), 1u) << "only the message's line";
}

TEST_F(SWISO15765LogicalTest, OnlySingleWireIsoRecordsAreTakenAndEachIsLoggedUnderItsBus)
{
    Open();
    struct SCase {
        uint32_t ulCode;
        const char* pszChannel;
        const char* pszProtocol;
    };
    // All three records bear the right local address, so the protocol code alone decides. The
    // first is queued and logged with its names, the second is logged as raw CAN without being
    // queued, and the third leaves a line with both names empty.
    const SCase aCases[] = {
        {SWISO15765_CH1, "Channel 1", "SWISO15765"},
        {SWCAN_CH1 + 1, "Channel 2", "SWCAN"},
        {0x8005, "", ""},  // the dual-wire ISO 15765 server
    };
    for (const auto& c : aCases) {
        Deliver(IsoMsg(0x7E8, {0x62, 0xF1, 0x90}, 0, c.ulCode));
    }
    const auto vecRead = ReadAll();
    ASSERT_EQ(vecRead.size(), 1u);
    EXPECT_EQ(vecRead[0].stMsg.ulProtocolID, static_cast<uint32_t>(ISO15765_LOGICAL));
    const auto vecLines = DataLogLines();
    ASSERT_EQ(vecLines.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(aCases[i].pszChannel);
        // "Channel 2" comes from the code in the record, although this channel runs on the
        // adapter's first one.
        EXPECT_EQ(vecLines[i][0], aCases[i].pszChannel);
        EXPECT_EQ(vecLines[i][1], aCases[i].pszProtocol);
    }
}

}  // namespace
