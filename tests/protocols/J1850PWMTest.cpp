// The J1850 PWM channel class against the recording fake device: the
// two-wire connect, the node address that binds every message sent, the
// parameter table (a node address reaches the adapter or is not kept, and is
// never cut to a byte), the message and filter checks, the functional-address
// ioctls, the receive callback, and its safety against table deletion.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "J1850ChannelFixture.h"
#include "common/ProtocolManager.h"
#include "j2534/Globals.h"
#include "protocols/ChannelClassList.h"
#include "protocols/J1850PWM.h"
#include "protocols/J1850Rules.h"

namespace {

using j1850test::SJ1850Msg;

// Tests the channel from both ends: the fixture's helpers act as the application, while the fake
// device records what reaches it, answers with the result a test sets and supplies the receive
// callback that Deliver calls. Most tests connect first with the class's defaults, then compare
// the returned status, the calls the device saw, and what GET_CONFIG or the receive queue shows
// afterwards. A result set on the device stays in force until it is set again, so order matters
// where the adapter is made to refuse.
SJ1850Msg Pwm(std::vector<uint8_t> vecBytes, uint32_t ulRxStatus = 0, uint32_t ulTxFlags = 0)
{
    return SJ1850Msg(std::move(vecBytes), ulRxStatus, J1850PWM, ulTxFlags);
}

// A request from node ucSource: header (priority and type, target, source)
// and nData data bytes.
SJ1850Msg FromNode(uint8_t ucSource, size_t nData = 2)
{
    std::vector<uint8_t> vec{0x61, 0x6A, ucSource};
    // Only the added bytes become 0x01, so nData 0 leaves the bare three-byte header, 2 gives five
    // bytes and 7 gives ten.
    vec.resize(3 + nData, 0x01);
    return Pwm(vec);
}

class J1850PWMTest : public j1850test::CJ1850Fixture<CJ1850PWM> {
protected:
    uint32_t Connect(uint32_t ulBaudRate = 41600, std::vector<uint32_t> vecPins = {2, 10}, uint32_t ulConnector = 1)
    {
        // The class name in front is needed: a plain Connect would find this same method and call
        // itself without end. Flags are left out, so the fixture's 0 is sent.
        return CJ1850Fixture::Connect(ulBaudRate, std::move(vecPins), ulConnector);
    }
};

// ---- Connect ---------------------------------------------------------------------------

TEST_F(J1850PWMTest, EachRateConnectsPins2And10)
{
    for (uint32_t ulRate : {41600u, 41666u, 83300u, 83333u}) {
        SCOPED_TRACE(ulRate);
        m_device.ClearCalls();
        m_pChannel = std::make_unique<CJ1850PWM>(&m_device, &g_TraceLog);
        ASSERT_STATUS(STATUS_NOERROR, Connect(ulRate));
        const auto calls = m_device.CallsOf("vConnectProtocol");
        ASSERT_EQ(calls.size(), 1u);
        // The device records the arguments flat: protocol, flags, rate, connector, number of pins,
        // then the pins in order. The tail 2, 2, 10 is therefore two pins, 2 and 10.
        const std::vector<uint32_t> vecExpected{J1850PWM, 0, ulRate, 1, 2, 2, 10};
        EXPECT_EQ(calls[0].vecArgs, vecExpected);
        EXPECT_EQ(m_device.RxCallback(), &CJ1850PWM::OnJ1850PWMRx);
        EXPECT_EQ(GetConfig(J1850RULES_PARAM_DATA_RATE), ulRate);
        EXPECT_EQ(GetConfig(J1850RULES_PARAM_NODE_ADDRESS), static_cast<uint32_t>(J1850RULES_PWM_DEFAULT_NODE_ADDRESS));
        EXPECT_EQ(GetConfig(J1850RULES_PARAM_NETWORK_LINE), 0u);
    }
}

TEST_F(J1850PWMTest, ConnectRefusesPinsAndRatesBeforeTheDevice)
{
    // Each row departs from a good connect in one way, so the status tells which check refused it.
    // Pins 10 and 2 are the right pair in the wrong order and are still refused: the order counts.
    const j1850test::SConnectRefusal aCases[] = {
        {"reversed pins", 1, {10, 2}, 41600, ERR_PIN_INVALID},
        {"pin 2 alone", 1, {2}, 41600, ERR_PIN_INVALID},
        {"a third pin", 1, {2, 10, 5}, 41600, ERR_PIN_INVALID},
        {"other connector", 2, {2, 10}, 41600, ERR_PIN_INVALID},
        {"a VPW rate", 1, {2, 10}, 10400, ERR_INVALID_BAUDRATE},
        {"500000", 1, {2, 10}, 500000, ERR_INVALID_BAUDRATE},
    };
    ExpectConnectRefusals(aCases);
}

// ---- The node address ------------------------------------------------------------------------

TEST_F(J1850PWMTest, EveryMessageSentCarriesTheNodeAddressAsItsSource)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    EXPECT_STATUS(STATUS_NOERROR, Write(FromNode(0xF0)));
    EXPECT_STATUS(ERR_INVALID_MSG, Write(FromNode(0xF1)));
    EXPECT_STATUS(ERR_INVALID_MSG, StartPeriodic(FromNode(0xF1)));
}

TEST_F(J1850PWMTest, EachNodeAddressReachesTheAdapterBeforeTheChannelKeepsIt)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    struct SCase {
        const char* pszName;
        uint32_t ulValue;
        uint32_t ulAdapterResult;
        uint32_t ulResult;
        bool bSent;
        uint32_t ulKept;  // the node address afterwards
    };
    // The rows build on each other, since ulKept is the address left by the last accepted row.
    // After 0xF2 is kept, the adapter refuses 0xF3 and 0xF2 stays; 0x1F0 is refused before it is
    // sent and 0xF2 stays again.
    const SCase aCases[] = {
        {"first", 0xF1, STATUS_NOERROR, STATUS_NOERROR, true, 0xF1},
        {"second", 0xF2, STATUS_NOERROR, STATUS_NOERROR, true, 0xF2},
        {"refused by the adapter", 0xF3, ERR_FAILED, ERR_FAILED, true, 0xF2},
        {"wider than a byte", 0x1F0, STATUS_NOERROR, ERR_INVALID_IOCTL_VALUE, false, 0xF2},
        {"0xFF", 0xFF, STATUS_NOERROR, STATUS_NOERROR, true, 0xFF},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        const size_t nSentBefore = m_device.SetConfigs().size();
        m_device.SetResult("vIoctl", c.ulAdapterResult);
        EXPECT_STATUS(c.ulResult, SetConfig({{J1850RULES_PARAM_NODE_ADDRESS, c.ulValue}}));
        m_device.SetResult("vIoctl", STATUS_NOERROR);
        const auto vecSent = m_device.SetConfigs();
        ASSERT_EQ(vecSent.size(), nSentBefore + (c.bSent ? 1 : 0));
        if (c.bSent) {
            EXPECT_EQ(vecSent.back().ulParameter, static_cast<uint32_t>(J1850RULES_PARAM_NODE_ADDRESS));
            EXPECT_EQ(vecSent.back().ulValue, c.ulValue);
        }
        EXPECT_EQ(GetConfig(J1850RULES_PARAM_NODE_ADDRESS), c.ulKept);
        EXPECT_STATUS(STATUS_NOERROR, Write(FromNode(static_cast<uint8_t>(c.ulKept))))
            << "writes carry the address the adapter has";
        // Where the value was not kept, its low byte must not work as a source either. For 0x1F0
        // that byte is 0xF0, so the write would get through if the address had been cut to a byte.
        // In the accepted rows both sides are equal and there is no second address to try.
        if (c.ulKept != (c.ulValue & 0xFF)) {
            EXPECT_STATUS(ERR_INVALID_MSG, Write(FromNode(static_cast<uint8_t>(c.ulValue))));
        }
    }
}

TEST_F(J1850PWMTest, SetConfigChecksEachValueAndSendsOnlyWhatItKeeps)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    // A rate can fail in two ways: 10400 is within range but not a rate of this channel and gives
    // ERR_NOT_SUPPORTED, while 500001 is refused as a value.
    const j1850test::SConfigCase aCases[] = {
        {J1850RULES_PARAM_DATA_RATE, 83333, STATUS_NOERROR},
        {J1850RULES_PARAM_DATA_RATE, 10400, ERR_NOT_SUPPORTED},
        {J1850RULES_PARAM_DATA_RATE, 500001, ERR_INVALID_IOCTL_VALUE},
        {J1850RULES_PARAM_NETWORK_LINE, 3, ERR_INVALID_IOCTL_VALUE},
        {J1850RULES_PARAM_NETWORK_LINE, 2, STATUS_NOERROR},
        {J1850RULES_PARAM_LOOPBACK, 2, ERR_INVALID_IOCTL_VALUE},
        {J1850RULES_PARAM_LOOPBACK, 1, STATUS_NOERROR},
        {0x99, 0, ERR_NOT_SUPPORTED},
    };
    ExpectSetConfigs(aCases);

    EXPECT_EQ(GetConfig(J1850RULES_PARAM_DATA_RATE), 83333u);
    EXPECT_EQ(GetConfig(J1850RULES_PARAM_NETWORK_LINE), 2u);

    // A count of zero is an error of its own, ERR_FAILED with a text, and not the null-pointer
    // status, although the entry pointer is null.
    SCONFIG_LIST stEmpty = {0, nullptr};
    EXPECT_STATUS(ERR_FAILED, m_pChannel->vIoctl(SET_CONFIG, &stEmpty, nullptr));
    EXPECT_EQ(j1850test::LastErrorText(), "J1850PWM : Invalid NumOfParams value");
}

TEST_F(J1850PWMTest, SettersOfTheRP1210FormCheckAndKeepWithoutTheAdapter)
{
    // There is no connect in this test: the setters work on a channel that is not connected yet.
    // 0x100 is the first value that no longer fits in a byte.
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, m_pChannel->SetNodeAddress(0x100));
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, m_pChannel->SetNetworkLine(3));
    EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->SetDataRate(10416));
    EXPECT_STATUS(STATUS_NOERROR, m_pChannel->SetNodeAddress(0x10));
    EXPECT_STATUS(STATUS_NOERROR, m_pChannel->SetLoopback(1));
    const SJ1850Msg msg = FromNode(0x10);
    EXPECT_TRUE(m_pChannel->IsMsgValid(&msg.stMsg));
    EXPECT_EQ(m_device.CountOf("vIoctl"), 0u);
}

// ---- Messages and filters ------------------------------------------------------------------

TEST_F(J1850PWMTest, MessagesAreCheckedOnEveryWayOut)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    struct SCase {
        const char* pszName;
        SJ1850Msg msg;
        uint32_t ulInterfaceResult;  // interface write and both periodic starts
        uint32_t ulPhysicalWrite;    // the physical write, without the TxFlags test
    };
    SJ1850Msg wrongProtocol = FromNode(0xF0);
    wrongProtocol.stMsg.ulProtocolID = J1850VPW;
    SJ1850Msg flagged = FromNode(0xF0);
    flagged.stMsg.ulTxFlags = 0x40;
    // The accepted length runs from 3 to 10 bytes. FromNode adds nData to its three header bytes,
    // so 7 lands on the upper limit and 8 one past it.
    const SCase aCases[] = {
        {"two bytes", Pwm({0x61, 0x6A}), ERR_INVALID_MSG, ERR_INVALID_MSG},
        {"header only", FromNode(0xF0, 0), STATUS_NOERROR, STATUS_NOERROR},
        {"ten bytes", FromNode(0xF0, 7), STATUS_NOERROR, STATUS_NOERROR},
        {"eleven bytes", FromNode(0xF0, 8), ERR_INVALID_MSG, ERR_INVALID_MSG},
        {"another source", FromNode(0x10), ERR_INVALID_MSG, ERR_INVALID_MSG},
        {"TxFlags 0x40", flagged, ERR_INVALID_MSG, STATUS_NOERROR},
        {"another protocol", wrongProtocol, ERR_MSG_PROTOCOL_ID, ERR_MSG_PROTOCOL_ID},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_STATUS(c.ulInterfaceResult, Write(c.msg, true));
        EXPECT_STATUS(c.ulPhysicalWrite, Write(c.msg, false));
        EXPECT_STATUS(c.ulInterfaceResult, StartPeriodic(c.msg, true));
        EXPECT_STATUS(c.ulInterfaceResult, StartPeriodic(c.msg, false));
    }
}

TEST_F(J1850PWMTest, FilterChecksComeInTheirOrder)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    SJ1850Msg longOther = Pwm(std::vector<uint8_t>(11, 0));
    longOther.stMsg.ulProtocolID = J1850VPW;
    SJ1850Msg emptyPattern = Pwm({});
    SJ1850Msg otherProtocol = Pwm({0});
    otherProtocol.stMsg.ulProtocolID = J1850VPW;
    struct SCase {
        const char* pszName;
        uint32_t ulType;
        SJ1850Msg mask;
        SJ1850Msg pattern;
        uint32_t ulResult;
    };
    // In the first row the mask has the wrong protocol id too, yet the answer is ERR_INVALID_MSG:
    // the pattern's length is tested before either id. The third row repeats the mask with a good
    // pattern and gets ERR_MSG_PROTOCOL_ID.
    const SCase aCases[] = {
        {"an 11-byte pattern before the protocol id", PASS_FILTER, otherProtocol, longOther, ERR_INVALID_MSG},
        {"an empty pattern", PASS_FILTER, Pwm({0}), emptyPattern, ERR_INVALID_MSG},
        {"the mask's protocol id", PASS_FILTER, otherProtocol, Pwm({0}), ERR_MSG_PROTOCOL_ID},
        {"flow control", FLOW_CONTROL_FILTER, Pwm({0}), Pwm({0}), ERR_INVALID_FILTER_ID},
        {"an 11-byte mask", PASS_FILTER, Pwm(std::vector<uint8_t>(11, 0)), Pwm({0}), ERR_INVALID_MSG},
        {"TxFlags of the mask", PASS_FILTER, Pwm({0}, 0, 0x40), Pwm({0}), ERR_INVALID_MSG},
        {"ten bytes", BLOCK_FILTER, Pwm(std::vector<uint8_t>(10, 0)), Pwm(std::vector<uint8_t>(10, 0)), STATUS_NOERROR},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_STATUS(c.ulResult, StartFilter(c.ulType, c.mask, c.pattern));
    }
    // The text was left by the flow control row. It is still there because the three rows after it
    // set no text of their own.
    EXPECT_EQ(j1850test::LastErrorText(), "J1850PWM : Invalid FilterType value");
    EXPECT_EQ(m_device.CountOf("vStartFilter"), 1u);
}

TEST_F(J1850PWMTest, WhatTheCallbackQueues)
{
    // Every row starts with 0x61, which the filter passes, so an unqueued message was stopped by
    // its length, the loopback setting or the lack of a filter. Echoes skip the filter: with
    // loopback on, one is queued though none is set. The RX_BREAK row is treated as a plain
    // message here, and ExpectQueued also checks that it leaves the data rate alone.
    const j1850test::SRxCase aCases[] = {
        {"a message without a filter", false, false, FromNode(0x10), false},
        {"a message from any node", false, true, FromNode(0x10), true},
        {"ten bytes", false, true, FromNode(0x10, 7), true},
        {"eleven bytes", false, true, FromNode(0x10, 8), false},
        {"two bytes", false, true, Pwm({0x61, 0x6A}), false},
        {"an echo without loopback", false, true, Pwm({0x61, 0x6A, 0xF0}, TX_MSG_TYPE), false},
        {"an echo with loopback", true, false, Pwm({0x61, 0x6A, 0xF0}, TX_MSG_TYPE), true},
        {"a status bit of VPW only", false, true, Pwm({0x61, 0x6A, 0x10}, RX_BREAK), true},
    };
    ExpectQueued(
        aCases, [this] { return Connect(); }, Pwm({0xFF}), Pwm({0x61}));
}

// ---- The functional-address table ---------------------------------------------------------

TEST_F(J1850PWMTest, TheFunctionalAddressIoctlsGoToTheAdapter)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    uint8_t aucAddresses[] = {0x6A, 0x6B};
    SBYTE_ARRAY stAddresses = {2, aucAddresses};
    // Claims two bytes but points to none, so checking only the outer pointer would let it
    // through.
    SBYTE_ARRAY stMissingBytes = {2, nullptr};
    uint32_t ulOutput = 0;
    struct SCase {
        uint32_t ulIoctlID;
        void* pInput;
        uint32_t ulResult;
        bool bToDevice;
        // The pointer the device must receive, compared by identity: the caller's own structure
        // for add and delete, and null for clear even though the caller passed one.
        void* pDeviceInput;
    };
    const SCase aCases[] = {
        {CLEAR_FUNCT_MSG_LOOKUP_TABLE, &stAddresses, STATUS_NOERROR, true, nullptr},
        {ADD_TO_FUNCT_MSG_LOOKUP_TABLE, &stAddresses, STATUS_NOERROR, true, &stAddresses},
        {DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE, &stAddresses, STATUS_NOERROR, true, &stAddresses},
        {ADD_TO_FUNCT_MSG_LOOKUP_TABLE, nullptr, ERR_NULL_PARAMETER, false, nullptr},
        {DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE, nullptr, ERR_NULL_PARAMETER, false, nullptr},
        {ADD_TO_FUNCT_MSG_LOOKUP_TABLE, &stMissingBytes, ERR_NULL_PARAMETER, false, nullptr},
        {J1850RULES_IOCTL_VENDOR_10000, &stAddresses, ERR_NOT_SUPPORTED, false, nullptr},
        {J1850RULES_IOCTL_VENDOR_10001, &stAddresses, ERR_NOT_SUPPORTED, false, nullptr},
        {FIVE_BAUD_INIT, &stAddresses, ERR_NOT_SUPPORTED, false, nullptr},
        {0x8004, &stAddresses, ERR_NOT_SUPPORTED, false, nullptr},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(::testing::Message() << "ioctl 0x" << std::hex << c.ulIoctlID);
        m_device.ClearCalls();
        // ClearCalls empties the call records, but the input pointers are in a list of the derived
        // device's own, so growth is measured from here.
        const size_t nInputsBefore = m_device.IoctlInputs().size();
        EXPECT_STATUS(c.ulResult, m_pChannel->vIoctl(c.ulIoctlID, c.pInput, &ulOutput));
        const auto calls = m_device.CallsOf("vIoctl");
        ASSERT_EQ(calls.size(), c.bToDevice ? 1u : 0u);
        if (c.bToDevice) {
            EXPECT_EQ(calls[0].vecArgs[1], c.ulIoctlID);
            ASSERT_EQ(m_device.IoctlInputs().size(), nInputsBefore + 1);
            EXPECT_EQ(m_device.IoctlInputs().back(), c.pDeviceInput);
            EXPECT_EQ(m_device.IoctlOutputs().back(), nullptr);
        }
    }
    m_device.SetResult("vIoctl", ERR_FAILED);
    EXPECT_STATUS(ERR_FAILED, m_pChannel->vIoctl(ADD_TO_FUNCT_MSG_LOOKUP_TABLE, &stAddresses, nullptr));
}

// ---- The class row and the callback's safety ---------------------------------------------

TEST(J1850PWMClassRow, TheLibrarysChannelManagerMakesACJ1850PWMForJ1850PWM)
{
    kvxtest::CFakeDevice device;
    CProtocolManager manager(&g_TraceLog, &g_DataLog, ChannelClassList());
    uint32_t ulId = 0;
    ASSERT_STATUS(STATUS_NOERROR, manager.CreateProtocolObject(J1850PWM, &device, &ulId, false));
    // The cast gives null for an object of another class, so this checks the class made and not
    // just that something was made.
    EXPECT_NE(dynamic_cast<CJ1850PWM*>(manager.m_pProtocolObj[ulId]), nullptr);
}

// Echoes and messages arrive while filters come and go and loopback changes.
TEST_F(J1850PWMTest, TheCallbackNeverReachesATableThatIsBeingFreed)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    uint32_t ulRound = 0;
    RaceTheCallback(
        [](uint32_t i) {
            // Even numbers are echoes and odd ones ordinary messages, so the callback alternates
            // between the loopback and the filter path. The last byte is the number modulo 256.
            return Pwm({0x61, 0x6A, static_cast<uint8_t>(i)}, (i % 2 == 0) ? TX_MSG_TYPE : 0u);
        },
        [this, &ulRound] {
            // An ASSERT in this lambda ends only the lambda; RaceTheCallback looks for the fatal
            // failure itself and stops the rounds.
            ASSERT_STATUS(STATUS_NOERROR, StartFilter(PASS_FILTER, Pwm({0xFF}), Pwm({0x61})));
            ASSERT_STATUS(STATUS_NOERROR, SetConfig({{J1850RULES_PARAM_LOOPBACK, ++ulRound % 2}}));
            ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(CLEAR_MSG_FILTERS, nullptr, nullptr));
            ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(CLEAR_RX_QUEUE, nullptr, nullptr));
        });
}

}  // namespace
