// The ISO 15765 logical channel over fault-tolerant CAN against the recording
// fake device: what sets it apart from the dual-wire logical channel (codes
// and rates, the message check, the parameters, a transmit indication for
// every transmit record of its own addresses, and the receive texts).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FTChannelTest.h"
#include "protocols/FTCAN.h"
#include "protocols/FTISO15765_LOGICAL.h"
#include "support/StatusNames.h"

namespace {

using fttest::LastErrorText;
using SIsoMsg = kvxtest::STestMsg;

// Serves twice: as the status of a delivered transmit record, and as the mask that shows which of
// the two bits a read message carries.
constexpr uint32_t kTxDoneRecord = TX_MSG_TYPE | TX_INDICATION_SUCCESS;

// An 11-bit message or record: the identifier bytes, then the payload.
SIsoMsg IsoMsg(uint32_t ulId, std::vector<uint8_t> vecPayload, uint32_t ulRxStatus = 0,
               uint32_t ulProtocolID = ISO15765_LOGICAL, uint32_t ulTxFlags = 0)
{
    // All four identifier bytes are filled here, so 29-bit ids fit as well: 0x18DA10F1 gives 18 DA
    // 10 F1.
    std::vector<uint8_t> vec{static_cast<uint8_t>(ulId >> 24), static_cast<uint8_t>(ulId >> 16),
                             static_cast<uint8_t>(ulId >> 8), static_cast<uint8_t>(ulId)};
    vec.insert(vec.end(), vecPayload.begin(), vecPayload.end());
    return SIsoMsg(vec, ulRxStatus, ulProtocolID, ulTxFlags);
}

// Connect alone is enough for checks of rates and messages; tests that send or receive use Open,
// which also sets the address pair that decides which records belong to this channel.
class FTISO15765LogicalTest : public fttest::CFTChannelTest<CFTISO15765_LOGICAL> {
protected:
    // Uses the channel that is already there, so a test that connects repeatedly calls NewChannel
    // first. The pins come from m_vecPins, whose size is the pin count; an empty vector means no
    // pins.
    uint32_t Connect(uint32_t ulProtocolID = FTCAN_PS, uint32_t ulBaudRate = 125000)
    {
        RESOURCE_STRUCT stResource = {1, static_cast<uint32_t>(m_vecPins.size()), m_vecPins.data()};
        return m_pChannel->vConnect(ulProtocolID, 0, ulBaudRate, stResource, nullptr, nullptr, nullptr);
    }
    // Connected, with the local address 0x7E8 and the remote 0x7E0.
    void Open()
    {
        ASSERT_STATUS(STATUS_NOERROR, Connect());
        // Zeroed first, so the upper address bytes and the remaining fields are 0. An address is
        // stored high byte first, 0x7E8 as 00 00 07 E8.
        ISO15765_CHANNEL_DESCRIPTOR stDescriptor{};
        stDescriptor.aucLocalAddress[2] = 0x07;
        stDescriptor.aucLocalAddress[3] = 0xE8;
        stDescriptor.aucRemoteAddress[2] = 0x07;
        stDescriptor.aucRemoteAddress[3] = 0xE0;
        ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vLogicalChannelFlowControl(&stDescriptor));
    }
    // Calls the receive function directly with this channel instead of going through the callback
    // registered at the device.
    void Deliver(SIsoMsg record) { CISO15765_LOGICAL::OnISO15765RxMessage(&record.stMsg, m_pChannel.get()); }
    // Reads without waiting until the queue is empty and keeps whole messages, so that tests can
    // check order, status and handle.
    std::vector<SIsoMsg> ReadAll()
    {
        std::vector<SIsoMsg> vecRead;
        for (;;) {
            SIsoMsg msg(std::vector<uint8_t>(64, 0));
            uint32_t ulCount = 1;
            if (m_pChannel->vReadMsgs(&msg.stMsg, &ulCount, 0) != STATUS_NOERROR || ulCount == 0) {
                return vecRead;
            }
            // Cuts the 64-byte read buffer down to the bytes actually received.
            msg.vecData.resize(msg.stMsg.ulDataSize);
            vecRead.push_back(msg);
        }
    }

    // Holds the pins of the physical channel; the tests change it before Connect to try other
    // pairs or none.
    std::vector<uint32_t> m_vecPins{1, 9};
};

TEST_F(FTISO15765LogicalTest, ConnectRunsAsTheFaultTolerantIsoCodeAtItsRates)
{
    struct SCase {
        uint32_t ulProtocolID;
        std::vector<uint32_t> vecPins;  // of the physical channel
        uint32_t ulBaudRate;
        uint32_t ulResult;
        uint32_t ulCode;  // what the adapter is asked for on success
    };
    // The pins matter for the pin-switched codes only: FTCAN_CH2 on pins 1 and 9 still runs as
    // FTISO15765_CH2. Pins 6 and 14, or no pins, select no numbered channel and leave
    // FTISO15765_PS. For refused cases ulCode is not looked at.
    const SCase aCases[] = {
        // The pin-switched code runs on the numbered channel of its pins.
        {FTCAN_PS, {1, 9}, 125000, STATUS_NOERROR, FTISO15765_CH1},
        {FTCAN_PS, {3, 11}, 125000, STATUS_NOERROR, FTISO15765_CH2},
        {FTISO15765_PS, {1, 9}, 100000, STATUS_NOERROR, FTISO15765_CH1},
        {FTCAN_PS, {6, 14}, 125000, STATUS_NOERROR, FTISO15765_PS},
        {FTCAN_PS, {}, 125000, STATUS_NOERROR, FTISO15765_PS},
        {FTCAN_CH2, {1, 9}, 50000, STATUS_NOERROR, FTISO15765_CH2},
        {FTCAN_PS, {1, 9}, 83333, ERR_INVALID_BAUDRATE, 0},
        {FTCAN_PS, {1, 9}, 500000, ERR_INVALID_BAUDRATE, 0},
        {CAN, {1, 9}, 125000, ERR_INVALID_PROTOCOL_ID, 0},
        {ISO15765, {6, 14}, 125000, ERR_INVALID_PROTOCOL_ID, 0},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(::testing::Message() << "0x" << std::hex << c.ulProtocolID << " on "
                                          << ::testing::PrintToString(c.vecPins) << " at " << std::dec << c.ulBaudRate);
        m_device.ClearCalls();
        m_vecPins = c.vecPins;
        // The new channel comes after the pins are set and before the connect, as Connect does not
        // create one itself.
        NewChannel();
        ASSERT_STATUS(c.ulResult, Connect(c.ulProtocolID, c.ulBaudRate));
        const auto calls = m_device.CallsOf("vConnectProtocol");
        if (c.ulResult != STATUS_NOERROR) {
            // Rates and codes are checked before the adapter is asked, so a refusal leaves no
            // connect call behind.
            EXPECT_TRUE(calls.empty());
            continue;
        }
        ASSERT_EQ(calls.size(), 1u);
        // The first recorded argument is the protocol code.
        EXPECT_EQ(calls[0].vecArgs[0], c.ulCode);
        // The connect chose the pins, so FT_ISO15765_PS is not held back.
        EXPECT_EQ(GetConfig(ISO15765_LOGICAL_PARAM_BS_TX), 0xFFFFu);
    }
}

TEST_F(FTISO15765LogicalTest, MessageCheckLeavesIdentifierAndFlagBitsToTheAdapter)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    struct SCase {
        const char* pszName;
        uint32_t ulId;
        size_t nPayload;
        uint32_t ulTxFlags;
        bool bValid;
    };
    // The limit counts payload without the 4 identifier bytes. With ISO15765_ADDR_TYPE one payload
    // byte is the address extension, so 4096 bytes carry 4095 of data and pass, while the same
    // 4096 without the flag are refused.
    const SCase aCases[] = {
        {"identifier only", 0x7E0, 0, 0, false},
        {"4095 bytes", 0x7E0, 4095, 0, true},
        {"4096 bytes", 0x7E0, 4096, 0, false},
        {"extended, 4095 bytes", 0x7E0, 4096, ISO15765_ADDR_TYPE, true},
        {"11-bit identifier above 0x7FF", 0x800, 3, 0, true},
        {"other transmit flag", 0x7E0, 3, 0x20, true},
        {"29-bit on an 11-bit channel", 0x18DA10F1, 3, CAN_29BIT_ID, false},
    };
    for (const auto& c : aCases) {
        SIsoMsg msg = IsoMsg(c.ulId, std::vector<uint8_t>(c.nPayload, 0x11), 0, ISO15765_LOGICAL, c.ulTxFlags);
        EXPECT_EQ(m_pChannel->IsMsgValid(&msg.stMsg, false), c.bValid) << c.pszName;
    }
    // The size still says 6 bytes while the buffer is null, so the check has to look at the
    // pointer and not just at the size.
    SIsoMsg noData = IsoMsg(0x7E0, {1, 2});
    noData.stMsg.pucDataBuffer = nullptr;
    EXPECT_FALSE(m_pChannel->IsMsgValid(&noData.stMsg, false)) << "the address is read from the data";
}

TEST_F(FTISO15765LogicalTest, ThereIsNo805EAndThePhysicalChannelPassesOnlyLoopback)
{
    Open();
    // This reaches the adapter as well and is the first of the two configurations counted below.
    EXPECT_STATUS(STATUS_NOERROR, SetConfigs({{ISO15765_LOGICAL_PARAM_BS, 9}}));
    EXPECT_EQ(GetConfig(ISO15765_LOGICAL_PARAM_BS), 9u);
    EXPECT_STATUS(ERR_NOT_SUPPORTED, SetConfigs({{ISO15765_LOGICAL_PARAM_805E, 3}}));
    EXPECT_STATUS(ERR_NOT_SUPPORTED, GetConfig(ISO15765_LOGICAL_PARAM_805E));
    // Sent through the physical channel's ioctl, the same parameter that was just refused is
    // passed over with success, and the list goes on to the loopback entry behind it.
    EXPECT_STATUS(STATUS_NOERROR, SetConfigs({{ISO15765_LOGICAL_PARAM_805E, 3}, {ISO15765_LOGICAL_PARAM_LOOPBACK, 1}},
                                             ISO15765_LOGICAL_IOCTL_PHYSICAL_SET_CONFIG));
    const auto vecConfigs = m_device.SetConfigs();
    // Block size and loopback: nothing of 805E arrived, from either ioctl. An ASSERT, because
    // entry 1 is read next.
    ASSERT_EQ(vecConfigs.size(), 2u);
    EXPECT_EQ(vecConfigs[1].ulParameter, static_cast<uint32_t>(ISO15765_LOGICAL_PARAM_LOOPBACK));

    // An empty list is a failure with its own text, not a request that trivially succeeds.
    EXPECT_STATUS(ERR_FAILED, SetConfigs({}));
    EXPECT_EQ(LastErrorText(), "FT_ISO15765 : Invalid NumOfParams value");
}

TEST_F(FTISO15765LogicalTest, EveryTransmitRecordOfItsAddressesIsAnIndicationWithItsOwnHandle)
{
    Open();
    // Loopback is what adds the echo; with it, an own transmit record yields two messages.
    ASSERT_STATUS(STATUS_NOERROR,
                  SetConfigs({{ISO15765_LOGICAL_PARAM_LOOPBACK, 1}}, ISO15765_LOGICAL_IOCTL_PHYSICAL_SET_CONFIG));
    SIsoMsg msg = IsoMsg(0x7E0, {0x22, 0xF1, 0x90});
    // Deliberately unlike the record handles 21 and 22, so the check below can tell whose handle
    // an indication carries.
    msg.stMsg.ulMsgHandle = 7;
    uint32_t ulCount = 1;
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vWriteMsgs(&msg.stMsg, &ulCount, 0, 0));

    // Two records follow one write. Both must be reported, so the channel cannot pair records with
    // its writes and drop the surplus.
    for (uint32_t ulHandle : {21u, 22u}) {
        SIsoMsg record = IsoMsg(0x7E0, {0x22, 0xF1, 0x90}, kTxDoneRecord, FTISO15765_PS);
        record.stMsg.ulMsgHandle = ulHandle;
        Deliver(record);
    }
    // A sister channel's transmission on the same adapter server.
    Deliver(IsoMsg(0x7E1, {0x3E, 0x00}, kTxDoneRecord, FTISO15765_PS));

    const auto vecRead = ReadAll();
    // Two own records times two messages; the record for 0x7E1 is not the remote address 0x7E0 and
    // adds none.
    ASSERT_EQ(vecRead.size(), 4u) << "an indication and an echo per own record, nothing of the sister's";
    // The messages come in pairs, the indication before the echo: indexes 0 and 1 for handle 21,
    // then 2 and 3 for handle 22.
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const PASSTHRU_MSG& stIndication = vecRead[2 * i].stMsg;
        EXPECT_EQ(stIndication.ulDataSize, 0u);
        EXPECT_EQ(stIndication.ulMsgHandle, 21u + i);
        // The record had both bits set. The indication keeps just the success bit, and the echo
        // below just the transmit bit.
        EXPECT_EQ(stIndication.ulRxStatus & kTxDoneRecord, static_cast<uint32_t>(TX_INDICATION_SUCCESS));
        EXPECT_EQ(stIndication.ulProtocolID, static_cast<uint32_t>(ISO15765_LOGICAL));
        const PASSTHRU_MSG& stEcho = vecRead[2 * i + 1].stMsg;
        // Four identifier bytes and the three payload bytes; the indication, by contrast, carries
        // no data.
        EXPECT_EQ(stEcho.ulDataSize, 7u);
        EXPECT_EQ(stEcho.ulRxStatus & kTxDoneRecord, static_cast<uint32_t>(TX_MSG_TYPE));
    }
}

TEST_F(FTISO15765LogicalTest, OnlyFaultTolerantIsoRecordsAreTakenAndEachIsLoggedUnderItsBus)
{
    Open();
    struct SCase {
        uint32_t ulCode;
        bool bQueued;
        const char* pszChannel;
        const char* pszProtocol;
    };
    // Neither pins nor a numbered channel need match the connected one: FTISO15765_CH2 is queued
    // although the connect ran on pins 1 and 9. A raw FTCAN record is logged but not queued.
    const SCase aCases[] = {
        {FTISO15765_PS, true, "J1962 Pins 0x0000", "FTISO15765"},
        {FTISO15765_CH2, true, "Channel 2", "FTISO15765"},
        {FTCAN_CH1, false, "Channel 1", "FTCAN"},
        {0x8005, false, "", ""},  // the dual-wire ISO 15765 server
    };
    for (const auto& c : aCases) {
        // The id is the local address 0x7E8 throughout, so the code alone decides between queued
        // and dropped.
        Deliver(IsoMsg(0x7E8, {0x62, 0xF1, 0x90}, 0, c.ulCode));
    }
    Deliver(IsoMsg(0x7E9, {0x62, 0xF1, 0x90}, 0, FTISO15765_PS));  // another local address

    const auto vecRead = ReadAll();
    // The two ISO codes of the table. Read messages carry ISO15765_LOGICAL in place of the code
    // they arrived with.
    ASSERT_EQ(vecRead.size(), 2u);
    for (const auto& msg : vecRead)
        EXPECT_EQ(msg.stMsg.ulProtocolID, static_cast<uint32_t>(ISO15765_LOGICAL));
    const auto vecLines = DataLogLines();
    // Five records were delivered and five lines logged, the dropped ones included. The fifth, for
    // the foreign address 0x7E9, is counted but its texts are not compared.
    ASSERT_EQ(vecLines.size(), 5u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(aCases[i].pszChannel);
        EXPECT_EQ(vecLines[i][0], aCases[i].pszChannel);
        EXPECT_EQ(vecLines[i][1], aCases[i].pszProtocol);
    }
}

}  // namespace
