// The fault-tolerant CAN channel class against the recording fake device:
// what sets it apart from dual-wire CAN (pins, rates, parameters, the
// message protocol id, the receive texts and another client's frames).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FTChannelTest.h"
#include "protocols/CANRules.h"
#include "protocols/FTCAN.h"
#include "support/CallbackPump.h"
#include "support/StatusNames.h"

namespace {

using fttest::LastErrorText;
using SFTMsg = kvxtest::STestMsg;

// Exercises connect, configuration, sending and receiving of the channel through its public calls,
// and checks three outcomes: the status returned, what the fake device recorded, and what the data
// log holds. Frames are built with a four-byte identifier, high byte first, so 7 and 0xDF give
// 0x7DF, followed by the payload. Received frames enter through the device's callback and must
// pass the filter table before they can be read, so the receive tests connect and start a filter
// before delivering. The log is read last, because fetching its lines closes it.
SFTMsg FTFrame(uint8_t ucHigh, uint8_t ucLow, std::vector<uint8_t> vecPayload = {}, uint32_t ulRxStatus = 0)
{
    std::vector<uint8_t> vec{0, 0, ucHigh, ucLow};
    vec.insert(vec.end(), vecPayload.begin(), vecPayload.end());
    return SFTMsg(vec, ulRxStatus, FTCAN_PS);
}

// Adds to the shared fixture what a CAN channel needs: pins to connect with, frames to deliver,
// and a filter that lets them through.
class FTCANTest : public fttest::CFTChannelTest<CFTCAN> {
protected:
    uint32_t Connect(uint32_t ulBaudRate = 125000, std::vector<uint32_t> vecPins = {1, 9}, uint32_t ulConnector = 1)
    {
        // The pins are moved into a member because the resource structure holds only a pointer to
        // them. The list thus stays valid after this method returns, until the next Connect
        // replaces it.
        m_vecPins = std::move(vecPins);
        RESOURCE_STRUCT stResource = {ulConnector, static_cast<uint32_t>(m_vecPins.size()), m_vecPins.data()};
        return m_pChannel->vConnect(FTCAN_PS, 0, ulBaudRate, stResource, nullptr, nullptr, nullptr);
    }
    void Deliver(SFTMsg frame)
    {
        ASSERT_NE(m_device.RxCallback(), nullptr);
        m_device.RxCallback()(&frame.stMsg, m_device.RxChannel());
    }
    // Empties the receive queue one message at a time with a zero timeout and stops at the first
    // status other than STATUS_NOERROR or a count of 0. An empty queue therefore gives an empty
    // vector.
    std::vector<SFTMsg> ReadAll()
    {
        std::vector<SFTMsg> vecRead;
        for (;;) {
            // Each round needs a fresh 64-byte buffer, because the previous one was cut to the
            // size of the frame read.
            SFTMsg msg(std::vector<uint8_t>(64, 0));
            uint32_t ulCount = 1;
            if (m_pChannel->vReadMsgs(&msg.stMsg, &ulCount, 0) != STATUS_NOERROR || ulCount == 0) {
                return vecRead;
            }
            // Cutting the buffer to the received size makes vecData.back() the last payload byte
            // rather than padding.
            msg.vecData.resize(msg.stMsg.ulDataSize);
            vecRead.push_back(msg);
        }
    }
    // One all-zero message serves as both mask and pattern. With every identifier bit masked out,
    // 0x7E8 & 0 equals the pattern 0, so any identifier matches.
    uint32_t StartPassAll()
    {
        const SFTMsg zero = FTFrame(0, 0);
        uint32_t ulId = 0;
        return m_pChannel->vStartMsgFilter(PASS_FILTER, &zero.stMsg, &zero.stMsg, nullptr, &ulId);
    }

    std::vector<uint32_t> m_vecPins;
};

// ---- Connect ---------------------------------------------------------------------------

TEST_F(FTCANTest, ConnectTakesTheFaultTolerantPinsAndRatesOnly)
{
    struct SCase {
        const char* pszName;
        uint32_t ulConnector;
        std::vector<uint32_t> vecPins;
        uint32_t ulBaudRate;
        uint32_t ulResult;
        uint32_t ulProtocolID;  // the adapter's channel on success
    };
    // The refused rows each vary one thing from an accepted one. Pins 3/11 are fine on connector 1
    // but not on the J1939 cable, and 9/1 fails although 1/9 passes, so order counts.
    const SCase aCases[] = {
        {"1/9 at 125000", 1, {1, 9}, 125000, STATUS_NOERROR, FTCAN_CH1},
        {"3/11 at 50000", 1, {3, 11}, 50000, STATUS_NOERROR, FTCAN_CH2},
        {"1/9 at 100000", 1, {1, 9}, 100000, STATUS_NOERROR, FTCAN_CH1},
        {"1/9 at 250000", 1, {1, 9}, 250000, ERR_INVALID_BAUDRATE, 0},
        {"1/9 at 83333", 1, {1, 9}, 83333, ERR_INVALID_BAUDRATE, 0},
        {"dual-wire pins 6/14", 1, {6, 14}, 125000, ERR_PIN_INVALID, 0},
        {"reversed pins", 1, {9, 1}, 125000, ERR_PIN_INVALID, 0},
        {"three resources", 1, {1, 9, 3}, 125000, ERR_PIN_INVALID, 0},
        {"J1939 cable", CANRULES_J1939_CONNECTOR, {3, 11}, 125000, ERR_PIN_INVALID, 0},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        // Old records are cleared and a new channel is made for each row, so neither an earlier
        // connection nor its recorded call can affect the result.
        m_device.ClearCalls();
        NewChannel();
        ASSERT_STATUS(c.ulResult, Connect(c.ulBaudRate, c.vecPins, c.ulConnector));
        const auto calls = m_device.CallsOf("vConnectProtocol");
        if (c.ulResult != STATUS_NOERROR) {
            // Bad pins and rates are turned down before the adapter is asked to connect.
            EXPECT_TRUE(calls.empty());
            continue;
        }
        ASSERT_EQ(calls.size(), 1u);
        // The caller asked for FTCAN_PS; the pins decide which adapter channel is opened, 1/9
        // giving FTCAN_CH1 and 3/11 giving FTCAN_CH2.
        EXPECT_EQ(calls[0].vecArgs[0], c.ulProtocolID);
        EXPECT_EQ(m_pChannel->GetProtocolID(), c.ulProtocolID);
        EXPECT_EQ(GetConfig(CANRULES_PARAM_DATA_RATE), c.ulBaudRate);
    }
}

// ---- Parameters ------------------------------------------------------------------------

TEST_F(FTCANTest, OnlyDataRateAndLoopbackAreParameters)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    struct SCase {
        uint32_t ulParameter;
        uint32_t ulValue;
        uint32_t ulResult;
    };
    // Two kinds of refusal are kept apart. A rate of 4 or 1000001 is out of range and gives
    // ERR_INVALID_IOCTL_VALUE, while 500000 lies within the range but is not offered on this
    // channel and gives ERR_NOT_SUPPORTED.
    const SCase aCases[] = {
        {CANRULES_PARAM_DATA_RATE, 50000, STATUS_NOERROR},
        {CANRULES_PARAM_DATA_RATE, 500000, ERR_NOT_SUPPORTED},  // a dual-wire rate
        {CANRULES_PARAM_DATA_RATE, 4, ERR_INVALID_IOCTL_VALUE},
        {CANRULES_PARAM_DATA_RATE, 1000001, ERR_INVALID_IOCTL_VALUE},
        {CANRULES_PARAM_DATA_RATE, 100000, STATUS_NOERROR},
        {CANRULES_PARAM_LOOPBACK, 2, ERR_INVALID_IOCTL_VALUE},
        {CANRULES_PARAM_LOOPBACK, 1, STATUS_NOERROR},
        {CANRULES_PARAM_805E, 3, ERR_NOT_SUPPORTED},
        {CANRULES_PARAM_10003, 1, ERR_NOT_SUPPORTED},
    };
    // Counts the accepted rows, three in this table: the rates 50000 and 100000 and the loopback
    // value 1.
    size_t nSent = 0;
    for (const auto& c : aCases) {
        SCOPED_TRACE(::testing::Message() << "0x" << std::hex << c.ulParameter << " = " << std::dec << c.ulValue);
        EXPECT_STATUS(c.ulResult, SetConfigs({{c.ulParameter, c.ulValue}}));
        if (c.ulResult == STATUS_NOERROR) {
            ++nSent;
            EXPECT_EQ(GetConfig(c.ulParameter), c.ulValue);
        }
    }
    EXPECT_EQ(m_device.SetConfigs().size(), nSent) << "only accepted values reach the adapter";
    // GetConfig returns the ioctl status in place of a value when the query fails, which is why
    // its result can be compared with a status here.
    EXPECT_STATUS(ERR_NOT_SUPPORTED, GetConfig(CANRULES_PARAM_805E));
    // The setters of the RP1210 form follow the same table.
    EXPECT_STATUS(STATUS_NOERROR, m_pChannel->SetDataRate(125000));
    // The same rate of 250000 is refused with ERR_INVALID_BAUDRATE when it is passed to vConnect,
    // so the status depends on the way in.
    EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->SetDataRate(250000));
    EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->SetParam805E(3));

    // A list with no entries is an error, not a successful request that does nothing.
    SCONFIG_LIST stEmpty = {0, nullptr};
    EXPECT_STATUS(ERR_FAILED, m_pChannel->vIoctl(GET_CONFIG, &stEmpty, nullptr));
    EXPECT_EQ(LastErrorText(), "FT_CAN : Invalid NumOfParams value");
}

TEST_F(FTCANTest, PinChecksOfTheRP1210FormTakeTheFaultTolerantPairs)
{
    struct SCase {
        bool bJ1939;
        uint32_t ulPins;
        uint32_t ulResult;
    };
    // A pin pair is packed one byte per pin: 0x030B is pins 3 and 11. Two equal pins, as in
    // 0x0505, are an invalid value, whereas 0x060E is a proper pair (6 and 14) that this channel
    // does not offer. No connection is made first, so the checks must work without one.
    const SCase aCases[] = {
        {false, 0x0109, STATUS_NOERROR},    {false, 0x030B, STATUS_NOERROR},
        {false, 0x060E, ERR_NOT_SUPPORTED}, {false, 0x0505, ERR_INVALID_IOCTL_VALUE},
        {true, 0x0304, STATUS_NOERROR},     {true, 0x0809, STATUS_NOERROR},
        {true, 0x0607, ERR_NOT_SUPPORTED},  {true, 0x0606, ERR_INVALID_IOCTL_VALUE},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(::testing::Message() << (c.bJ1939 ? "J1939 " : "J1962 ") << std::hex << c.ulPins);
        EXPECT_STATUS(c.ulResult,
                      c.bJ1939 ? m_pChannel->CheckJ1939Pins(c.ulPins) : m_pChannel->CheckJ1962Pins(c.ulPins));
    }
}

// ---- Messages --------------------------------------------------------------------------

TEST_F(FTCANTest, MessagesCarryTheFaultTolerantProtocolId)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    // This has the same bytes as the good frame below and differs only in the protocol id, so the
    // three refusals can come only from that field.
    SFTMsg dualWire = FTFrame(7, 0xDF, {0x3E});
    dualWire.stMsg.ulProtocolID = CAN;
    uint32_t ulCount = 1;
    uint32_t ulId = 0;
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, m_pChannel->vWriteMsgs(&dualWire.stMsg, &ulCount, 0, 1));
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, m_pChannel->vStartPeriodicMsg(&dualWire.stMsg, &ulId, 100, 1));
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID,
                  m_pChannel->vStartMsgFilter(PASS_FILTER, &dualWire.stMsg, &dualWire.stMsg, nullptr, &ulId));

    SFTMsg good = FTFrame(7, 0xDF, {0x3E});
    ulCount = 1;
    EXPECT_STATUS(STATUS_NOERROR, m_pChannel->vWriteMsgs(&good.stMsg, &ulCount, 0, 1));
    EXPECT_STATUS(STATUS_NOERROR, m_pChannel->vStartPeriodicMsg(&good.stMsg, &ulId, 100, 1));
    // Plants a known text so that the comparison below proves the filter call wrote its own.
    SetLastErrorText("unchanged");
    // The messages passed are valid, so it is the filter type that is refused. Its text begins
    // with "CAN", unlike the "FT_CAN" text of an empty parameter list.
    EXPECT_STATUS(ERR_INVALID_FILTER_ID,
                  m_pChannel->vStartMsgFilter(FLOW_CONTROL_FILTER, &good.stMsg, &good.stMsg, nullptr, &ulId));
    EXPECT_EQ(LastErrorText(), "CAN : Invalid FilterType value");
}

// ---- Receive ---------------------------------------------------------------------------

TEST_F(FTCANTest, FramesAreLoggedUnderTheirChannelAndQueuedAsFaultTolerant)
{
    // The channel is opened on 3/11, yet the frames below carry other codes as well. The code in
    // the frame, not the connection, decides the channel text in the log.
    ASSERT_STATUS(STATUS_NOERROR, Connect(125000, {3, 11}));
    ASSERT_STATUS(STATUS_NOERROR, StartPassAll());
    struct SCase {
        uint32_t ulCode;
        const char* pszChannel;
    };
    // Only the log tells these codes apart. The last one leaves both the channel and the protocol
    // column blank, but its frame is still queued.
    const SCase aCases[] = {
        {FTCAN_CH2, "Channel 2"},
        {FTCAN_CH1, "Channel 1"},
        {FTCAN_PS, "J1962 Pins 0x0000"},  // the selection that a connect marks
        {CAN, ""},                        // no code of this channel
    };
    for (const auto& c : aCases) {
        SFTMsg frame = FTFrame(7, 0xE8, {0x41});
        frame.stMsg.ulProtocolID = c.ulCode;
        Deliver(frame);
    }
    const auto vecRead = ReadAll();
    ASSERT_EQ(vecRead.size(), 4u);
    // Whatever code a frame arrived with, the reader sees the id it connected with.
    for (const auto& msg : vecRead)
        EXPECT_EQ(msg.stMsg.ulProtocolID, static_cast<uint32_t>(FTCAN_PS));
    const auto vecLines = DataLogLines();
    // The lines are in order of delivery, so index i matches row i of the table. The columns used
    // are channel, protocol and direction.
    ASSERT_EQ(vecLines.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(aCases[i].pszChannel);
        EXPECT_EQ(vecLines[i][0], aCases[i].pszChannel);
        EXPECT_EQ(vecLines[i][1], aCases[i].ulCode == CAN ? "" : "FTCAN");
        EXPECT_EQ(vecLines[i][2], "Rx");
    }
}

TEST_F(FTCANTest, AnotherClientsFrameIsReceivedAndOnlyOwnEchoesNeedLoopback)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    ASSERT_STATUS(STATUS_NOERROR, StartPassAll());
    // The payload bytes 1, 2 and 3 number the frames, so the reads below show which of them got
    // through.
    Deliver(FTFrame(7, 0xE0, {1}, TX_MSG_TYPE));                 // own echo, loopback off
    Deliver(FTFrame(7, 0xE0, {2}, CANRULES_OTHER_CLIENT_ECHO));  // another client's
    ASSERT_STATUS(STATUS_NOERROR, SetConfigs({{CANRULES_PARAM_LOOPBACK, 1}}));
    Deliver(FTFrame(7, 0xE0, {3}, TX_MSG_TYPE));
    const auto vecRead = ReadAll();
    // Frame 1 is missing from the queue because loopback was still off when it arrived; switching
    // it on later does not bring it back.
    ASSERT_EQ(vecRead.size(), 2u);
    EXPECT_EQ(vecRead[0].vecData.back(), 2);
    EXPECT_EQ(vecRead[0].stMsg.ulRxStatus & TX_MSG_TYPE, 0u);
    EXPECT_EQ(vecRead[1].vecData.back(), 3);
    const auto vecLines = DataLogLines();
    // All three frames are logged, including the echo that was kept from the reader, so the log
    // does not depend on the loopback setting.
    ASSERT_EQ(vecLines.size(), 3u);
    EXPECT_EQ(vecLines[0][2], "Tx");
    EXPECT_EQ(vecLines[1][2], "Rx") << "only receive-status bit 0 marks a transmission";
    EXPECT_EQ(vecLines[2][2], "Tx");
}

// Another client's frames take the receive path here, through the filter
// table: frames arrive without pause while filters start and go and the
// channel finally disconnects. Under the sanitizer build a table freed under
// the callback is a use after free.
TEST_F(FTCANTest, TheCallbackNeverReachesAFilterTableThatIsBeingFreed)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    // With loopback on, own echoes are not dropped early, so all three kinds of frame that the
    // pump sends go on to the filter table.
    ASSERT_STATUS(STATUS_NOERROR, SetConfigs({{CANRULES_PARAM_LOOPBACK, 1}}));
    // Callback and channel are fetched once, before the pump starts, so the pump needs nothing
    // more from the device while the test thread works on it.
    PROTOCOL_RX_CALLBACK pfnCallback = m_device.RxCallback();
    CProtocolBase* pChannel = m_device.RxChannel();
    // The pump is local to the test, so it is gone before TearDown destroys the channel that it
    // calls into.
    kvxtest::CCallbackPump pump(pfnCallback, pChannel, [](uint32_t i) {
        // The status rotates with i % 3: a plain received frame, an own echo, then another
        // client's frame. The payload byte wraps after 255, which does no harm as nothing reads
        // it.
        const uint32_t aulStatus[] = {0, TX_MSG_TYPE, CANRULES_OTHER_CLIENT_ECHO};
        return FTFrame(7, 0xE8, {static_cast<uint8_t>(i)}, aulStatus[i % 3]);
    });

    for (int iRound = 0; iRound < 100; ++iRound) {
        ASSERT_STATUS(STATUS_NOERROR, StartPassAll());
        ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(CLEAR_MSG_FILTERS, nullptr, nullptr));
        // Clearing the queue in each round keeps the frames that nobody reads from piling up.
        ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(CLEAR_RX_QUEUE, nullptr, nullptr));
    }
    // The last round left no filters, so one is started again to give vDisconnect a table to free
    // while frames are still arriving.
    ASSERT_STATUS(STATUS_NOERROR, StartPassAll());
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vDisconnect());
}

}  // namespace
