// The J1850 VPW channel class against the recording fake device: connect,
// the parameter table, the message checks on every way out, the receive
// callback's paths (the break indication among them), the ioctls, and the
// callback's safety against the operations that free or change what it uses.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "J1850ChannelFixture.h"
#include "common/ProtocolManager.h"
#include "j2534/Globals.h"
#include "protocols/ChannelClassList.h"
#include "protocols/J1850Rules.h"
#include "protocols/J1850VPW.h"

namespace {

using j1850test::SJ1850Msg;

// Drives the channel through the fixture and judges it by the returned status, by the calls the
// fake device recorded and by what can be read back. Vpw and VpwOfSize build the messages; Connect
// and PassEverything bring the channel to the point where traffic can be queued, since an ordinary
// message is dropped until a filter is set. Deliver runs the receive callback on the calling
// thread, so its effect can be checked at once, whereas a write reaches the device later and has
// to be waited for.
SJ1850Msg Vpw(std::vector<uint8_t> vecBytes, uint32_t ulRxStatus = 0, uint32_t ulTxFlags = 0)
{
    return SJ1850Msg(std::move(vecBytes), ulRxStatus, J1850VPW, ulTxFlags);
}

SJ1850Msg VpwOfSize(size_t nSize)
{
    return Vpw(std::vector<uint8_t>(nSize, 0x68));
}

class J1850VPWTest : public j1850test::CJ1850Fixture<CJ1850VPW> {
protected:
    uint32_t Connect(uint32_t ulBaudRate = 10400, std::vector<uint32_t> vecPins = {2}, uint32_t ulConnector = 1,
                     uint32_t ulFlags = 0)
    {
        // Without the class name this call would find the method it is in and never return. The
        // flags stay a parameter because one test checks that they reach the device.
        return CJ1850Fixture::Connect(ulBaudRate, std::move(vecPins), ulConnector, ulFlags);
    }
    // A zero mask clears every bit before the comparison, so any first byte gives 0 and matches
    // the zero pattern.
    uint32_t PassEverything() { return StartFilter(PASS_FILTER, Vpw({0}), Vpw({0})); }
};

// ---- Connect ---------------------------------------------------------------------------

TEST_F(J1850VPWTest, EachRateConnectsPin2WithTheFlagsUnchangedAndIsTheDataRate)
{
    for (uint32_t ulRate : {10400u, 10416u, 41600u, 41666u}) {
        SCOPED_TRACE(ulRate);
        m_device.ClearCalls();
        m_pChannel = std::make_unique<CJ1850VPW>(&m_device, &g_TraceLog);
        ASSERT_STATUS(STATUS_NOERROR, Connect(ulRate, {2}, 1, 0x4000));
        const auto calls = m_device.CallsOf("vConnectProtocol");
        ASSERT_EQ(calls.size(), 1u);
        // Recorded flat as protocol, flags, rate, connector, number of pins and pins: the closing
        // 1, 2 is one pin, pin 2.
        const std::vector<uint32_t> vecExpected{J1850VPW, 0x4000, ulRate, 1, 1, 2};
        EXPECT_EQ(calls[0].vecArgs, vecExpected);
        EXPECT_EQ(m_device.RxCallback(), &CJ1850VPW::OnJ1850VPWRxMessage);
        // The device hands this pointer back with each message, and it is how the static callback
        // finds its channel.
        EXPECT_EQ(m_device.RxChannel(), m_pChannel.get());
        EXPECT_EQ(GetConfig(J1850RULES_PARAM_DATA_RATE), ulRate);
        EXPECT_EQ(GetConfig(J1850RULES_PARAM_LOOPBACK), 0u);
    }
}

TEST_F(J1850VPWTest, ConnectRefusesPinsAndRatesBeforeTheDevice)
{
    // The last row is wrong in both pins and rate; its ERR_PIN_INVALID fixes the order of the two
    // checks. The other rows have a single fault each.
    const j1850test::SConnectRefusal aCases[] = {
        {"pin 2 with a second resource", 1, {2, 10}, 10400, ERR_PIN_INVALID},
        {"no resource", 1, {}, 10400, ERR_PIN_INVALID},
        {"pin 10", 1, {10}, 10400, ERR_PIN_INVALID},
        {"other connector", 2, {2}, 10400, ERR_PIN_INVALID},
        {"9600", 1, {2}, 9600, ERR_INVALID_BAUDRATE},
        {"a PWM rate", 1, {2}, 83300, ERR_INVALID_BAUDRATE},
        {"bad pins before bad rate", 1, {3}, 9600, ERR_PIN_INVALID},
    };
    ExpectConnectRefusals(aCases);
}

TEST_F(J1850VPWTest, ARefusedConnectKeepsNothing)
{
    m_device.SetResult("vConnectProtocol", ERR_FAILED);
    // The device refuses here, not the channel, as 41600 is a good rate. The same object must then
    // connect at 10400, so the failure may leave neither a connected state nor the old rate
    // behind.
    EXPECT_STATUS(ERR_FAILED, Connect(41600));
    EXPECT_FALSE(m_pChannel->IsConnected());
    m_device.SetResult("vConnectProtocol", STATUS_NOERROR);
    ASSERT_STATUS(STATUS_NOERROR, Connect(10400));
    EXPECT_STATUS(ERR_CHANNEL_IN_USE, Connect(41600));
    EXPECT_EQ(GetConfig(J1850RULES_PARAM_DATA_RATE), 10400u);
}

// ---- Configuration -----------------------------------------------------------------------

TEST_F(J1850VPWTest, SetConfigChecksEachValueAndSendsOnlyWhatItKeeps)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    // 9600 and 83300 are in range but no rates of this channel, so they give ERR_NOT_SUPPORTED; 4
    // and 600000 are refused as values. The last accepted rate is 41600, with three refused ones
    // after it, so a refused rate that was kept all the same would show in the final read.
    const j1850test::SConfigCase aCases[] = {
        {J1850RULES_PARAM_DATA_RATE, 41666, STATUS_NOERROR},
        {J1850RULES_PARAM_DATA_RATE, 9600, ERR_NOT_SUPPORTED},
        {J1850RULES_PARAM_DATA_RATE, 41600, STATUS_NOERROR},
        {J1850RULES_PARAM_DATA_RATE, 600000, ERR_INVALID_IOCTL_VALUE},
        {J1850RULES_PARAM_DATA_RATE, 4, ERR_INVALID_IOCTL_VALUE},
        {J1850RULES_PARAM_DATA_RATE, 83300, ERR_NOT_SUPPORTED},
        {J1850RULES_PARAM_LOOPBACK, 2, ERR_INVALID_IOCTL_VALUE},
        {J1850RULES_PARAM_LOOPBACK, 1, STATUS_NOERROR},
        {J1850RULES_PARAM_NODE_ADDRESS, 0xF1, ERR_NOT_SUPPORTED},
        {J1850RULES_PARAM_NETWORK_LINE, 0, ERR_NOT_SUPPORTED},
    };
    ExpectSetConfigs(aCases);

    EXPECT_EQ(GetConfig(J1850RULES_PARAM_DATA_RATE), 41600u);
    EXPECT_EQ(GetConfig(J1850RULES_PARAM_LOOPBACK), 1u);
}

TEST_F(J1850VPWTest, AValueTheAdapterRefusesIsNotKept)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    m_device.SetResult("vIoctl", ERR_FAILED);
    EXPECT_STATUS(ERR_FAILED, SetConfig({{J1850RULES_PARAM_DATA_RATE, 41600}}));
    EXPECT_STATUS(ERR_FAILED, SetConfig({{J1850RULES_PARAM_LOOPBACK, 1}}));
    m_device.SetResult("vIoctl", STATUS_NOERROR);
    EXPECT_EQ(GetConfig(J1850RULES_PARAM_DATA_RATE), 10400u);
    EXPECT_EQ(GetConfig(J1850RULES_PARAM_LOOPBACK), 0u);
    // GET_CONFIG could report 0 while the callback used the refused value. An echo needs no filter
    // once loopback is on, so the empty queue shows that the callback sees it as off.
    Deliver(Vpw({0x68, 0x6A, 0xF1, 0x01, 0x00}, TX_MSG_TYPE));
    EXPECT_TRUE(ReadAll().empty()) << "the refused loopback does not queue echoes";
}

TEST_F(J1850VPWTest, ParameterListsStopAtTheFirstFailureAndRefuseEmptyOrMissingLists)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    // The entries are applied one by one with no rollback: loopback is kept, 0x99 fails, and the
    // rate behind it is not tried. The device therefore sees one SET_CONFIG entry.
    EXPECT_STATUS(ERR_NOT_SUPPORTED,
                  SetConfig({{J1850RULES_PARAM_LOOPBACK, 1}, {0x99, 0}, {J1850RULES_PARAM_DATA_RATE, 41600}}));
    EXPECT_EQ(GetConfig(J1850RULES_PARAM_LOOPBACK), 1u);
    EXPECT_EQ(GetConfig(J1850RULES_PARAM_DATA_RATE), 10400u);
    EXPECT_EQ(m_device.SetConfigs().size(), 1u);

    // The 7s are markers. The call fills entry 0 with 10400 and fails at 0x99, so entry 2 must
    // still hold 7 and not the loopback value 1.
    SCONFIG aConfigs[3] = {{J1850RULES_PARAM_DATA_RATE, 0}, {0x99, 7}, {J1850RULES_PARAM_LOOPBACK, 7}};
    SCONFIG_LIST stList = {3, aConfigs};
    EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vIoctl(GET_CONFIG, &stList, nullptr));
    EXPECT_EQ(aConfigs[0].ulValue, 10400u);
    EXPECT_EQ(aConfigs[2].ulValue, 7u);

    for (uint32_t ulIoctl : {static_cast<uint32_t>(GET_CONFIG), static_cast<uint32_t>(SET_CONFIG)}) {
        SCOPED_TRACE(ulIoctl);
        EXPECT_STATUS(ERR_NULL_PARAMETER, m_pChannel->vIoctl(ulIoctl, nullptr, nullptr));
        SCONFIG_LIST stEmpty = {0, nullptr};
        // Overwrites the text left by the earlier pass of the loop, which would otherwise satisfy
        // the check below without this call writing anything.
        SetLastErrorText("unchanged");
        EXPECT_STATUS(ERR_FAILED, m_pChannel->vIoctl(ulIoctl, &stEmpty, nullptr));
        EXPECT_EQ(j1850test::LastErrorText(), "J1850VPW : Invalid NumOfParams value");
    }
}

TEST_F(J1850VPWTest, SettersOfTheRP1210FormCheckAndKeepWithoutTheAdapter)
{
    EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->SetDataRate(9600));
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, m_pChannel->SetLoopback(2));
    EXPECT_STATUS(STATUS_NOERROR, m_pChannel->SetDataRate(41666));
    EXPECT_EQ(m_pChannel->GetDataRate(), 41666u);
    EXPECT_EQ(m_device.CountOf("vIoctl"), 0u);
}

// ---- Messages on every way out -------------------------------------------------------------

TEST_F(J1850VPWTest, MessagesAreCheckedOnEveryWayOut)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    struct SCase {
        const char* pszName;
        SJ1850Msg msg;
        uint32_t ulInterfaceWrite;
        uint32_t ulPhysicalWrite;  // without the TxFlags test
        uint32_t ulPeriodic;       // both forms
    };
    SJ1850Msg wrongProtocol = VpwOfSize(3);
    wrongProtocol.stMsg.ulProtocolID = J1850PWM;
    // Sizes sit on the limits: a write takes 1 to 4128 bytes. TxFlags 0x200 stops the interface
    // write and both periodic forms, but passes the physical write.
    const SCase aCases[] = {
        {"no byte", VpwOfSize(0), ERR_INVALID_MSG, ERR_INVALID_MSG, ERR_INVALID_MSG},
        {"one byte", VpwOfSize(1), STATUS_NOERROR, STATUS_NOERROR, STATUS_NOERROR},
        // The periodic table holds shorter messages than a write may carry.
        {"4128 bytes", VpwOfSize(4128), STATUS_NOERROR, STATUS_NOERROR, ERR_INVALID_MSG},
        {"4129 bytes", VpwOfSize(4129), ERR_INVALID_MSG, ERR_INVALID_MSG, ERR_INVALID_MSG},
        {"TxFlags 0x200", Vpw({0x68, 0x6A, 0xF1}, 0, 0x200), ERR_INVALID_MSG, STATUS_NOERROR, ERR_INVALID_MSG},
        {"another protocol", wrongProtocol, ERR_MSG_PROTOCOL_ID, ERR_MSG_PROTOCOL_ID, ERR_MSG_PROTOCOL_ID},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_STATUS(c.ulInterfaceWrite, Write(c.msg, true));
        EXPECT_STATUS(c.ulPhysicalWrite, Write(c.msg, false));
        EXPECT_STATUS(c.ulPeriodic, StartPeriodic(c.msg, true));
        EXPECT_STATUS(c.ulPeriodic, StartPeriodic(c.msg, false));
    }
    // Two, since the accepted message is started once through each form.
    EXPECT_EQ(m_device.CountOf("vStartPeriodic"), 2u) << "only the one-byte message runs";
}

TEST_F(J1850VPWTest, AWriteIsCheckedWholeBeforeAnythingGoesAndThenReachesTheDevice)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    const SJ1850Msg first = Vpw({0x68, 0x6A, 0xF1, 0x01, 0x00});
    const SJ1850Msg empty = VpwOfSize(0);
    PASSTHRU_MSG aRecords[2] = {first.stMsg, empty.stMsg};
    uint32_t ulCount = 2;
    // The good message comes first on purpose: a channel that checked and queued one record at a
    // time would already have sent it.
    EXPECT_STATUS(ERR_INVALID_MSG, m_pChannel->vWriteMsgs(aRecords, &ulCount, 0, 1));
    // Writes reach the device after the call has returned, so a count taken at once would prove
    // nothing; the pause gives a wrongly queued message time to appear.
    plat::SleepMs(20);
    EXPECT_EQ(m_device.CountOf("vWriteMsgs"), 0u);

    ASSERT_STATUS(STATUS_NOERROR, Write(first));
    // Must be an ASSERT: the next line takes element 0 of the calls, which exists only if the
    // write has arrived.
    ASSERT_TRUE(WaitForWrites(1));
    EXPECT_EQ(m_device.CallsOf("vWriteMsgs")[0].vecMsgs[0].vecData, first.vecData);
}

TEST_F(J1850VPWTest, FiltersCheckProtocolTypeAndTxFlags)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    SJ1850Msg other = Vpw({0});
    other.stMsg.ulProtocolID = J1850PWM;
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, StartFilter(PASS_FILTER, other, Vpw({0})));
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, StartFilter(PASS_FILTER, Vpw({0}), other));
    SetLastErrorText("unchanged");
    EXPECT_STATUS(ERR_INVALID_FILTER_ID, StartFilter(FLOW_CONTROL_FILTER, Vpw({0}), Vpw({0})));
    EXPECT_EQ(j1850test::LastErrorText(), "J1850VPW : Invalid FilterType value");
    EXPECT_STATUS(ERR_INVALID_MSG, StartFilter(PASS_FILTER, Vpw({0}, 0, 0x40), Vpw({0})));
    EXPECT_STATUS(ERR_INVALID_MSG, StartFilter(BLOCK_FILTER, Vpw({0}), Vpw({0}, 0, 0x40)));
    EXPECT_EQ(m_device.CountOf("vStartFilter"), 0u);
    EXPECT_STATUS(STATUS_NOERROR, StartFilter(PASS_FILTER, Vpw({0xFF}), Vpw({0x48})));
    EXPECT_EQ(m_device.CountOf("vStartFilter"), 1u);
}

// ---- Receiving ------------------------------------------------------------------------------

TEST_F(J1850VPWTest, ABreakIsQueuedUnfilteredAndPutsTheRateBackToNormalSpeed)
{
    // Not the default rate, so that the change made by the break is visible.
    ASSERT_STATUS(STATUS_NOERROR, Connect(41600));
    // Carries no bytes and has no filter to pass. Either would keep an ordinary message out of the
    // queue, so the break must take its own path ahead of both checks.
    Deliver(Vpw({}, RX_BREAK));
    const auto vecRead = ReadAll();
    ASSERT_EQ(vecRead.size(), 1u) << "queued without a filter";
    EXPECT_EQ(vecRead[0].stMsg.ulRxStatus, static_cast<uint32_t>(RX_BREAK));
    EXPECT_EQ(GetConfig(J1850RULES_PARAM_DATA_RATE), static_cast<uint32_t>(J1850RULES_VPW_BREAK_RATE));
}

TEST_F(J1850VPWTest, WhatTheCallbackQueues)
{
    // The filter compares the high half of the first byte with 0x40: 0x48 & 0xF0 is 0x40 and
    // passes, 0x68 & 0xF0 is 0x60 and does not. The final echo also starts with 0x68, but no
    // filter is set there and echoes do not need one.
    const j1850test::SRxCase aCases[] = {
        {"a message without a filter", false, false, Vpw({0x48, 0x6B, 0x10, 0x41}), false},
        {"a message the filter passes", false, true, Vpw({0x48, 0x6B, 0x10, 0x41}), true},
        {"a message the filter blocks", false, true, Vpw({0x68, 0x6B, 0x10, 0x41}), false},
        {"an empty message", false, true, Vpw({}), false},
        {"an echo without loopback", false, true, Vpw({0x48, 0x6A, 0xF1}, TX_MSG_TYPE), false},
        {"an echo with loopback and no filter", true, false, Vpw({0x68, 0x6A, 0xF1}, TX_MSG_TYPE), true},
    };
    ExpectQueued(
        aCases, [this] { return Connect(); }, Vpw({0xF0}), Vpw({0x40}));
}

TEST_F(J1850VPWTest, TheReceiveTraceShowsAtMost15DataBytes)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    struct SCase {
        size_t nSize;
        const char* pszSizeLine;
        bool bEllipsis;
    };
    const SCase aCases[] = {
        {15, "Data Size 0xF", false},
        {16, "Data Size 0x10", true},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.nSize);
        std::vector<uint8_t> vecBytes(c.nSize);
        std::string strShown;
        for (size_t i = 0; i < c.nSize; ++i) {
            // Each position has its own value, A0 for the first and AF for the sixteenth, so a
            // dropped, repeated or extra byte changes the text.
            vecBytes[i] = static_cast<uint8_t>(0xA0 + i);
            if (i < J1850RULES_DUMP_BYTES) {
                char szByte[8];
                std::snprintf(szByte, sizeof(szByte), "%02X ", vecBytes[i]);
                strShown += szByte;
            }
        }
        const auto vecLines = TraceOf([&] { Deliver(Vpw(vecBytes)); });
        EXPECT_TRUE(HasLine(vecLines, "Rx Status 0x0"));
        EXPECT_TRUE(HasLine(vecLines, c.pszSizeLine));
        const std::string strLast = strShown + "AF ";  // the 16th byte
        EXPECT_FALSE(HasLine(vecLines, strLast)) << "never more than 15 bytes";
        EXPECT_TRUE(HasLine(vecLines, strShown));
        EXPECT_EQ(HasLine(vecLines, strShown + "..."), c.bEllipsis);
        EXPECT_EQ(HasLine(vecLines, "..."), c.bEllipsis);
    }
}

TEST_F(J1850VPWTest, ANullChannelOrMessageIsIgnored)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    ASSERT_STATUS(STATUS_NOERROR, PassEverything());
    SJ1850Msg msg = Vpw({0x48, 0x6B, 0x10});
    CJ1850VPW::OnJ1850VPWRxMessage(&msg.stMsg, nullptr);
    CJ1850VPW::OnJ1850VPWRxMessage(nullptr, m_pChannel.get());
    EXPECT_TRUE(ReadAll().empty());
}

// ---- Ioctls ------------------------------------------------------------------------------

TEST_F(J1850VPWTest, IoctlsGoWhereTheTableSays)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    struct SCase {
        uint32_t ulIoctlID;
        uint32_t ulResult;
        bool bToDevice;
    };
    // Both vendor ioctls succeed, but 10001 is answered by the channel alone while 10000 goes on
    // to the device. The others are refused without the device hearing of them.
    const SCase aCases[] = {
        {READ_PIN_VOLTAGE, ERR_NOT_SUPPORTED, false},
        {FIVE_BAUD_INIT, ERR_NOT_SUPPORTED, false},
        {FAST_INIT, ERR_NOT_SUPPORTED, false},
        {6, ERR_NOT_SUPPORTED, false},
        {CLEAR_FUNCT_MSG_LOOKUP_TABLE, ERR_NOT_SUPPORTED, false},
        {0x8004, ERR_NOT_SUPPORTED, false},
        {0x8005, ERR_NOT_SUPPORTED, false},
        {0x8006, ERR_NOT_SUPPORTED, false},
        {J1850RULES_IOCTL_VENDOR_10001, STATUS_NOERROR, false},
        {J1850RULES_IOCTL_VENDOR_10000, STATUS_NOERROR, true},
    };
    uint32_t ulInput = 0x1234;
    uint32_t ulOutput = 0;
    for (const auto& c : aCases) {
        SCOPED_TRACE(::testing::Message() << "ioctl 0x" << std::hex << c.ulIoctlID);
        m_device.ClearCalls();
        EXPECT_STATUS(c.ulResult, m_pChannel->vIoctl(c.ulIoctlID, &ulInput, &ulOutput));
        EXPECT_EQ(m_device.CountOf("vIoctl"), c.bToDevice ? 1u : 0u);
    }
    // Calling back() on an empty vector is undefined, so the test has to stop here if nothing was
    // recorded.
    ASSERT_FALSE(m_device.IoctlInputs().empty());
    EXPECT_EQ(m_device.IoctlInputs().back(), &ulInput);
    EXPECT_EQ(m_device.IoctlOutputs().back(), nullptr) << "the vendor ioctl has no output";

    m_device.SetResult("vIoctl", ERR_FAILED);
    EXPECT_STATUS(ERR_FAILED, m_pChannel->vIoctl(J1850RULES_IOCTL_VENDOR_10000, &ulInput, nullptr));
}

TEST_F(J1850VPWTest, ClearIoctlsEmptyTheQueuesAndStopFiltersAndPeriodicMessages)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    ASSERT_STATUS(STATUS_NOERROR, PassEverything());
    ASSERT_STATUS(STATUS_NOERROR, StartPeriodic(Vpw({0x68, 0x6A, 0xF1, 0x3F})));
    Deliver(Vpw({0x48, 0x6B, 0x10}));
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(CLEAR_RX_QUEUE, nullptr, nullptr));
    EXPECT_TRUE(ReadAll().empty());
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(CLEAR_TX_QUEUE, nullptr, nullptr));

    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(CLEAR_PERIODIC_MSGS, nullptr, nullptr));
    EXPECT_TRUE(m_device.ActivePeriodicSlots().empty());
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(CLEAR_MSG_FILTERS, nullptr, nullptr));
    EXPECT_TRUE(m_device.ActiveFilterSlots().empty());
    // These bytes would have passed the earlier filter; with the filters gone the message is
    // dropped.
    Deliver(Vpw({0x48, 0x6B, 0x10}));
    EXPECT_TRUE(ReadAll().empty()) << "nothing is queued until the next filter";
}

// ---- The class row and the object's end ------------------------------------------------------

TEST(J1850VPWClassRow, TheLibrarysChannelManagerMakesACJ1850VPWForJ1850VPW)
{
    kvxtest::CFakeDevice device;
    CProtocolManager manager(&g_TraceLog, &g_DataLog, ChannelClassList());
    uint32_t ulId = 0;
    ASSERT_STATUS(STATUS_NOERROR, manager.CreateProtocolObject(J1850VPW, &device, &ulId, false));
    EXPECT_NE(dynamic_cast<CJ1850VPW*>(manager.m_pProtocolObj[ulId]), nullptr);
    uint32_t ulSecond = 0;
    // The first object still exists, so a second one for the same protocol on the same device is
    // refused.
    EXPECT_STATUS(ERR_CHANNEL_IN_USE, manager.CreateProtocolObject(J1850VPW, &device, &ulSecond, false));
}

TEST_F(J1850VPWTest, DestroyingAConnectedChannelDisconnectsIt)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    m_pChannel.reset();
    EXPECT_EQ(m_device.CountOf("vDisconnectProtocol"), 1u);
    // The write pump is asked for through the class, not an object, and must not outlive the
    // channel that was using it.
    EXPECT_FALSE(CProtocolBase::IsWritePumpRunning());
}

// ---- The callback against the operations that free or change what it uses ------------------

// Breaks, echoes and messages arrive while the application thread sets and
// reads the data rate, which a break also writes, and starts and clears
// filters.
TEST_F(J1850VPWTest, TheCallbackNeverRacesTheApplicationThread)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    // Without loopback the callback would drop the echoes early and the race would cover less of
    // its work.
    ASSERT_STATUS(STATUS_NOERROR, SetConfig({{J1850RULES_PARAM_LOOPBACK, 1}}));
    RaceTheCallback(
        [](uint32_t i) {
            // The remainder i % 3 takes the kinds in turn: ordinary, break, echo, so numbers 0, 1
            // and 2 give one of each.
            const uint32_t aulStatus[] = {0, RX_BREAK, TX_MSG_TYPE};
            return Vpw({0x48, 0x6B, static_cast<uint8_t>(i)}, aulStatus[i % 3]);
        },
        [this] {
            ASSERT_STATUS(STATUS_NOERROR, PassEverything());
            ASSERT_STATUS(STATUS_NOERROR, SetConfig({{J1850RULES_PARAM_DATA_RATE, 41600}}));
            const uint32_t ulRate = GetConfig(J1850RULES_PARAM_DATA_RATE);
            // A break may land between the set and the read, so both rates are right. Any other
            // value would mean the two threads had damaged it.
            EXPECT_TRUE(ulRate == 41600u || ulRate == J1850RULES_VPW_BREAK_RATE) << ulRate;
            ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(CLEAR_MSG_FILTERS, nullptr, nullptr));
            ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(CLEAR_RX_QUEUE, nullptr, nullptr));
        });
}

}  // namespace
