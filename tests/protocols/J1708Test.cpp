// The J1708 channel class against the recording fake device: the cables and
// the one rate of connect, the two parameters and what reaches the adapter,
// the message checks of every way in and out, the data-log line of every
// message that arrives, the start-of-message indication, and the pin words
// of the RP1210 form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SerialBusChannelFixture.h"
#include "protocols/J1708.h"
#include "protocols/J1708Rules.h"
#include "support/TestMsg.h"

namespace {

using serialtest::SizedMsg;
using serialtest::SMsg;

// Two ids name the same protocol: the application writes, filters and reads with kJ1708, while the
// adapter is connected under kCode and delivers its messages with it. Mixing them up is an error
// the tests below provoke on purpose.
constexpr uint32_t kJ1708 = J1708RULES_PROTOCOL_ID;
constexpr uint32_t kCode = J1708RULES_CODE;
constexpr uint32_t kJ1708Cable = J1708RULES_CONNECTOR_J1708;
constexpr uint32_t kJ1939Cable = J1708RULES_CONNECTOR_J1939;

// Supplies the shared serial-bus fixture with the parts that are specific to J1708: how to build
// the channel over the fake device and how to connect it.
class J1708Test : public serialtest::CSerialBusFixture<CJ1708> {
protected:
    // The caller owns the returned channel; the tests hand it straight to m_pChannel.reset().
    CJ1708* Make() override { return new CJ1708(&m_device, &g_TraceLog, &m_dataLog); }
    // Fixes cable, pins and rate to an accepted combination, so a test that uses it varies nothing
    // but the flags.
    uint32_t ConnectCable(uint32_t ulFlags = 0) { return Connect(kJ1708, kJ1708Cable, {1, 2}, 9600, ulFlags); }
    uint32_t ConnectDefault() override { return ConnectCable(); }
};

// ---- Connect ---------------------------------------------------------------------------

TEST_F(J1708Test, ConnectTakesTheTwoCablesAtNineThousandSixHundredOnly)
{
    struct SCase {
        const char* pszName;
        uint32_t ulConnector;
        std::vector<uint32_t> vecPins;
        uint32_t ulBaudRate;
        uint32_t ulStatus;
    };
    // Each refused row departs from an accepted one in a single respect, so its status can come
    // from that rule alone. Pin order counts: {2, 1} fails where {1, 2} passes. So does the exact
    // number of pins, and connector 1 is refused even with the pins of the J1708 cable.
    const SCase aCases[] = {
        {"J1708 cable", kJ1708Cable, {1, 2}, 9600, STATUS_NOERROR},
        {"J1939 cable", kJ1939Cable, {6, 7}, 9600, STATUS_NOERROR},
        {"J1939 cable at 19200", kJ1939Cable, {6, 7}, 19200, ERR_INVALID_BAUDRATE},
        {"J1708 cable at 10400", kJ1708Cable, {1, 2}, 10400, ERR_INVALID_BAUDRATE},
        {"pins reversed", kJ1708Cable, {2, 1}, 9600, ERR_PIN_INVALID},
        {"pins of the other cable", kJ1708Cable, {6, 7}, 9600, ERR_PIN_INVALID},
        {"one pin", kJ1708Cable, {1}, 9600, ERR_PIN_INVALID},
        {"three pins", kJ1708Cable, {1, 2, 3}, 9600, ERR_PIN_INVALID},
        {"J1962 connector", 1, {1, 2}, 9600, ERR_PIN_INVALID},
        {"no pins", kJ1939Cable, {}, 9600, ERR_PIN_INVALID},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        m_device.ClearCalls();
        // A fresh channel for each row, since an accepted row leaves its channel connected. The
        // calls are cleared first, so the count below covers this row's connect alone.
        m_pChannel.reset(Make());
        ASSERT_STATUS(c.ulStatus, Connect(kJ1708, c.ulConnector, c.vecPins, c.ulBaudRate));
        const auto calls = m_device.CallsOf("vConnectProtocol");
        if (c.ulStatus != STATUS_NOERROR) {
            EXPECT_TRUE(calls.empty()) << "refused before the adapter is asked";
            continue;
        }
        // Must be an ASSERT: the lines below index calls[0].
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].vecArgs[0], kCode) << "the adapter's J1708 channel";
        EXPECT_EQ(calls[0].vecArgs[2], 9600u);
        // Connecting also registers the static receive callback with the device; without it no
        // message would reach the channel.
        EXPECT_EQ(m_device.RxCallback(), &CJ1708::OnJ1708RxMessage);
        EXPECT_EQ(GetConfig(J1708RULES_PARAM_DATA_RATE), 9600u);
    }
}

TEST_F(J1708Test, ConnectHandsTheAdapterOnlyTheChecksumAndKLineFlags)
{
    struct SCase {
        uint32_t ulFlags;
        uint32_t ulSent;
    };
    // The application's bits are repacked for the adapter: 0x200 becomes 1, 0x1000 becomes 2, and
    // both together 3. In the last row 0x100 and 0x800 are dropped and only 0x200 gets through,
    // giving 1. None of these flags makes the connect fail.
    const SCase aCases[] = {{0, 0}, {0x200, 1}, {0x1000, 2}, {0x1200, 3}, {0x100 | 0x800 | 0x200, 1}};
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.ulFlags);
        m_device.ClearCalls();
        m_pChannel.reset(Make());
        ASSERT_STATUS(STATUS_NOERROR, ConnectCable(c.ulFlags));
        ASSERT_EQ(m_device.CallsOf("vConnectProtocol").size(), 1u);
        EXPECT_EQ(m_device.CallsOf("vConnectProtocol")[0].vecArgs[1], c.ulSent);
    }
}

TEST_F(J1708Test, ARefusedConnectLeavesTheChannelUnconnected)
{
    // The arguments are good, so the refusal comes from the adapter, and its status must reach the
    // caller unchanged.
    m_device.SetResult("vConnectProtocol", ERR_FAILED);
    EXPECT_STATUS(ERR_FAILED, ConnectCable());
    EXPECT_FALSE(m_pChannel->IsConnected());
    // No callback may stay registered, or the device could call into a channel that never
    // connected.
    EXPECT_EQ(m_device.RxCallback(), nullptr);
}

// ---- Configuration ---------------------------------------------------------------------

TEST_F(J1708Test, SetConfigChecksEachValueAndSendsWhatItAccepts)
{
    struct SCase {
        const char* pszName;
        uint32_t ulParameter;
        uint32_t ulValue;
        uint32_t ulStatus;
    };
    // A rate is judged twice: 4 and 500001 lie outside the permitted range and are invalid values,
    // while 19200 lies inside it but is not the one rate served, so it is not supported. Loopback
    // takes 0 or 1 only. Parameters outside these two are not supported, whatever their value.
    const SCase aCases[] = {
        {"the one rate", J1708RULES_PARAM_DATA_RATE, 9600, STATUS_NOERROR},
        {"a rate in range", J1708RULES_PARAM_DATA_RATE, 19200, ERR_NOT_SUPPORTED},
        {"a rate below range", J1708RULES_PARAM_DATA_RATE, 4, ERR_INVALID_IOCTL_VALUE},
        {"a rate above range", J1708RULES_PARAM_DATA_RATE, 500001, ERR_INVALID_IOCTL_VALUE},
        {"loopback on", J1708RULES_PARAM_LOOPBACK, 1, STATUS_NOERROR},
        {"loopback off", J1708RULES_PARAM_LOOPBACK, 0, STATUS_NOERROR},
        {"loopback 2", J1708RULES_PARAM_LOOPBACK, 2, ERR_INVALID_IOCTL_VALUE},
        {"P1_MAX", 0x07, 10, ERR_NOT_SUPPORTED},
        {"J1708_PINS", 0x803E, 0x0102, ERR_NOT_SUPPORTED},
    };
    ASSERT_STATUS(STATUS_NOERROR, ConnectCable());
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        // The last argument is true for accepted values only: a refused value must not reach the
        // adapter.
        ExpectSetConfig(c.ulParameter, c.ulValue, c.ulStatus, c.ulStatus == STATUS_NOERROR);
    }
}

TEST_F(J1708Test, AValueTheAdapterRefusesIsNotKept)
{
    ASSERT_STATUS(STATUS_NOERROR, ConnectCable());
    // Set after the connect, so only the SetConfig below meets the failure; it is lifted again
    // before the value is read back.
    m_device.SetResult("vIoctl", ERR_FAILED);
    EXPECT_STATUS(ERR_FAILED, SetConfig(J1708RULES_PARAM_LOOPBACK, 1));
    m_device.SetResult("vIoctl", STATUS_NOERROR);
    EXPECT_EQ(GetConfig(J1708RULES_PARAM_LOOPBACK), 0u);
    // Checks the behaviour as well as the stored value. An echo is queued without any filter when
    // loopback is on, so an empty queue shows that the refused 1 had no effect.
    Deliver(SizedMsg(kCode, 3, TX_MSG_TYPE));
    EXPECT_TRUE(ReadAll().empty()) << "loopback stayed off";
}

TEST_F(J1708Test, ConfigListsAreCheckedBeforeTheirEntries)
{
    ASSERT_STATUS(STATUS_NOERROR, ConnectCable());
    for (uint32_t ulIoctl : {GET_CONFIG, SET_CONFIG}) {
        SCOPED_TRACE(ulIoctl);
        EXPECT_STATUS(ERR_NULL_PARAMETER, m_pChannel->vIoctl(ulIoctl, nullptr, nullptr));
        // Count and pointer are both bad here, and the answer is ERR_FAILED, not
        // ERR_NULL_PARAMETER: the count is checked before the entry pointer.
        SCONFIG_LIST stEmpty = {0, nullptr};
        // A known text is planted first, so the comparison below proves that the call itself wrote
        // the message.
        SetLastErrorText("unchanged");
        EXPECT_STATUS(ERR_FAILED, m_pChannel->vIoctl(ulIoctl, &stEmpty, nullptr));
        EXPECT_EQ(fw1test::LastErrorText(), "J1708 : Invalid NumOfParams value");
        SCONFIG_LIST stNoEntries = {1, nullptr};
        EXPECT_STATUS(ERR_NULL_PARAMETER, m_pChannel->vIoctl(ulIoctl, &stNoEntries, nullptr));
    }
    // The entries before an unknown one stay answered.
    SCONFIG astConfig[] = {{J1708RULES_PARAM_DATA_RATE, 0}, {0x03, 0}, {J1708RULES_PARAM_LOOPBACK, 7}};
    // The entries are walked in order: the first changes from 0 to 9600, 0x03 stops the walk, and
    // the third is never reached. Its 7 is not a legal loopback value, so it can only be the one
    // planted here.
    SCONFIG_LIST stList = {3, astConfig};
    EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vIoctl(GET_CONFIG, &stList, nullptr));
    EXPECT_EQ(astConfig[0].ulValue, 9600u);
    EXPECT_EQ(astConfig[2].ulValue, 7u) << "the walk ends at the unknown parameter";
}

TEST_F(J1708Test, OnlyTheConfigurationAndClearIoctlsAreServed)
{
    ASSERT_STATUS(STATUS_NOERROR, ConnectCable());
    // Installs a pass filter so that CLEAR_MSG_FILTERS has something to remove; without it the
    // empty read below would prove nothing.
    ASSERT_STATUS(STATUS_NOERROR, PassAll(kJ1708));
    for (uint32_t ulIoctl : {CLEAR_TX_QUEUE, CLEAR_RX_QUEUE, CLEAR_PERIODIC_MSGS, CLEAR_MSG_FILTERS}) {
        EXPECT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(ulIoctl, nullptr, nullptr)) << ulIoctl;
    }
    Deliver(SizedMsg(kCode, 2));
    EXPECT_TRUE(ReadAll().empty()) << "CLEAR_MSG_FILTERS took the pass filter away";
    // Forgets the calls made so far, so the final count of zero speaks for the refused ioctls
    // alone.
    m_device.ClearCalls();
    const uint32_t aulRefused[] = {READ_PIN_VOLTAGE,
                                   FIVE_BAUD_INIT,
                                   FAST_INIT,
                                   CLEAR_FUNCT_MSG_LOOKUP_TABLE,
                                   PROTOCOLBASE_IOCTL_START_REPEAT,
                                   PROTOCOLBASE_IOCTL_STOP_REPEAT,
                                   0x10000,
                                   0x10001};
    // Both pointers are null, yet the answer is ERR_NOT_SUPPORTED: an unserved ioctl is turned
    // down by its id, before its arguments matter.
    for (uint32_t ulIoctl : aulRefused) {
        EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vIoctl(ulIoctl, nullptr, nullptr)) << std::hex << ulIoctl;
    }
    EXPECT_EQ(m_device.CountOf("vIoctl"), 0u);
}

// ---- Messages ---------------------------------------------------------------------------

TEST_F(J1708Test, EveryWayOutChecksTheProtocolIdAndTheSize)
{
    struct SCase {
        const char* pszName;
        uint32_t ulProtocolID;
        uint32_t ulSize;
        uint32_t ulStatus;
        uint32_t ulPeriodicStatus;  // the periodic table holds short messages only
    };
    // The size limits are 1 and 4095 inclusive. The two rows with a foreign id have a good size,
    // so only the id can be the reason for refusal.
    const SCase aCases[] = {
        {"one byte", kJ1708, 1, STATUS_NOERROR, STATUS_NOERROR},
        {"4095 bytes", kJ1708, 4095, STATUS_NOERROR, ERR_INVALID_MSG},
        {"4096 bytes", kJ1708, 4096, ERR_INVALID_MSG, ERR_INVALID_MSG},
        {"no byte", kJ1708, 0, ERR_INVALID_MSG, ERR_INVALID_MSG},
        {"the adapter's code", kCode, 2, ERR_MSG_PROTOCOL_ID, ERR_MSG_PROTOCOL_ID},
        {"J1939", 0x8000, 2, ERR_MSG_PROTOCOL_ID, ERR_MSG_PROTOCOL_ID},
    };
    ASSERT_STATUS(STATUS_NOERROR, ConnectCable());
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        const SMsg msg = SizedMsg(c.ulProtocolID, c.ulSize);
        EXPECT_STATUS(c.ulStatus, Write({msg}));
        PASSTHRU_MSG stMsg = msg.stMsg;
        // Set anew for each row, because vWriteMsgs takes the count by pointer and may change it.
        uint32_t ulCount = 1;
        EXPECT_STATUS(c.ulStatus, m_pChannel->vWriteMsgs(&stMsg, &ulCount, 0, 0)) << "the interface's write";
        uint32_t ulMsgID = 0;
        EXPECT_STATUS(c.ulPeriodicStatus, m_pChannel->vStartPeriodicMsg(&stMsg, &ulMsgID, 100, 1));
        EXPECT_STATUS(c.ulPeriodicStatus, m_pChannel->vStartPeriodicMsgs(&stMsg, &ulMsgID, 100));
    }
    // The first bad message stops the write before any is sent.
    ASSERT_TRUE(WaitForDeviceWrites(4)) << "both forms of the two good cases";
    // Accepted messages reach the device some time after the write returns. The wait for all four,
    // two good rows times two forms of write, has to come first; a late one would otherwise be
    // counted after this clear.
    m_device.ClearCalls();
    // The good message stands first in both lists. A channel that sent while it checked would have
    // passed it on before finding the bad one, and the count below would not be zero.
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, Write({SizedMsg(kJ1708, 2), SizedMsg(kCode, 2)}));
    EXPECT_STATUS(ERR_INVALID_MSG, Write({SizedMsg(kJ1708, 2), SizedMsg(kJ1708, 0)}));
    EXPECT_EQ(m_device.CountOf("vWriteMsgs"), 0u);
}

TEST_F(J1708Test, FiltersTakeTheApplicationsIdAndNoFlowControl)
{
    ASSERT_STATUS(STATUS_NOERROR, ConnectCable());
    const SMsg app({0x80}, 0, kJ1708);
    const SMsg code({0x80}, 0, kCode);
    // The wrong id is tried in each of the two filter messages in turn, since checking just one of
    // them would let the other through.
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, StartFilter(PASS_FILTER, code, app));
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, StartFilter(PASS_FILTER, app, code));
    SetLastErrorText("unchanged");
    // Both messages carry the right id, so the filter type alone causes this refusal.
    EXPECT_STATUS(ERR_INVALID_FILTER_ID, StartFilter(FLOW_CONTROL_FILTER, app, app));
    EXPECT_EQ(fw1test::LastErrorText(), "J1708 : Invalid FilterType value");
    // Placed before the accepted filters, so it covers the three refusals only: none of them got
    // as far as the adapter.
    EXPECT_EQ(m_device.CountOf("vStartFilter"), 0u);
    EXPECT_STATUS(STATUS_NOERROR, StartFilter(BLOCK_FILTER, app, app));
    EXPECT_STATUS(STATUS_NOERROR, StartFilter(PASS_FILTER, SMsg({0}, 0, kJ1708, 0x40), SMsg({0}, 0, kJ1708, 0x40)))
        << "no TxFlags rule";
}

// ---- Receive ----------------------------------------------------------------------------

TEST_F(J1708Test, ReceivedMessagesAreQueuedAsTheirKindSays)
{
    struct SCase {
        const char* pszName;
        uint32_t ulRxStatus;
        uint32_t ulSize;
        bool bPassFilter;
        bool bLoopback;
        bool bQueued;
    };
    // The kind of message decides which rule applies. Ordinary messages need a pass filter and 1
    // to 4095 bytes. A start of message needs neither filter nor data. For an echo loopback alone
    // decides: it is queued without a filter when loopback is on, and dropped despite a pass
    // filter when it is off.
    const SCase aCases[] = {
        {"a message through the pass filter", 0, 5, true, false, true},
        {"a message without a filter", 0, 5, false, false, false},
        {"a message too long", 0, 4096, true, false, false},
        {"a message without data", 0, 0, true, false, false},
        {"start of message without a filter", START_OF_MESSAGE, 1, false, false, true},
        {"start of message without data", START_OF_MESSAGE, 0, false, false, true},
        {"an echo with loopback", TX_MSG_TYPE, 4, false, true, true},
        {"an echo without loopback", TX_MSG_TYPE, 4, true, false, false},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        // Each row gets its own channel, so no filter, loopback setting or queued message carries
        // over from the row before.
        const auto vecRead = ReceiveOnFreshChannel(SizedMsg(kCode, c.ulSize, c.ulRxStatus), kJ1708, c.bPassFilter,
                                                   J1708RULES_PARAM_LOOPBACK, c.bLoopback);
        ASSERT_EQ(vecRead.size(), c.bQueued ? 1u : 0u);
        if (c.bQueued) {
            EXPECT_EQ(vecRead[0].stMsg.ulProtocolID, kJ1708) << "the application's id, not the adapter's code";
            EXPECT_EQ(vecRead[0].stMsg.ulRxStatus, c.ulRxStatus);
            EXPECT_EQ(vecRead[0].vecData, SizedMsg(kCode, c.ulSize).vecData);
        }
    }
}

TEST_F(J1708Test, EveryArrivingMessageWritesOneDataLogLine)
{
    ASSERT_STATUS(STATUS_NOERROR, ConnectCable());
    Deliver(SMsg({0x80, 0x00, 0xBE}, 0, kCode));            // no filter: dropped, still logged
    Deliver(SMsg({0x80, 0x01}, TX_MSG_TYPE, kCode));        // an echo
    Deliver(SMsg({0x80, 0x02}, 0, kJ1708));                 // already under the application's id
    Deliver(SMsg({0x80}, 0, 0x1234));                       // an id the channel does not know
    Deliver(SizedMsg(kCode, J1708RULES_MAX_MSG_SIZE + 1));  // refused by the size rule
    // The log is closed before its lines are read back, so that everything written is in place.
    m_dataLog.Close();
    const auto vecLines = DataLogLines();
    ASSERT_EQ(vecLines.size(), 5u);
    // The five columns are compared with fields 0, 1, 2, 4 and 5 of a line. The first two follow
    // from the id the message arrived with, and both stay empty for the unknown 0x1234. Rx or Tx
    // follows from the echo flag.
    const std::vector<std::string> aExpected[] = {
        {"Channel 1", "J1708", "Rx", "", "80 00 BE"},
        {"Channel 1", "J1708", "Tx", "", "80 01"},
        {"J1939 Pins 0x0000", "J1708", "Rx", "", "80 02"},
        {"", "", "Rx", "", "80"},
    };
    // Stops at four because the fifth line, the oversized message, is checked by its length and
    // last byte instead.
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(vecLines[i][0], aExpected[i][0]);
        EXPECT_EQ(vecLines[i][1], aExpected[i][1]);
        EXPECT_EQ(vecLines[i][2], aExpected[i][2]);
        EXPECT_EQ(vecLines[i][4], aExpected[i][3]);
        EXPECT_EQ(vecLines[i][5], aExpected[i][4]);
    }
    // Every byte of the longest message, none cut.
    EXPECT_EQ(vecLines[4][5].size(), 3u * (J1708RULES_MAX_MSG_SIZE + 1) - 1);
    // A byte takes two hex digits, with a space between neighbours, so n bytes need 3n - 1
    // characters: "80 00 BE" has 8. SizedMsg counts up from 0x10, so byte 4095 is 0x10 + 4095 =
    // 0x100F, of which the low byte 0F remains.
    EXPECT_EQ(vecLines[4][5].substr(vecLines[4][5].size() - 2), "0F") << "the last byte, 0x10 + 4095";
}

// CLEAR_MSG_FILTERS and the disconnect free the filter table on the
// application's thread while messages go on arriving.
TEST_F(J1708Test, TheCallbackNeverReachesATableThatIsBeingFreed)
{
    ASSERT_STATUS(STATUS_NOERROR, ConnectCable());
    // With loopback on, echoes are queued too instead of being dropped, which opens that path to
    // the callback as well.
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(J1708RULES_PARAM_LOOPBACK, 1));
    RunCallbackAgainstClears(kJ1708, kCode);
}

// ---- Pin words of the RP1210 form -------------------------------------------------------

TEST_F(J1708Test, PinWordsFollowTheirCablesRules)
{
    struct SCase {
        uint32_t ulPins;
        uint32_t ulJ1708;
        uint32_t ulJ1939;
    };
    // A pin word holds the first pin in its high byte and the second in its low byte: 0x0102 is
    // pins 1 and 2, 0x0607 pins 6 and 7. Each word is put to both cables, whose rules differ:
    // 0x0301 is invalid for J1708 but merely unsupported for J1939, and 0x0103 the other way
    // round. The whole word counts, so 0x10102 is invalid although its low 16 bits are 0x0102.
    const SCase aCases[] = {
        {0x0102, STATUS_NOERROR, ERR_INVALID_IOCTL_VALUE},
        {0x0607, ERR_NOT_SUPPORTED, STATUS_NOERROR},
        {0x0201, ERR_NOT_SUPPORTED, ERR_INVALID_IOCTL_VALUE},
        {0x0301, ERR_INVALID_IOCTL_VALUE, ERR_NOT_SUPPORTED},
        {0x0501, ERR_INVALID_IOCTL_VALUE, ERR_NOT_SUPPORTED},
        {0x0103, ERR_NOT_SUPPORTED, ERR_INVALID_IOCTL_VALUE},
        {0x0003, ERR_INVALID_IOCTL_VALUE, ERR_NOT_SUPPORTED},
        {0x0001, ERR_NOT_SUPPORTED, ERR_INVALID_IOCTL_VALUE},
        {0x0A01, ERR_INVALID_IOCTL_VALUE, ERR_INVALID_IOCTL_VALUE},
        {0x0101, ERR_INVALID_IOCTL_VALUE, ERR_INVALID_IOCTL_VALUE},
        {0, ERR_NOT_SUPPORTED, ERR_NOT_SUPPORTED},
        {0x10102, ERR_INVALID_IOCTL_VALUE, ERR_INVALID_IOCTL_VALUE},
        {0x0706, ERR_NOT_SUPPORTED, ERR_NOT_SUPPORTED},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.ulPins);
        EXPECT_STATUS(c.ulJ1708, CheckJ1708PinWord(c.ulPins));
        EXPECT_STATUS(c.ulJ1939, CheckJ1708J1939PinWord(c.ulPins));
        // The setters must give the same answer as the free check functions. No connect comes
        // before them in this test, so the status depends on the word and not on an open channel.
        EXPECT_STATUS(c.ulJ1708, m_pChannel->SetJ1708_PINS(c.ulPins));
        EXPECT_STATUS(c.ulJ1939, m_pChannel->SetJ1939_PINS(c.ulPins));
    }
}

}  // namespace
