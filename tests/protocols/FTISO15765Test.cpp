// The physical ISO 15765 channel on fault-tolerant CAN against the recording
// fake device: what sets it apart from the dual-wire one (ids and rates, its
// parameters with CAN_MIXED_FORMAT, the filter rules of the mixed-format
// setting, the raw frames of its fault-tolerant CAN id and the data-log texts).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FTChannelTest.h"
#include "protocols/FTCAN.h"
#include "protocols/FTISO15765.h"
#include "support/StatusNames.h"

namespace {

using fttest::LastErrorText;
using SMsg = kvxtest::STestMsg;

// An 11-bit message of the given id: the identifier bytes, then the payload.
SMsg Msg(uint32_t ulProtocolID, uint32_t ulId, std::vector<uint8_t> vecPayload = {}, uint32_t ulRxStatus = 0)
{
    // Two id bytes go in, so this form holds ids up to 0xFFFF; 0x7E8 gives 00 00 07 E8.
    std::vector<uint8_t> vec{0, 0, static_cast<uint8_t>(ulId >> 8), static_cast<uint8_t>(ulId)};
    vec.insert(vec.end(), vecPayload.begin(), vecPayload.end());
    return SMsg(vec, ulRxStatus, ulProtocolID);
}

// The base fixture supplies the fake device, the channel and the GetConfig/SetConfigs helpers. The
// methods here shorten the calls of the tests: they return the raw status, so one helper serves
// accepted and refused cases alike.
class FTISO15765Test : public fttest::CFTChannelTest<CFTISO15765> {
protected:
    // Builds a new channel before connecting, so a test may call it repeatedly and no
    // configuration carries over from the connect before. The resource is connector 1 with the two
    // pins of m_aulPins.
    uint32_t Connect(uint32_t ulProtocolID = FTISO15765_CH1, uint32_t ulBaudRate = 125000)
    {
        NewChannel();
        RESOURCE_STRUCT stResource = {1, 2, m_aulPins};
        return m_pChannel->vConnect(ulProtocolID, 0, ulBaudRate, stResource, nullptr, nullptr, nullptr);
    }
    uint32_t SetConfig(uint32_t ulParameter, uint32_t ulValue) { return SetConfigs({{ulParameter, ulValue}}); }
    // The filter id is thrown away, since the tests check the status alone. Without pFlow the
    // channel gets a null flow control message, as pass and block filters take it.
    uint32_t StartFilter(uint32_t ulType, const SMsg& mask, const SMsg& pattern, const SMsg* pFlow = nullptr)
    {
        uint32_t ulFilterID = 0;
        return m_pChannel->vStartMsgFilter(ulType, &mask.stMsg, &pattern.stMsg,
                                           pFlow != nullptr ? &pFlow->stMsg : nullptr, &ulFilterID);
    }
    // Plays the adapter by running the callback that the channel registered at connect, on the
    // test's own thread, so the effects are there when it returns. It needs a connected channel; a
    // failed ASSERT leaves this helper but not the calling test.
    void Deliver(SMsg msg)
    {
        ASSERT_NE(m_device.RxCallback(), nullptr);
        m_device.RxCallback()(&msg.stMsg, m_device.RxChannel());
    }
    // Empties the receive queue one message at a time and returns how many came out. The timeout
    // of 0 keeps it from waiting, and an error status or a count of 0 ends the loop.
    size_t CountRead()
    {
        size_t n = 0;
        for (;;) {
            // 64 bytes are ample, as the longest message delivered in these tests has 4 identifier
            // and 4 payload bytes.
            SMsg msg(std::vector<uint8_t>(64, 0));
            uint32_t ulCount = 1;
            if (m_pChannel->vReadMsgs(&msg.stMsg, &ulCount, 0) != STATUS_NOERROR || ulCount == 0) {
                return n;
            }
            ++n;
        }
    }

    // A member rather than a local, because the resource structure holds a pointer to it.
    uint32_t m_aulPins[2] = {1, 9};
};

TEST_F(FTISO15765Test, ConnectTakesTheFaultTolerantRatesAndStartsAtTheTransmitDefaults)
{
    struct SCase {
        uint32_t ulProtocolID;
        uint32_t ulBaudRate;
        uint32_t ulResult;
    };
    // The refused rates differ per code here, but the accepted set reached is 125000, 50000 and
    // 100000.
    const SCase aCases[] = {
        {FTISO15765_PS, 250000, ERR_INVALID_BAUDRATE}, {FTISO15765_CH1, 500000, ERR_INVALID_BAUDRATE},
        {FTISO15765_CH2, 33333, ERR_INVALID_BAUDRATE}, {FTISO15765_PS, 125000, STATUS_NOERROR},
        {FTISO15765_CH2, 50000, STATUS_NOERROR},       {FTISO15765_CH1, 100000, STATUS_NOERROR},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(::testing::Message() << "0x" << std::hex << c.ulProtocolID << " at " << std::dec << c.ulBaudRate);
        // Drops the connects of earlier cases, so that the count of 0 below speaks for this case
        // alone.
        m_device.ClearCalls();
        ASSERT_STATUS(c.ulResult, Connect(c.ulProtocolID, c.ulBaudRate));
        if (c.ulResult != STATUS_NOERROR) {
            EXPECT_EQ(m_device.CountOf("vConnectProtocol"), 0u);
            continue;
        }
        // FT_ISO15765_PS holds back its operations until pins are chosen.
        if (c.ulProtocolID == FTISO15765_PS) {
            // GetConfig returns either the value or the failing status in one number, which is why
            // it can be compared with a status here and with values below.
            EXPECT_STATUS(ERR_PIN_INVALID, GetConfig(ISO15765_PARAM_DATA_RATE));
            // The pins are packed one per byte: 0x0109 is pin 1 and pin 9.
            ASSERT_STATUS(STATUS_NOERROR, m_pChannel->CheckJ1962Pins(0x0109));
        }
        EXPECT_EQ(GetConfig(ISO15765_PARAM_DATA_RATE), c.ulBaudRate);
        // 0xFFFF lies outside the block size range, where 0x100 is already refused, yet it is the
        // value both transmit parameters start with.
        EXPECT_EQ(GetConfig(FTISO15765_PARAM_BS_TX), 0xFFFFu);
        EXPECT_EQ(GetConfig(FTISO15765_PARAM_STMIN_TX), 0xFFFFu);
        EXPECT_EQ(GetConfig(ISO15765_PARAM_BS), 0u);
        EXPECT_EQ(GetConfig(ISO15765_PARAM_STMIN), 0u);
        EXPECT_EQ(GetConfig(FTISO15765_PARAM_WFT_MAX), 0u);
        EXPECT_EQ(GetConfig(FTISO15765_PARAM_CAN_MIXED_FORMAT), 0u);
    }
}

TEST_F(FTISO15765Test, ParametersCheckTheirRangesAndOnlyStoredOnesReachTheAdapter)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    struct SCase {
        uint32_t ulParameter;
        uint32_t ulValue;
        uint32_t ulResult;
        bool bSent;
    };
    // Two kinds of refusal are told apart: 500000 is no rate of this bus and is not supported,
    // while 1000001 is an invalid value. The sample point and jump width are a third kind,
    // accepted but neither sent nor stored.
    const SCase aCases[] = {
        {ISO15765_PARAM_DATA_RATE, 50000, STATUS_NOERROR, true},
        {ISO15765_PARAM_DATA_RATE, 500000, ERR_NOT_SUPPORTED, false},
        {ISO15765_PARAM_DATA_RATE, 1000001, ERR_INVALID_IOCTL_VALUE, false},
        {ISO15765_PARAM_BIT_SAMPLE_POINT, 70, STATUS_NOERROR, false},
        {ISO15765_PARAM_SYNC_JUMP_WIDTH, 20, STATUS_NOERROR, false},
        {FTISO15765_PARAM_BS_TX, 0x100, ERR_INVALID_IOCTL_VALUE, false},
        {FTISO15765_PARAM_BS_TX, 8, STATUS_NOERROR, true},
        {FTISO15765_PARAM_STMIN_TX, 0xFFFF, STATUS_NOERROR, true},
        {FTISO15765_PARAM_WFT_MAX, 256, ERR_INVALID_IOCTL_VALUE, false},
        {FTISO15765_PARAM_WFT_MAX, 3, STATUS_NOERROR, true},
        {FTISO15765_PARAM_CAN_MIXED_FORMAT, 3, ERR_NOT_SUPPORTED, false},
        {FTISO15765_PARAM_CAN_MIXED_FORMAT, 2, STATUS_NOERROR, true},
        {ISO15765_PARAM_805E, 3, ERR_NOT_SUPPORTED, false},
    };
    // A running total over the whole table: it ends at 5, for the data rate, BS_TX, STMIN_TX,
    // WFT_MAX and the mixed format.
    size_t nSent = 0;
    for (const auto& c : aCases) {
        SCOPED_TRACE(::testing::Message() << "0x" << std::hex << c.ulParameter << " = " << c.ulValue);
        EXPECT_STATUS(c.ulResult, SetConfig(c.ulParameter, c.ulValue));
        nSent += c.bSent ? 1 : 0;
        // Checked after refused cases too, so a value that was sent before being refused would
        // show as one configuration too many.
        EXPECT_EQ(m_device.SetConfigs().size(), nSent);
        if (c.bSent) {
            EXPECT_EQ(GetConfig(c.ulParameter), c.ulValue);
        }
    }
    // The table wrote 70 with success, so reading 80 shows that the write was accepted without
    // effect.
    EXPECT_EQ(GetConfig(ISO15765_PARAM_BIT_SAMPLE_POINT), 80u) << "kept at its defined start value";
    EXPECT_STATUS(ERR_NOT_SUPPORTED, GetConfig(ISO15765_PARAM_805E));
    // Both the count is 0 and the pointer null; the count decides the answer, ERR_FAILED with its
    // text.
    SCONFIG_LIST stEmpty = {0, nullptr};
    EXPECT_STATUS(ERR_FAILED, m_pChannel->vIoctl(SET_CONFIG, &stEmpty, nullptr));
    EXPECT_EQ(LastErrorText(), "FT_ISO15765 : Invalid NumOfParams value");
}

TEST_F(FTISO15765Test, FilterProtocolIdsFollowTheMixedFormatSetting)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(FTISO15765_PS));
    // Pins 3 and 11. Until they are chosen, the FTISO15765_PS channel refuses its operations.
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->CheckJ1962Pins(0x030B));
    // The mask covers all 11 identifier bits, so together with the pattern it selects the single
    // id 0x7E8.
    const SMsg rawMask = Msg(FTCAN_PS, 0x7FF);
    const SMsg rawPattern = Msg(FTCAN_PS, 0x7E8);
    const SMsg isoMask = Msg(FTISO15765_PS, 0x7FF);
    const SMsg isoPattern = Msg(FTISO15765_PS, 0x7E8);
    const SMsg isoFlow = Msg(FTISO15765_PS, 0x7E0);

    // Plants a known text, so that the text found below must come from the refused filter.
    SetLastErrorText("unchanged");
    EXPECT_STATUS(ERR_INVALID_FILTER_ID, StartFilter(PASS_FILTER, rawMask, rawPattern)) << "mixed format off";
    EXPECT_EQ(LastErrorText(), "ISO15765 : Invalid FilterType value");
    // A flow control filter wants the ISO code in all of its messages: this call fails on the mask
    // and pattern, the next on the flow control message alone.
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, StartFilter(FLOW_CONTROL_FILTER, rawMask, rawPattern, &isoFlow));
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, StartFilter(FLOW_CONTROL_FILTER, isoMask, isoPattern, &rawPattern));
    EXPECT_STATUS(STATUS_NOERROR, StartFilter(FLOW_CONTROL_FILTER, isoMask, isoPattern, &isoFlow));

    // The setting takes effect on a running channel, with a flow control filter already started.
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(FTISO15765_PARAM_CAN_MIXED_FORMAT, 1));
    // Now pass and block filters are open, but for the raw code of this channel: the ISO code is
    // refused, and so is a pattern with the dual-wire CAN code.
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, StartFilter(PASS_FILTER, isoMask, isoPattern));
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, StartFilter(BLOCK_FILTER, rawMask, Msg(CAN, 0x7E8)));
    EXPECT_STATUS(STATUS_NOERROR, StartFilter(PASS_FILTER, rawMask, rawPattern));
}

TEST_F(FTISO15765Test, RawFramesOfTheFaultTolerantIdNeedMixedFormat)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(FTISO15765_CH2));
    SMsg raw = Msg(FTCAN_CH2, 0x7DF, {0x02, 0x01, 0x00});
    SMsg dualWire = Msg(CAN, 0x7DF, {0x02, 0x01, 0x00});
    // The count is passed by pointer and may come back changed, so it is set to 1 again before the
    // later writes.
    uint32_t ulCount = 1;
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, m_pChannel->vWriteMsgs(&raw.stMsg, &ulCount, 0));
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(FTISO15765_PARAM_CAN_MIXED_FORMAT, 1));
    ulCount = 1;
    EXPECT_STATUS(STATUS_NOERROR, m_pChannel->vWriteMsgs(&raw.stMsg, &ulCount, 0));
    ulCount = 1;
    // Mixed format opens the channel to the fault-tolerant raw code, not to raw CAN frames in
    // general.
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, m_pChannel->vWriteMsgs(&dualWire.stMsg, &ulCount, 0));

    // A received raw frame passes the pass filter; an ISO message of a sister
    // channel code is data-logged under its own channel.
    const SMsg mask = Msg(FTCAN_CH2, 0);
    // All mask bytes are 0, so no identifier bit is compared and any raw frame matches.
    ASSERT_STATUS(STATUS_NOERROR, StartFilter(PASS_FILTER, mask, mask));
    // The channel is FTISO15765_CH2, yet this frame is logged as Channel 4: the log text follows
    // the code in the message, not the connected channel.
    Deliver(Msg(0x9483, 0x7E8, {0x03, 0x41, 0x00, 0x10}));
    Deliver(Msg(FTISO15765_PS, 0x7E8, {0x62, 0xF1, 0x90}));
    // One message is read while two lines are logged, so a message need not be queued to appear in
    // the data log.
    EXPECT_EQ(CountRead(), 1u);
    const auto vecLines = DataLogLines();
    ASSERT_EQ(vecLines.size(), 2u);
    EXPECT_EQ(vecLines[0][0], "Channel 4");
    EXPECT_EQ(vecLines[0][1], "FTCAN");
    EXPECT_EQ(vecLines[1][0], "") << "FT_ISO15765_PS without pins assigned";
    EXPECT_EQ(vecLines[1][1], "FTISO15765");
}

TEST_F(FTISO15765Test, J1962PinsTakeTheFaultTolerantPairs)
{
    struct SCase {
        uint32_t ulPins;
        uint32_t ulResult;
    };
    // Each byte is a pin. 0x10109 has a bit above the two bytes and 0x0404 names pin 4 twice, both
    // invalid values; 0x060E is pins 6 and 14, well formed but not a pair of this bus, hence not
    // supported.
    const SCase aCases[] = {
        {0, ERR_NOT_SUPPORTED},
        {0x10109, ERR_INVALID_IOCTL_VALUE},
        {0x0404, ERR_INVALID_IOCTL_VALUE},
        {0x0501, ERR_INVALID_IOCTL_VALUE},
        {0x060E, ERR_NOT_SUPPORTED},
        {0x0109, STATUS_NOERROR},
        {0x030B, STATUS_NOERROR},
    };
    for (const auto& c : aCases) {
        EXPECT_STATUS(c.ulResult, m_pChannel->CheckJ1962Pins(c.ulPins)) << std::hex << c.ulPins;
    }
}

}  // namespace
