// The DIAG-H channel class against the recording fake device: the pin and
// rate of its connect, the guard of an unselected pin, its parameters, its
// message checks and what its receive callback queues.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SerialLineChannelTest.h"
#include "common/PeriodicMsg.h"
#include "common/RepeatMsg.h"
#include "protocols/DIAGH.h"
#include "support/TestMsg.h"

namespace {

using serialtest::Bytes;
using serialtest::LastErrorText;
using serialtest::RepeatRequest;
using serialtest::SSerialMsg;

class DIAGHTest : public serialtest::CSerialLineTest<CDIAGH> {
protected:
    uint32_t ConnectPin14() { return Connect({14}, 10400); }
};

TEST_F(DIAGHTest, ConnectTakesOnePinAndTwoRatesAndHandsOnOnlyTheChecksumFlag)
{
    // Columns after the name: connector, pins, rate, flags, then the expected status, protocol id
    // and checksum flag. The pin picks the id, 14 giving DIAGH_PIN14 and 1 giving DIAGH_PIN1.
    // Flags 0x200 end as 1 in the last column, while 0x1000, 0x800 and 0x1 together lack that bit
    // and end as 0.
    ExpectConnects({
        {"pin 14, no checksum", 1, {14}, 10400, 0x200, STATUS_NOERROR, DIAGH_PIN14, 1},
        {"pin 1, other flags dropped", 1, {1}, 9600, 0x1000 | 0x800 | 0x1, STATUS_NOERROR, DIAGH_PIN1, 0},
        {"pin 7", 1, {7}, 10400, 0, ERR_PIN_INVALID, 0, 0},
        {"two resources", 1, {1, 14}, 10400, 0, ERR_PIN_INVALID, 0, 0},
        {"connector 2", 2, {14}, 10400, 0, ERR_PIN_INVALID, 0, 0},
        {"a UART rate not of the line", 1, {14}, 9615, 0, ERR_INVALID_BAUDRATE, 0, 0},
        {"19200", 1, {1}, 19200, 0, ERR_INVALID_BAUDRATE, 0, 0},
    });
}

TEST_F(DIAGHTest, ARefusedConnectLeavesThePinUnselected)
{
    m_device.SetResult("vConnectProtocol", ERR_FAILED);
    EXPECT_STATUS(ERR_FAILED, ConnectPin14());
    // A valid pin was asked for, so the channel must not keep it selected when the device refuses;
    // the guard then answers as if no connect had been tried.
    EXPECT_FALSE(m_pChannel->ArePinsSelected());
    EXPECT_STATUS(ERR_PIN_INVALID, GetConfig(SERIALRULES_PARAM_P1_MAX));
}

// Without a selected pin the operations of the guard answer ERR_PIN_INVALID,
// before and after a connection; the write of the exports and unknown ioctls
// are not guarded.
TEST_F(DIAGHTest, OperationsOfTheGuardNeedASelectedPinAlsoAfterDisconnect)
{
    // Each guarded line compares whether the answer is ERR_PIN_INVALID with whether the guard
    // should be up. In the unguarded state any other status will do, so a read of an empty queue
    // need not succeed to pass.
    const auto expectGuarded = [this](bool bGuarded) {
        const SSerialMsg msg = Bytes(DIAGH_PS, 3);
        SSerialMsg readBuffer = Bytes(DIAGH_PS, 255);
        uint32_t ulCount = 1;
        const uint32_t ulRead = m_pChannel->vReadMsgs(&readBuffer.stMsg, &ulCount, 0);
        EXPECT_EQ(ulRead == ERR_PIN_INVALID, bGuarded) << "read";
        EXPECT_EQ(GetConfig(SERIALRULES_PARAM_P1_MAX) == ERR_PIN_INVALID, bGuarded) << "GET_CONFIG";
        EXPECT_EQ(SetConfigs({{SERIALRULES_PARAM_P3_MIN, 5}}) == ERR_PIN_INVALID, bGuarded) << "SET_CONFIG";
        EXPECT_EQ(m_pChannel->vIoctl(CLEAR_RX_QUEUE, nullptr, nullptr) == ERR_PIN_INVALID, bGuarded) << "clear";
        EXPECT_EQ(StartPassAll(DIAGH_PS) == ERR_PIN_INVALID, bGuarded) << "filter";
        EXPECT_EQ(StartPeriodic(msg, false) == ERR_PIN_INVALID, bGuarded) << "periodic";
        EXPECT_EQ(Write(msg, true) == ERR_PIN_INVALID, bGuarded) << "physical write";
        // These last three hold in both states, hence no bGuarded. Unknown parameters and ioctls
        // answer ERR_NOT_SUPPORTED even with no pin selected, so they are recognised before the
        // guard is asked.
        EXPECT_NE(Write(msg, false), ERR_PIN_INVALID) << "the exports' write";
        EXPECT_STATUS(ERR_NOT_SUPPORTED, SetConfigs({{0x03, 1}})) << "an unknown parameter";
        EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vIoctl(0x10000, nullptr, nullptr));
    };
    {
        SCOPED_TRACE("before connect");
        expectGuarded(true);
    }
    ASSERT_STATUS(STATUS_NOERROR, ConnectPin14());
    {
        SCOPED_TRACE("connected");
        expectGuarded(false);
    }
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vDisconnect());
    {
        SCOPED_TRACE("after disconnect");
        expectGuarded(true);
    }
}

TEST_F(DIAGHTest, TimingDefaultsComeBackAtEveryConnect)
{
    ASSERT_STATUS(STATUS_NOERROR, ConnectPin14());
    EXPECT_EQ(GetConfig(SERIALRULES_PARAM_P1_MAX), 40u);
    EXPECT_EQ(GetConfig(SERIALRULES_PARAM_P3_MIN), 110u);
    EXPECT_EQ(GetConfig(SERIALRULES_PARAM_P4_MIN), 10u);
    EXPECT_EQ(GetConfig(SERIALRULES_PARAM_LOOPBACK), 0u);
    // P1_MAX moves from 40 to 25 and P4_MIN from 10 to 0, so finding 40 and 10 after the second
    // connect shows a reset and not leftovers. The data rate has no such default: it reads the
    // 9600 of the new connect.
    ASSERT_STATUS(STATUS_NOERROR, SetConfigs({{SERIALRULES_PARAM_P1_MAX, 25}, {SERIALRULES_PARAM_P4_MIN, 0}}));
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vDisconnect());
    ASSERT_STATUS(STATUS_NOERROR, Connect({1}, 9600));
    EXPECT_EQ(GetConfig(SERIALRULES_PARAM_P1_MAX), 40u);
    EXPECT_EQ(GetConfig(SERIALRULES_PARAM_P4_MIN), 10u);
    EXPECT_EQ(GetConfig(SERIALRULES_PARAM_DATA_RATE), 9600u);
}

TEST_F(DIAGHTest, SetConfigChecksEachValueThenSendsItAlone)
{
    ASSERT_STATUS(STATUS_NOERROR, ConnectPin14());
    struct SCase {
        uint32_t ulParameter;
        uint32_t ulValue;
        uint32_t ulResult;
    };
    // P1_MAX refuses 0 while P3_MIN takes it, and 0x10000 is too large for P1_MAX and P4_MIN. A
    // wrong rate has its own status, ERR_INVALID_BAUDRATE, where other bad values give
    // ERR_INVALID_IOCTL_VALUE.
    const SCase aCases[] = {
        {SERIALRULES_PARAM_P1_MAX, 0, ERR_INVALID_IOCTL_VALUE},
        {SERIALRULES_PARAM_P1_MAX, 1, STATUS_NOERROR},
        {SERIALRULES_PARAM_P1_MAX, 0x10000, ERR_INVALID_IOCTL_VALUE},
        {SERIALRULES_PARAM_P3_MIN, 0, STATUS_NOERROR},
        {SERIALRULES_PARAM_P3_MIN, 0xFFFF, STATUS_NOERROR},
        {SERIALRULES_PARAM_P4_MIN, 0x10000, ERR_INVALID_IOCTL_VALUE},
        {SERIALRULES_PARAM_DATA_RATE, 9600, STATUS_NOERROR},
        {SERIALRULES_PARAM_DATA_RATE, 19200, ERR_INVALID_BAUDRATE},
        {SERIALRULES_PARAM_DATA_RATE, 9615, ERR_INVALID_BAUDRATE},
        {SERIALRULES_PARAM_LOOPBACK, 1, STATUS_NOERROR},
        {SERIALRULES_PARAM_LOOPBACK, 2, ERR_INVALID_IOCTL_VALUE},
        {0x06, 10, ERR_NOT_SUPPORTED},  // P1_MIN is not a DIAG-H parameter
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(::testing::Message() << "parameter 0x" << std::hex << c.ulParameter << " value 0x" << c.ulValue);
        // All rows use one connection, so values and the device's record build up. After P1_MAX
        // was set to 1, the row with 0x10000 must leave that 1 in place and the number of sent
        // parameters unchanged; an accepted row must add exactly one.
        const size_t nSentBefore = m_device.SetConfigs().size();
        const uint32_t ulBefore = GetConfig(c.ulParameter);
        ASSERT_STATUS(c.ulResult, SetConfigs({{c.ulParameter, c.ulValue}}));
        const auto vecSent = m_device.SetConfigs();
        if (c.ulResult == STATUS_NOERROR) {
            ASSERT_EQ(vecSent.size(), nSentBefore + 1);
            EXPECT_EQ(vecSent.back().ulParameter, c.ulParameter);
            EXPECT_EQ(vecSent.back().ulValue, c.ulValue);
            EXPECT_EQ(GetConfig(c.ulParameter), c.ulValue);
        } else {
            EXPECT_EQ(vecSent.size(), nSentBefore) << "a refused value went to the adapter";
            EXPECT_EQ(GetConfig(c.ulParameter), ulBefore);
        }
    }
}

TEST_F(DIAGHTest, AListStopsAtTheFirstFailureAndKeepsWhatWentBefore)
{
    ASSERT_STATUS(STATUS_NOERROR, ConnectPin14());
    // 20 is sent and stored, 0x03 ends the list, and P3_MIN is never reached, so it keeps its
    // default of 110 and does not show up among the sent parameters.
    EXPECT_STATUS(ERR_NOT_SUPPORTED,
                  SetConfigs({{SERIALRULES_PARAM_P1_MAX, 20}, {0x03, 1}, {SERIALRULES_PARAM_P3_MIN, 7}}));
    EXPECT_EQ(SentParameters(), std::vector<uint32_t>{SERIALRULES_PARAM_P1_MAX});
    EXPECT_EQ(GetConfig(SERIALRULES_PARAM_P1_MAX), 20u);
    EXPECT_EQ(GetConfig(SERIALRULES_PARAM_P3_MIN), 110u);

    SCONFIG stConfig = {SERIALRULES_PARAM_P1_MAX, 0};
    SCONFIG_LIST stEmpty = {0, &stConfig};
    EXPECT_STATUS(ERR_FAILED, m_pChannel->vIoctl(SET_CONFIG, &stEmpty, nullptr));
    EXPECT_EQ(LastErrorText(), "DIAGH : Invalid NumOfParams value");
    EXPECT_STATUS(ERR_FAILED, m_pChannel->vIoctl(GET_CONFIG, &stEmpty, nullptr));
    EXPECT_STATUS(ERR_NULL_PARAMETER, m_pChannel->vIoctl(SET_CONFIG, nullptr, nullptr));
    // A count of 0 above gave ERR_FAILED although its entry pointer was good; here the count is
    // good and the pointer null, and the status is ERR_NULL_PARAMETER.
    SCONFIG_LIST stNoEntries = {1, nullptr};
    EXPECT_STATUS(ERR_NULL_PARAMETER, m_pChannel->vIoctl(GET_CONFIG, &stNoEntries, nullptr));
}

TEST_F(DIAGHTest, MessagesToSendHoldThreeTo255Bytes)
{
    ASSERT_STATUS(STATUS_NOERROR, ConnectPin14());
    // The first bad message of a write ends it before anything is queued
    // (checked first, while no earlier write can still reach the device).
    std::vector<SSerialMsg> vecMsgs = {Bytes(DIAGH_PS, 4), Bytes(DIAGH_PS, 1)};
    PASSTHRU_MSG aMsgs[2] = {vecMsgs[0].stMsg, vecMsgs[1].stMsg};
    uint32_t ulCount = 2;
    m_device.ClearCalls();
    EXPECT_STATUS(ERR_INVALID_MSG, m_pChannel->vWriteMsgs(aMsgs, &ulCount, 500, 1));
    EXPECT_EQ(m_device.CountOf("vWriteMsgs"), 0u);

    struct SCase {
        uint32_t ulProtocolID;
        uint32_t ulSize;
        uint32_t ulResult;
    };
    // 3 and 255 are the outermost accepted sizes, 2 and 256 the first refused. Callers must use
    // the id DIAGH_PS; DIAGH_PIN14, which the channel uses towards the device, is refused from
    // them like ISO9141.
    const SCase aCases[] = {
        {DIAGH_PS, 2, ERR_INVALID_MSG},   {DIAGH_PS, 3, STATUS_NOERROR},     {DIAGH_PS, 255, STATUS_NOERROR},
        {DIAGH_PS, 256, ERR_INVALID_MSG}, {ISO9141, 5, ERR_MSG_PROTOCOL_ID}, {DIAGH_PIN14, 5, ERR_MSG_PROTOCOL_ID},
    };
    for (const auto& c : aCases) {
        for (bool bPhysical : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "protocol 0x" << std::hex << c.ulProtocolID << std::dec << ", "
                                              << c.ulSize << " bytes" << (bPhysical ? ", physical form" : ""));
            EXPECT_STATUS(c.ulResult, Write(Bytes(c.ulProtocolID, c.ulSize), bPhysical));
            // The periodic table itself holds at most PERIODIC_MAX_DATA bytes.
            if (c.ulResult != STATUS_NOERROR || c.ulSize <= PERIODIC_MAX_DATA) {
                EXPECT_STATUS(c.ulResult, StartPeriodic(Bytes(c.ulProtocolID, c.ulSize), bPhysical));
            }
        }
    }
}

TEST_F(DIAGHTest, FiltersRefuseFlowControlAndOtherProtocols)
{
    ASSERT_STATUS(STATUS_NOERROR, ConnectPin14());
    const SSerialMsg mine({0}, 0, DIAGH_PS);
    const SSerialMsg other({0}, 0, ISO9141);
    EXPECT_STATUS(ERR_INVALID_FILTER_ID, StartFilter(FLOW_CONTROL_FILTER, mine, mine));
    EXPECT_EQ(LastErrorText(), "DIAGH : Invalid FilterType value");
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, StartFilter(PASS_FILTER, mine, other));
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, StartFilter(PASS_FILTER, other, mine));
    EXPECT_STATUS(STATUS_NOERROR, StartFilter(BLOCK_FILTER, mine, mine));
    // Only the accepted block filter got as far as the device; the three refusals were decided in
    // the channel.
    EXPECT_EQ(m_device.CountOf("vStartFilter"), 1u);
}

TEST_F(DIAGHTest, ReceivedRecordsOfOneTo255BytesPassTheFiltersAsDIAGH)
{
    ASSERT_STATUS(STATUS_NOERROR, ConnectPin14());
    Deliver(Bytes(DIAGH_PIN14, 5));
    EXPECT_TRUE(ReadAll().empty()) << "queued without a filter";
    ASSERT_STATUS(STATUS_NOERROR, StartPassAll(DIAGH_PS));
    // Of the four sizes 0 and 256 fall out, so two messages remain, in the order delivered. They
    // arrive from the device as DIAGH_PIN14 and are read as DIAGH_PS, the id under which the
    // application knows the channel.
    for (uint32_t ulSize : {0u, 1u, 255u, 256u}) {
        Deliver(Bytes(DIAGH_PIN14, ulSize));
    }
    const auto vecRead = ReadAll();
    ASSERT_EQ(vecRead.size(), 2u);
    EXPECT_EQ(vecRead[0].stMsg.ulDataSize, 1u);
    EXPECT_EQ(vecRead[1].stMsg.ulDataSize, 255u);
    EXPECT_EQ(vecRead[1].stMsg.ulProtocolID, static_cast<uint32_t>(DIAGH_PS));
    // Checks the last byte of the largest message, so a copy cut short would be noticed.
    EXPECT_EQ(vecRead[1].vecData[254], 254);
}

TEST_F(DIAGHTest, EchoesAreQueuedOnlyWithLoopback)
{
    ASSERT_STATUS(STATUS_NOERROR, ConnectPin14());
    Deliver(Bytes(DIAGH_PIN14, 4, TX_MSG_TYPE));
    EXPECT_TRUE(ReadAll().empty());
    ASSERT_STATUS(STATUS_NOERROR, SetConfigs({{SERIALRULES_PARAM_LOOPBACK, 1}}));
    // 300 bytes is over the 255 allowed for other received messages, and no filter was started,
    // yet the echo is queued once loopback is on.
    Deliver(Bytes(DIAGH_PIN14, 300, TX_MSG_TYPE));
    const auto vecRead = ReadAll();
    ASSERT_EQ(vecRead.size(), 1u) << "an echo passes no filter and no size check";
    EXPECT_EQ(vecRead[0].stMsg.ulProtocolID, static_cast<uint32_t>(DIAGH_PS));
}

TEST_F(DIAGHTest, RepeatMessagesAreCheckedAsMessagesToSend)
{
    ASSERT_STATUS(STATUS_NOERROR, ConnectPin14());
    const SSerialMsg good = Bytes(DIAGH_PS, 3);
    const SSerialMsg shortMsg = Bytes(DIAGH_PS, 2);
    // The third message becomes the pattern, and its 2 bytes are one short of the minimum of 3.
    // Replacing only the pattern makes the same request acceptable, so the length was the cause.
    SREPEAT_MSG_REQUEST stRequest = RepeatRequest(good, good, shortMsg);
    uint32_t ulRepeatID = 0;
    EXPECT_STATUS(ERR_INVALID_MSG, m_pChannel->vIoctl(PROTOCOLBASE_IOCTL_START_REPEAT, &stRequest, &ulRepeatID));
    stRequest.stPattern = good.stMsg;
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(PROTOCOLBASE_IOCTL_START_REPEAT, &stRequest, &ulRepeatID));
    EXPECT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(PROTOCOLBASE_IOCTL_STOP_REPEAT, &ulRepeatID, nullptr));
}

// A received message that meets the condition (condition 0: the first byte
// is 0x7F) ends the repeat message; one that does not leaves it running.
TEST_F(DIAGHTest, AReceivedMessageMeetingTheConditionEndsTheRepeatMessage)
{
    ASSERT_STATUS(STATUS_NOERROR, ConnectPin14());
    const SSerialMsg message({0x72, 0x05, 0x71, 0x10, 0x08}, 0, DIAGH_PS);
    // The mask keeps the first byte only and the pattern wants 0x7F there. The delivery starting
    // with 0x02 gives 0x02 and the repeat goes on; the one starting with 0x7F matches, whatever
    // its 0x07 and 0x10 are.
    const SSerialMsg mask({0xFF, 0x00, 0x00}, 0, DIAGH_PS);
    const SSerialMsg pattern({0x7F, 0x00, 0x00}, 0, DIAGH_PS);
    SREPEAT_MSG_REQUEST stRequest = RepeatRequest(message, mask, pattern, 0);
    uint32_t ulRepeatID = 0;
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(PROTOCOLBASE_IOCTL_START_REPEAT, &stRequest, &ulRepeatID));
    const auto queryStatus = [&] {
        uint32_t ulStatus = 0xFF;
        EXPECT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(PROTOCOLBASE_IOCTL_QUERY_REPEAT, &ulRepeatID, &ulStatus));
        return ulStatus;
    };
    Deliver(SSerialMsg({0x02, 0x07, 0x10}, 0, DIAGH_PIN14));
    EXPECT_EQ(queryStatus(), static_cast<uint32_t>(REPEAT_STATUS_REPEATING));
    Deliver(SSerialMsg({0x7F, 0x07, 0x10}, 0, DIAGH_PIN14));
    // The stop may take effect after Deliver has returned, so the status is polled and not read
    // once.
    EXPECT_TRUE(fw1test::WaitUntil([&] { return queryStatus() == REPEAT_STATUS_STOPPED; }));
}

TEST_F(DIAGHTest, ARefusedDisconnectKeepsThePinAndTheDestructorDisconnectsAllTheSame)
{
    ASSERT_STATUS(STATUS_NOERROR, ConnectPin14());
    m_device.SetResult("vDisconnectProtocol", ERR_FAILED);
    EXPECT_STATUS(ERR_FAILED, m_pChannel->vDisconnect());
    EXPECT_TRUE(m_pChannel->IsConnected());
    EXPECT_TRUE(m_pChannel->ArePinsSelected());
    EXPECT_EQ(GetConfig(SERIALRULES_PARAM_P1_MAX), 40u);
    m_pChannel.reset();
    // The device goes on refusing, so the explicit call and the destruction together leave three
    // requests; the destructor does not skip the disconnect because an earlier one failed.
    EXPECT_EQ(m_device.CountOf("vDisconnectProtocol"), 3u);
}

TEST_F(DIAGHTest, ANullChannelOrMessageIsIgnored)
{
    ASSERT_STATUS(STATUS_NOERROR, ConnectPin14());
    SSerialMsg msg = Bytes(DIAGH_PIN14, 4);
    m_device.RxCallback()(&msg.stMsg, nullptr);
    m_device.RxCallback()(nullptr, m_device.RxChannel());
    // The callback would have changed the id to DIAGH_PS on its normal path. Finding DIAGH_PIN14
    // shows that it left the message alone when the channel was null.
    EXPECT_EQ(msg.stMsg.ulProtocolID, static_cast<uint32_t>(DIAGH_PIN14));
}

TEST_F(DIAGHTest, AValueTheAdapterRefusesIsNotKept)
{
    ASSERT_STATUS(STATUS_NOERROR, ConnectPin14());
    // Every value is one the channel itself accepts and differs from the state after the connect,
    // which is 10400, 40, 110, 10 and 0 in this order, so a value stored in spite of the refusal
    // would show.
    ExpectRefusedValuesNotKept({{SERIALRULES_PARAM_DATA_RATE, 9600},
                                {SERIALRULES_PARAM_P1_MAX, 30},
                                {SERIALRULES_PARAM_P3_MIN, 60},
                                {SERIALRULES_PARAM_P4_MIN, 5},
                                {SERIALRULES_PARAM_LOOPBACK, 1}});
}

TEST_F(DIAGHTest, TheCallbackNeverReachesATableThatIsBeingFreed)
{
    ASSERT_STATUS(STATUS_NOERROR, ConnectPin14());
    RaceCallbackAgainstClears(DIAGH_PIN14, DIAGH_PS, true);
}

}  // namespace
