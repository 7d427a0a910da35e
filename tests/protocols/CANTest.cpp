// The CAN channel class against the recording fake device: connect, the
// message checks on the way out, the receive callback's paths, configuration
// and the ioctls, and the callback's safety against the operations that free
// what it uses.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/CircBuffer.h"
#include "common/DataLogFile.h"
#include "common/ProtocolManager.h"
#include "common/RepeatMsg.h"
#include "j2534/Globals.h"
#include "j2534/LastError.h"
#include "platform/Time.h"
#include "protocols/CAN.h"
#include "protocols/CANRules.h"
#include "protocols/ChannelClassList.h"
#include "support/CallbackPump.h"
#include "support/ChannelTestSupport.h"
#include "support/FakeDevice.h"
#include "support/LogTestSupport.h"
#include "support/StatusNames.h"

namespace {

using kvxtest::CConfigDevice;

// Windows on what the channel keeps.
class CTestCAN : public CCAN {
public:
    using CCAN::CCAN;
    // The table exists only while it is needed, so a null pointer means that no filter was started
    // or that all were cleared.
    bool HasFilterTable() const { return m_pFilterMsg != nullptr; }
    bool HasRepeatTable() const { return m_pRepeatMsg != nullptr; }
    // A channel without a ring counts as empty. Otherwise the query must both succeed and report
    // empty; a failed query gives false, so it cannot pass for an empty ring.
    bool IsTxRingEmpty() const
    {
        bool bEmpty = false;
        return m_pTxBuffer == nullptr || (m_pTxBuffer->IsEmpty(&bEmpty) && bEmpty);
    }
};

// A CAN message with its own data.
using SCANMsg = kvxtest::STestMsg;

// Puts the two identifier bytes behind two zero bytes and appends the payload: Frame11(7, 0xE8,
// {1}) holds 00 00 07 E8 01. No range check is made, so Frame11(8, 0) builds the invalid
// identifier 800 that some tests need.
SCANMsg Frame11(uint8_t ucHigh, uint8_t ucLow, std::vector<uint8_t> vecPayload = {}, uint32_t ulRxStatus = 0)
{
    std::vector<uint8_t> vec{0, 0, ucHigh, ucLow};
    vec.insert(vec.end(), vecPayload.begin(), vecPayload.end());
    return SCANMsg(vec, ulRxStatus);
}

// The width flag goes into both the receive status and the transmit flags, so the same message
// serves as a frame to deliver, a message to write or a filter. The bytes must include the four
// identifier bytes.
SCANMsg Frame29(std::vector<uint8_t> vecBytes, uint32_t ulRxStatus = 0)
{
    return SCANMsg(std::move(vecBytes), ulRxStatus | CAN_29BIT_ID, CAN, CAN_29BIT_ID);
}

std::string LastErrorText()
{
    char szText[128] = {};
    CopyLastErrorText(szText, sizeof(szText));
    return szText;
}

// Members are destroyed in reverse order, so the channel goes before the pins, the device, the
// data log and the folder, which it or the log may still use. TearDown does the same explicitly,
// and the order of declaration keeps it true if SetUp stops early.
class CANTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dataLog.Open(m_folder.File("data.csv"), 7, "", 0));
        m_pChannel = std::make_unique<CTestCAN>(&m_device, &g_TraceLog, &m_dataLog);
    }
    void TearDown() override
    {
        // The channel disconnects through the device as it is destroyed, so the device and the
        // data log must both still be usable then. The static log pointer is cleared next, as it
        // would otherwise outlive this fixture's log and be seen by the next test.
        m_device.ReleaseAll();
        m_pChannel.reset();
        CProtocolBase::m_pDataLog = nullptr;
        m_dataLog.Close();
    }

    // The defaults give a valid 11-bit connection at 500000 on pins 6 and 14. The protocol asked
    // for is CAN whatever the pins are; choosing the adapter's channel from them is the work of
    // the code under test.
    uint32_t Connect(uint32_t ulFlags = 0, uint32_t ulBaudRate = 500000, uint32_t ulConnector = 1,
                     std::vector<uint32_t> vecPins = {6, 14})
    {
        // The resource record holds a bare pointer to the pins, so they are kept in a member that
        // lives on after this call instead of in the parameter.
        m_vecPins = std::move(vecPins);
        RESOURCE_STRUCT stResource = {ulConnector, static_cast<uint32_t>(m_vecPins.size()), m_vecPins.data()};
        return m_pChannel->vConnect(CAN, ulFlags, ulBaudRate, stResource, nullptr, nullptr, nullptr);
    }
    // Plays the device's receive dispatch for the channel's connection.
    void Deliver(SCANMsg frame)
    {
        // Delivery needs an earlier successful connect, which registers the callback with the
        // device. The assertion leaves this helper only, not the test that called it.
        ASSERT_NE(m_device.RxCallback(), nullptr);
        m_device.RxCallback()(&frame.stMsg, m_device.RxChannel());
    }
    // Everything queued so far, as received messages.
    std::vector<SCANMsg> ReadAll()
    {
        // Takes one message per call with no waiting and stops at the first error or zero count.
        // It empties the queue, so a second call sees only frames delivered after the first.
        std::vector<SCANMsg> vecRead;
        for (;;) {
            SCANMsg msg(std::vector<uint8_t>(64, 0));
            uint32_t ulCount = 1;
            if (m_pChannel->vReadMsgs(&msg.stMsg, &ulCount, 0) != STATUS_NOERROR || ulCount == 0) {
                return vecRead;
            }
            // The buffer was offered with 64 bytes; cutting it to the reported size lets tests
            // compare the data with the frame that was sent.
            msg.vecData.resize(msg.stMsg.ulDataSize);
            vecRead.push_back(msg);
        }
    }
    // The mask comes before the pattern, which matters to the tests that make just one of them
    // invalid. A caller that does not need the filter's ID may leave pulId out, and a local takes
    // it.
    uint32_t StartFilter(uint32_t ulType, const SCANMsg& mask, const SCANMsg& pattern, uint32_t* pulId = nullptr)
    {
        uint32_t ulId = 0;
        return m_pChannel->vStartMsgFilter(ulType, &mask.stMsg, &pattern.stMsg, nullptr,
                                           pulId != nullptr ? pulId : &ulId);
    }
    // The list is taken by value because the record needs a pointer to entries that can be written
    // and that stay in place for the whole call.
    uint32_t SetConfig(std::vector<SCONFIG> vecConfigs)
    {
        SCONFIG_LIST stList = {static_cast<uint32_t>(vecConfigs.size()), vecConfigs.data()};
        return m_pChannel->vIoctl(SET_CONFIG, &stList, nullptr);
    }
    // The value of one parameter, or the GET_CONFIG status when it is not 0.
    uint32_t GetConfig(uint32_t ulParameter)
    {
        // The odd start value exposes a GET_CONFIG that reports success without filling in the
        // entry, since no test expects it.
        SCONFIG stConfig = {ulParameter, 0xDEADBEEF};
        SCONFIG_LIST stList = {1, &stConfig};
        const uint32_t ulResult = m_pChannel->vIoctl(GET_CONFIG, &stList, nullptr);
        return ulResult == STATUS_NOERROR ? stConfig.ulValue : ulResult;
    }
    std::vector<std::vector<std::string>> DataLogLines()
    {
        // Closing the log first makes sure its lines are in the file before it is read. Nothing
        // more is logged afterwards, so tests call this after their last delivery.
        m_dataLog.Close();
        return kvxtest::ReadDataLogLines(m_folder.File("data.csv"));
    }
    // A write is queued and reaches the device later from another thread, so the count is polled.
    // The limit is 500 waits of 10 ms, about 5 s; a test that passes normally returns long before
    // that.
    bool WaitForWrites(size_t n)
    {
        for (int i = 0; i < 500 && m_device.CountOf("vWriteMsgs") < n; ++i) {
            plat::SleepMs(10);
        }
        return m_device.CountOf("vWriteMsgs") >= n;
    }

    CLogTestFolder m_folder;
    CDataLogFile m_dataLog;
    CConfigDevice m_device;
    std::vector<uint32_t> m_vecPins;
    std::unique_ptr<CTestCAN> m_pChannel;
};

// ---- Connect ---------------------------------------------------------------------------

TEST_F(CANTest, ConnectOpensTheAdaptersChannelOfThePinsWithFlagsAndRateUnchanged)
{
    struct SCase {
        uint32_t ulConnector;
        std::vector<uint32_t> vecPins;
        uint32_t ulProtocolID;
    };
    const SCase aCases[] = {
        {1, {6, 14}, CAN},         {1, {3, 11}, 0x9001},      {1, {12, 13}, 0x9002},
        {1, {2, 10}, 0x9003},      {1, {1, 9}, 0x9004},       {0x10003, {3, 4}, CAN},
        {0x10003, {8, 9}, 0x9001}, {0x10003, {6, 7}, 0x9002}, {0x10003, {3, 11}, 0x9003},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(::testing::Message()
                     << "connector 0x" << std::hex << c.ulConnector << " " << ::testing::PrintToString(c.vecPins));
        // The calls are cleared for each case so that exactly one connect is expected. The channel
        // is replaced as well, because a connected one would refuse a second connect with
        // ERR_CHANNEL_IN_USE.
        m_device.ClearCalls();
        m_pChannel = std::make_unique<CTestCAN>(&m_device, &g_TraceLog, &m_dataLog);
        // The interface layer checks the flags; the channel hands them on.
        ASSERT_STATUS(STATUS_NOERROR, Connect(CAN_29BIT_ID | 0x20000, 250000, c.ulConnector, c.vecPins));
        const auto calls = m_device.CallsOf("vConnectProtocol");
        ASSERT_EQ(calls.size(), 1u);
        // The recorded arguments are the adapter's channel, flags, rate, connector, number of pins
        // and then the pins. The first is the ID found from the pins, not the CAN that Connect
        // passed in.
        const std::vector<uint32_t> vecExpected{
            c.ulProtocolID, CAN_29BIT_ID | 0x20000, 250000, c.ulConnector, 2, c.vecPins[0], c.vecPins[1]};
        EXPECT_EQ(calls[0].vecArgs, vecExpected);
        EXPECT_EQ(m_pChannel->GetProtocolID(), c.ulProtocolID);
        // The device must hold the channel object itself next to the callback, as the static
        // OnCANRx has no other way to find it.
        EXPECT_EQ(m_device.RxChannel(), m_pChannel.get());
        EXPECT_EQ(m_device.RxCallback(), &CCAN::OnCANRx);
    }
}

TEST_F(CANTest, ConnectRefusesPinsAndRatesBeforeTheDevice)
{
    struct SCase {
        const char* pszName;
        uint32_t ulConnector;
        std::vector<uint32_t> vecPins;
        uint32_t ulBaudRate;
        uint32_t ulResult;
    };
    // The last case breaks two rules at once and expects the pin error, which fixes the order of
    // the checks: pins first, then the rate.
    const SCase aCases[] = {
        {"reversed pins", 1, {14, 6}, 500000, ERR_PIN_INVALID},
        {"three resources", 1, {6, 14, 3}, 500000, ERR_PIN_INVALID},
        {"no resources", 1, {}, 500000, ERR_PIN_INVALID},
        {"J1939 cable pair on J1962", 1, {3, 4}, 500000, ERR_PIN_INVALID},
        {"connector 0x10004", 0x10004, {6, 14}, 500000, ERR_PIN_INVALID},
        {"1000000", 1, {6, 14}, 1000000, ERR_INVALID_BAUDRATE},
        {"33333", 1, {6, 14}, 33333, ERR_INVALID_BAUDRATE},
        {"0", 1, {6, 14}, 0, ERR_INVALID_BAUDRATE},
        {"bad pins before bad rate", 1, {14, 6}, 1000000, ERR_PIN_INVALID},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_STATUS(c.ulResult, Connect(0, c.ulBaudRate, c.ulConnector, c.vecPins));
        EXPECT_FALSE(m_pChannel->IsConnected());
    }
    // The count is taken over all the cases together, so a single refused connect that still
    // reached the device would show.
    EXPECT_EQ(m_device.CountOf("vConnectProtocol"), 0u);
}

TEST_F(CANTest, EveryListedRateConnectsAndDetectionIsReportedUntilSet)
{
    // The last value asks the adapter to detect the rate. It is read back unchanged, and the check
    // after the loop relies on it coming last: the channel left over is the one whose rate is then
    // set to 250000.
    for (uint32_t ulRate : {95200u, 95238u, 125000u, 250000u, 500000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(ulRate);
        m_pChannel = std::make_unique<CTestCAN>(&m_device, &g_TraceLog, &m_dataLog);
        ASSERT_STATUS(STATUS_NOERROR, Connect(0, ulRate));
        EXPECT_EQ(GetConfig(CANRULES_PARAM_DATA_RATE), ulRate);
    }
    ASSERT_STATUS(STATUS_NOERROR, SetConfig({{CANRULES_PARAM_DATA_RATE, 250000}}));
    EXPECT_EQ(GetConfig(CANRULES_PARAM_DATA_RATE), 250000u);
}

// Covers two kinds of refusal. When the device refuses, the object must stay unconnected and able
// to try again; when the channel is already connected, the second connect must not overwrite the
// stored 500000 with its own 250000.
TEST_F(CANTest, RefusedConnectChangesNothingAndLeavesTheChannelUsable)
{
    m_device.SetResult("vConnectProtocol", ERR_FAILED);
    EXPECT_STATUS(ERR_FAILED, Connect(0, 250000));
    EXPECT_FALSE(m_pChannel->IsConnected());
    m_device.SetResult("vConnectProtocol", STATUS_NOERROR);
    ASSERT_STATUS(STATUS_NOERROR, Connect(0, 500000));
    EXPECT_STATUS(ERR_CHANNEL_IN_USE, Connect(0, 250000));
    EXPECT_EQ(GetConfig(CANRULES_PARAM_DATA_RATE), 500000u) << "a refused connect keeps the connection's rate";
}

TEST_F(CANTest, ConnectValuesAndTheDefaultRate)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    EXPECT_EQ(GetConfig(CANRULES_PARAM_LOOPBACK), 0u);
    EXPECT_EQ(GetConfig(CANRULES_PARAM_805E), 0u);
    // Both parameters are moved away from 0 first, otherwise the reconnect could not show which of
    // them is reset and which is kept.
    ASSERT_STATUS(STATUS_NOERROR, SetConfig({{CANRULES_PARAM_LOOPBACK, 1}, {CANRULES_PARAM_805E, 3}}));
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vDisconnect());
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    EXPECT_EQ(GetConfig(CANRULES_PARAM_805E), 0u) << "0x805E starts at 0 on every connect";
    EXPECT_EQ(GetConfig(CANRULES_PARAM_LOOPBACK), 1u) << "loopback is kept from before";
}

// ---- Writing, periodic messages and filters: the checks come first -------------------------

TEST_F(CANTest, WritesAreCheckedWholeBeforeAnythingIsQueued)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    // Two valid messages stand before the bad one, whose identifier is 800. If messages were
    // queued as they were checked, the first two would be left in the ring.
    std::vector<SCANMsg> vecMsgs{Frame11(7, 0xE0, {1}), Frame11(7, 0xE1, {2}), Frame11(8, 0x00, {3})};
    // These records point into the data of vecMsgs, and later into that of valid, so both must
    // stay alive and unchanged while the array is used.
    std::vector<PASSTHRU_MSG> vecRecords;
    for (const auto& msg : vecMsgs)
        vecRecords.push_back(msg.stMsg);
    uint32_t ulCount = 3;
    EXPECT_STATUS(ERR_INVALID_MSG, m_pChannel->vWriteMsgs(vecRecords.data(), &ulCount, 0, 1));
    const SCANMsg valid = Frame11(7, 0xE2, {3});
    vecRecords[2] = valid.stMsg;
    vecRecords[1].ulProtocolID = ISO15765;
    // The protocol check is made through both forms of the write call, with and without the last
    // argument, since a program may enter through either.
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, m_pChannel->vWriteMsgs(vecRecords.data(), &ulCount, 0, 1));
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, m_pChannel->vWriteMsgs(vecRecords.data(), &ulCount, 0));
    EXPECT_TRUE(m_pChannel->IsTxRingEmpty());
    // Sending happens on another thread, so a wrongly queued message would not reach the device at
    // once. The pause gives it time to show before the count is taken.
    plat::SleepMs(20);
    EXPECT_EQ(m_device.CountOf("vWriteMsgs"), 0u);

    SCANMsg good = Frame11(7, 0xDF, {0x02, 0x01, 0x00});
    ulCount = 1;
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vWriteMsgs(&good.stMsg, &ulCount, 0, 1));
    ASSERT_TRUE(WaitForWrites(1));
    EXPECT_EQ(m_device.CallsOf("vWriteMsgs")[0].vecMsgs[0].vecData, good.vecData);
}

TEST_F(CANTest, IdentifierWidthOfAWriteFollowsTheConnectFlags)
{
    struct SCase {
        const char* pszName;
        uint32_t ulConnectFlags;
        bool b11BitPasses;
        bool b29BitPasses;
    };
    // The plain 29-bit flag replaces the 11-bit width instead of adding to it, so 11-bit messages
    // are then refused. Accepting both widths takes CANRULES_ID_BOTH.
    const SCase aCases[] = {
        {"11-bit channel", 0, true, false},
        {"29-bit channel", CAN_29BIT_ID, false, true},
        {"both widths", CANRULES_ID_BOTH, true, true},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        m_pChannel = std::make_unique<CTestCAN>(&m_device, &g_TraceLog, &m_dataLog);
        ASSERT_STATUS(STATUS_NOERROR, Connect(c.ulConnectFlags));
        SCANMsg msg11 = Frame11(7, 0xE0, {1});
        SCANMsg msg29 = Frame29({0x18, 0xDA, 0x10, 0xF1, 1});
        uint32_t ulCount = 1;
        EXPECT_EQ(m_pChannel->vWriteMsgs(&msg11.stMsg, &ulCount, 0, 1) == STATUS_NOERROR, c.b11BitPasses);
        // The count is both input and output, so it is set again before the next write instead of
        // trusting what the previous call left in it.
        ulCount = 1;
        EXPECT_EQ(m_pChannel->vWriteMsgs(&msg29.stMsg, &ulCount, 0, 1) == STATUS_NOERROR, c.b29BitPasses);
        uint32_t ulId = 0;
        // Periodic messages pass the same width check as writes, so the 29-bit column must hold
        // for them too.
        EXPECT_EQ(m_pChannel->vStartPeriodicMsg(&msg29.stMsg, &ulId, 100, 1) == STATUS_NOERROR, c.b29BitPasses);
    }
}

TEST_F(CANTest, PeriodicMessagesAreCheckedThenStartedInTheAdapter)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    uint32_t ulId = 0;
    SCANMsg other = Frame11(7, 0xE0, {1});
    other.stMsg.ulProtocolID = ISO15765;
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, m_pChannel->vStartPeriodicMsg(&other.stMsg, &ulId, 100, 1));
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, m_pChannel->vStartPeriodicMsgs(&other.stMsg, &ulId, 100));
    // Thirteen bytes is one more than the four identifier bytes and eight data bytes that a CAN
    // frame can carry.
    SCANMsg tooLong(std::vector<uint8_t>(13, 0));
    EXPECT_STATUS(ERR_INVALID_MSG, m_pChannel->vStartPeriodicMsg(&tooLong.stMsg, &ulId, 100, 1));
    EXPECT_EQ(m_device.CountOf("vStartPeriodic"), 0u);

    SCANMsg good = Frame11(7, 0xDF, {0x3E, 0x80});
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vStartPeriodicMsg(&good.stMsg, &ulId, 100, 1));
    ASSERT_EQ(m_device.CountOf("vStartPeriodic"), 1u);
    EXPECT_STATUS(STATUS_NOERROR, m_pChannel->vStopPeriodicMsg(ulId, CAN, 1));
    EXPECT_EQ(m_device.CountOf("vStopPeriodic"), 1u);
}

// Filter messages go through the looser check, but width and protocol still apply to mask and
// pattern alike. Of the five filters tried only the first is valid, so the device must have seen a
// single start.
TEST_F(CANTest, FiltersAreCheckedAsFilterMessages)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    SCANMsg mask3({0xFF, 0xFF, 0xFF});  // free in length and identifier bytes as a filter
    EXPECT_STATUS(STATUS_NOERROR, StartFilter(PASS_FILTER, mask3, SCANMsg({0x00, 0x00, 0x07})));
    SCANMsg pattern = Frame11(7, 0xE8);

    SCANMsg mask29 = Frame29({0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_STATUS(ERR_INVALID_MSG, StartFilter(PASS_FILTER, mask29, pattern)) << "29-bit mask on an 11-bit channel";
    SCANMsg otherProtocol = pattern;
    otherProtocol.stMsg.ulProtocolID = ISO15765;
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, StartFilter(PASS_FILTER, mask3, otherProtocol));
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, StartFilter(PASS_FILTER, otherProtocol, pattern));

    // The marker text makes sure that the message found afterwards was written by the refused flow
    // control filter and is not left from an earlier call.
    SetLastErrorText("unchanged");
    EXPECT_STATUS(ERR_INVALID_FILTER_ID, StartFilter(FLOW_CONTROL_FILTER, mask3, pattern));
    EXPECT_EQ(LastErrorText(), "CAN : Invalid FilterType value");
    EXPECT_EQ(m_device.CountOf("vStartFilter"), 1u);
}

// The trace names the rule a message broke, so that a refused write can be
// told from the log.
TEST_F(CANTest, EachRefusedMessageLogsTheNumberOfItsRule)
{
    const std::string strTrace = m_folder.File("trace.csv");
    ASSERT_TRUE(g_TraceLog.Open(strTrace, TRACE_ERROR | TRACE_COMMENT, "", 0));
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    struct SCase {
        SCANMsg msg;
        const char* pszLine;
    };
    // The number in the line identifies the broken rule: 715 size, 717 transmit flags, 718 and 719
    // the 11-bit and 29-bit identifier ranges, 733 the connection's width. The fourth message is
    // too high and also of the wrong width for this channel; it logs 719, so the range is checked
    // before the width.
    const SCase aCases[] = {
        {SCANMsg({0, 0, 7}), "IsMsgValid fail 715 ulDataSize=3"},
        {SCANMsg({0, 0, 7, 0xE0}, 0, CAN, ISO15765_FRAME_PAD), "IsMsgValid fail 717 ulDataSize=4"},
        {Frame11(8, 0), "IsMsgValid fail 718 ulDataSize=4"},
        {SCANMsg({0x20, 0, 0, 0}, 0, CAN, CAN_29BIT_ID), "IsMsgValid fail 719 ulDataSize=4"},
        {Frame29({0x18, 0xDA, 0xF1, 0x10}), "IsMsgValid fail 733 ulTxFlags=100"},
    };
    for (const auto& c : aCases) {
        SCANMsg msg = c.msg;
        uint32_t ulCount = 1;
        EXPECT_STATUS(ERR_INVALID_MSG, m_pChannel->vWriteMsgs(&msg.stMsg, &ulCount, 0, 1)) << c.pszLine;
    }
    ASSERT_TRUE(g_TraceLog.Close());
    // The leading colons are needed: inside the fixture the plain name finds the member that reads
    // received messages, not the helper that reads a file.
    const std::string strAll = ::ReadAll(strTrace);
    for (const auto& c : aCases) {
        EXPECT_NE(strAll.find(c.pszLine), std::string::npos) << c.pszLine;
    }
}

// A refused filter message is named in the trace, pattern or mask, under
// the CAN channel's file and the filter start.
TEST_F(CANTest, ARefusedFilterMessageIsNamedInTheTrace)
{
    const std::string strTrace = m_folder.File("trace.csv");
    ASSERT_TRUE(g_TraceLog.Open(strTrace, TRACE_ERROR | TRACE_COMMENT, "", 0));
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    const SCANMsg narrow = Frame11(7, 0xE8);
    const SCANMsg wide = Frame29({0xFF, 0xFF, 0xFF, 0xFF});
    // StartFilter takes the mask first, so here the pattern has the wrong width and in the next
    // call the mask has. The list expected at the end follows this order.
    EXPECT_STATUS(ERR_INVALID_MSG, StartFilter(PASS_FILTER, narrow, wide));
    EXPECT_STATUS(ERR_INVALID_MSG, StartFilter(PASS_FILTER, wide, narrow));
    ASSERT_TRUE(g_TraceLog.Close());
    std::vector<std::string> vecRefusals;
    std::istringstream text(::ReadAll(strTrace));
    for (std::string strLine; std::getline(text, strLine);) {
        // A line counts only if it starts with the file's name, comes from the filter start and is
        // an error of the message check; rfind with position 0 is a test for the beginning of the
        // line.
        if (strLine.rfind("CAN.cpp ", 0) == 0 && strLine.find(", vStartMsgFilter() ") != std::string::npos &&
            strLine.find(", ERROR, IsMsgValid ") != std::string::npos) {
            std::string strText = strLine.substr(strLine.find("IsMsgValid "));
            // Cuts the text at the last comma and drops the padding spaces before it. The search
            // starts one place before the comma and finds the last character that is not a space;
            // erasing from the next one removes padding, comma and all that follows.
            strText.erase(strText.find_last_not_of(' ', strText.rfind(',') - 1) + 1);
            vecRefusals.push_back(strText);
        }
    }
    EXPECT_EQ(vecRefusals, (std::vector<std::string>{"IsMsgValid Pattern test returned 0x00",
                                                     "IsMsgValid Mask test returned 0x00"}));
}

// ---- The receive callback ---------------------------------------------------------------

TEST_F(CANTest, NoFrameIsQueuedWithoutAFilterButEachGetsItsDataLogLine)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    Deliver(Frame11(7, 0xE8, {0x02, 0x50, 0x01}));
    // A frame shorter than an identifier is still logged. Its line must show the one identifier
    // byte that exists, 07, without reading a fourth.
    Deliver(SCANMsg({0, 0, 7}));
    EXPECT_TRUE(ReadAll().empty());
    const auto vecLines = DataLogLines();
    ASSERT_EQ(vecLines.size(), 2u);
    const std::vector<std::string> vecFirst{"Channel 1", "DWCAN", "Rx", "1234", "07 E8", "02 50 01"};
    EXPECT_EQ(vecLines[0], vecFirst);
    EXPECT_EQ(vecLines[1][4], "07") << "a three-byte frame is logged within its size";
}

TEST_F(CANTest, PassAndBlockFiltersDecideWhatIsQueued)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    const SCANMsg mask = Frame11(0x07, 0xFF);
    ASSERT_STATUS(STATUS_NOERROR, StartFilter(PASS_FILTER, Frame11(0, 0), Frame11(0, 0)));  // passes every id
    // Mask 7FF compares the whole 11-bit identifier, so just 7E9 is blocked. The pass filter also
    // matches 7E9, which shows that a matching block filter wins over a matching pass filter.
    ASSERT_STATUS(STATUS_NOERROR, StartFilter(BLOCK_FILTER, mask, Frame11(7, 0xE9)));

    Deliver(Frame11(7, 0xE8, {1}));
    Deliver(Frame11(7, 0xE9, {2}));
    Deliver(SCANMsg({0, 0, 7}));                    // too short to queue
    Deliver(Frame29({0x18, 0xDA, 0xF1, 0x10, 3}));  // the other width
    const auto vecRead = ReadAll();
    ASSERT_EQ(vecRead.size(), 1u);
    EXPECT_EQ(vecRead[0].vecData, Frame11(7, 0xE8, {1}).vecData);
    EXPECT_EQ(vecRead[0].stMsg.ulProtocolID, static_cast<uint32_t>(CAN));
    EXPECT_EQ(DataLogLines().size(), 4u) << "dropped frames are logged too";
}

TEST_F(CANTest, EchoesAreQueuedOnlyWithLoopbackAndPassNoFilter)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    // The transmit bit in the receive status marks this frame as an echo of a sent message.
    // Loopback is 0 after the first connect, so it is logged but not queued.
    Deliver(Frame11(7, 0xE0, {1}, TX_MSG_TYPE));
    EXPECT_TRUE(ReadAll().empty());

    ASSERT_STATUS(STATUS_NOERROR, SetConfig({{CANRULES_PARAM_LOOPBACK, 1}}));
    // The last payload byte numbers the frames, so the check for 2 proves which one was queued.
    // The two marked as another client's stay out even though loopback is on.
    Deliver(Frame11(7, 0xE0, {2}, TX_MSG_TYPE));                               // no filter needed
    Deliver(Frame11(7, 0xE0, {3}, TX_MSG_TYPE | CANRULES_OTHER_CLIENT_ECHO));  // another client's
    Deliver(Frame11(7, 0xE0, {4}, CANRULES_OTHER_CLIENT_ECHO));
    const auto vecRead = ReadAll();
    ASSERT_EQ(vecRead.size(), 1u);
    EXPECT_EQ(vecRead[0].vecData.back(), 2);
    EXPECT_EQ(vecRead[0].stMsg.ulRxStatus & TX_MSG_TYPE, static_cast<uint32_t>(TX_MSG_TYPE));

    const auto vecLines = DataLogLines();
    // Four lines are expected because the echo delivered before loopback was set counts too. The
    // frame with just the other client's mark is also logged as Tx.
    ASSERT_EQ(vecLines.size(), 4u);
    for (const auto& vecLine : vecLines)
        EXPECT_EQ(vecLine[2], "Tx");
}

TEST_F(CANTest, FramesOfTheOtherWidthAreDroppedUnlessBothAreTaken)
{
    for (uint32_t ulFlags : {0u, static_cast<uint32_t>(CANRULES_ID_BOTH)}) {
        SCOPED_TRACE(ulFlags);
        m_pChannel = std::make_unique<CTestCAN>(&m_device, &g_TraceLog, &m_dataLog);
        ASSERT_STATUS(STATUS_NOERROR, Connect(ulFlags));
        // With loopback on, an echo needs no filter, so the identifier width alone decides whether
        // this frame is queued.
        ASSERT_STATUS(STATUS_NOERROR, SetConfig({{CANRULES_PARAM_LOOPBACK, 1}}));
        Deliver(Frame29({0x18, 0xDA, 0xF1, 0x10, 1}, TX_MSG_TYPE));
        EXPECT_EQ(ReadAll().size(), ulFlags == 0 ? 0u : 1u);
    }
}

TEST_F(CANTest, AFrameOfAnotherAdapterChannelIsQueuedAsCANAndLoggedUnderItsChannel)
{
    // Pins 12 and 13 select the adapter's channel 0x9002. The program connected as CAN and must
    // get CAN back in its messages, while the data log keeps the adapter's own channel and names
    // it Channel 3.
    ASSERT_STATUS(STATUS_NOERROR, Connect(0, 500000, 1, {12, 13}));
    ASSERT_STATUS(STATUS_NOERROR, StartFilter(PASS_FILTER, Frame11(0x07, 0xFF), Frame11(7, 0xE8)));
    SCANMsg frame = Frame11(7, 0xE8, {0x41});
    frame.stMsg.ulProtocolID = 0x9002;
    Deliver(frame);
    const auto vecRead = ReadAll();
    ASSERT_EQ(vecRead.size(), 1u);
    EXPECT_EQ(vecRead[0].stMsg.ulProtocolID, static_cast<uint32_t>(CAN));
    const auto vecLines = DataLogLines();
    ASSERT_EQ(vecLines.size(), 1u);
    EXPECT_EQ(vecLines[0][0], "Channel 3");
    EXPECT_EQ(vecLines[0][1], "DWCAN");
}

TEST_F(CANTest, ClearMsgFiltersStopsThemInTheAdapterAndQueuingUntilTheNextFilter)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    ASSERT_STATUS(STATUS_NOERROR, StartFilter(PASS_FILTER, Frame11(0x07, 0xFF), Frame11(7, 0xE8)));
    Deliver(Frame11(7, 0xE8, {1}));
    EXPECT_EQ(ReadAll().size(), 1u);

    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(CLEAR_MSG_FILTERS, nullptr, nullptr));
    // Three things must go together: the channel's table, the adapter's filters and the IDs given
    // out. If the adapter's filters stayed, they would have no entry left through which they could
    // be stopped.
    EXPECT_FALSE(m_pChannel->HasFilterTable());
    EXPECT_TRUE(m_device.ActiveFilterSlots().empty());
    Deliver(Frame11(7, 0xE8, {2}));
    EXPECT_TRUE(ReadAll().empty());
    EXPECT_STATUS(ERR_INVALID_FILTER_ID, m_pChannel->vStopMsgFilter(1));

    // Clearing must not end reception for good: the next filter builds the table again and frames
    // are queued as before.
    ASSERT_STATUS(STATUS_NOERROR, StartFilter(PASS_FILTER, Frame11(0x07, 0xFF), Frame11(7, 0xE8)));
    Deliver(Frame11(7, 0xE8, {3}));
    EXPECT_EQ(ReadAll().size(), 1u);
}

TEST_F(CANTest, ACallbackAfterDisconnectLeavesTheChannelAlone)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    ASSERT_STATUS(STATUS_NOERROR, StartFilter(PASS_FILTER, Frame11(0, 0), Frame11(0, 0)));
    // The fake device still hands out the callback after this, so a frame that arrives late can be
    // played. Both an ordinary frame and an echo are tried, as they take different paths.
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vDisconnect());
    // The rings and tables are gone; a late frame must not reach them.
    Deliver(Frame11(7, 0xE8, {1}));
    Deliver(Frame11(7, 0xE8, {1}, TX_MSG_TYPE));
    // Not even a log line is written, so the callback must give up before logging, not just before
    // queuing.
    EXPECT_TRUE(DataLogLines().empty());
}

TEST_F(CANTest, ANullChannelOrMessageIsIgnored)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    SCANMsg frame = Frame11(7, 0xE8);
    // The callback is called directly here because the device always passes its registered
    // channel. The empty log shows that either null ends the call before anything is done.
    CCAN::OnCANRx(&frame.stMsg, nullptr);
    CCAN::OnCANRx(nullptr, m_pChannel.get());
    EXPECT_TRUE(DataLogLines().empty());
}

// ---- Configuration -----------------------------------------------------------------------

TEST_F(CANTest, SetConfigChecksEachValueAndSendsOneEntryAtATime)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    struct SCase {
        uint32_t ulParameter;
        uint32_t ulValue;
        uint32_t ulResult;
    };
    const SCase aCases[] = {
        {CANRULES_PARAM_DATA_RATE, 1000000, ERR_NOT_SUPPORTED},
        {CANRULES_PARAM_DATA_RATE, 4, ERR_INVALID_IOCTL_VALUE},
        {CANRULES_PARAM_DATA_RATE, 1000001, ERR_INVALID_IOCTL_VALUE},
        {CANRULES_PARAM_DATA_RATE, 250000, STATUS_NOERROR},
        {CANRULES_PARAM_LOOPBACK, 2, ERR_INVALID_IOCTL_VALUE},
        {CANRULES_PARAM_LOOPBACK, 1, STATUS_NOERROR},
        {CANRULES_PARAM_805E, 1, ERR_INVALID_IOCTL_VALUE},
        {CANRULES_PARAM_805E, 3, STATUS_NOERROR},
        {CANRULES_PARAM_10003, 1, ERR_NOT_SUPPORTED},
        {0x17, 80, ERR_NOT_SUPPORTED},  // the sample point is the RP1210 form's
        {0x99, 0, ERR_NOT_SUPPORTED},
    };
    // Collects the accepted entries in order. The comparison at the end then proves that each was
    // sent once, with its value unchanged, and that no refused one reached the adapter.
    std::vector<SCONFIG> vecSent;
    for (const auto& c : aCases) {
        SCOPED_TRACE(::testing::Message() << "0x" << std::hex << c.ulParameter << " = " << std::dec << c.ulValue);
        EXPECT_STATUS(c.ulResult, SetConfig({{c.ulParameter, c.ulValue}}));
        if (c.ulResult == STATUS_NOERROR) {
            vecSent.push_back({c.ulParameter, c.ulValue});
            EXPECT_EQ(GetConfig(c.ulParameter), c.ulValue);
        }
    }
    const auto vecConfigs = m_device.SetConfigs();
    ASSERT_EQ(vecConfigs.size(), vecSent.size()) << "only accepted values reach the adapter";
    for (size_t i = 0; i < vecSent.size(); ++i) {
        EXPECT_EQ(vecConfigs[i].ulParameter, vecSent[i].ulParameter);
        EXPECT_EQ(vecConfigs[i].ulValue, vecSent[i].ulValue);
    }
}

// A value may be stored only after the adapter has accepted it; otherwise GET_CONFIG would report
// a setting that the adapter does not have. All three stored parameters are tried, each with a
// value that passes the channel's own check.
TEST_F(CANTest, AValueTheAdapterRefusesIsNotKept)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    m_device.SetResult("vIoctl", ERR_FAILED);
    EXPECT_STATUS(ERR_FAILED, SetConfig({{CANRULES_PARAM_DATA_RATE, 250000}}));
    EXPECT_STATUS(ERR_FAILED, SetConfig({{CANRULES_PARAM_LOOPBACK, 1}}));
    EXPECT_STATUS(ERR_FAILED, SetConfig({{CANRULES_PARAM_805E, 3}}));
    m_device.SetResult("vIoctl", STATUS_NOERROR);

    EXPECT_EQ(GetConfig(CANRULES_PARAM_DATA_RATE), 500000u);
    EXPECT_EQ(GetConfig(CANRULES_PARAM_LOOPBACK), 0u);
    EXPECT_EQ(GetConfig(CANRULES_PARAM_805E), 0u);
    // Reads the behaviour as well as the reported value: an echo would be queued if the refused
    // loopback had been taken into use.
    Deliver(Frame11(7, 0xE0, {1}, TX_MSG_TYPE));
    EXPECT_TRUE(ReadAll().empty()) << "the refused loopback does not queue echoes";
}

TEST_F(CANTest, ASetConfigListStopsAtTheFirstFailureAndKeepsWhatWentBefore)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    // The unknown 0x99 stands between two valid entries. The first is already applied and is not
    // undone, and the third is never tried, so 0x805E keeps its 0.
    EXPECT_STATUS(ERR_NOT_SUPPORTED, SetConfig({{CANRULES_PARAM_LOOPBACK, 1}, {0x99, 0}, {CANRULES_PARAM_805E, 3}}));
    EXPECT_EQ(GetConfig(CANRULES_PARAM_LOOPBACK), 1u);
    EXPECT_EQ(GetConfig(CANRULES_PARAM_805E), 0u);
    ASSERT_EQ(m_device.SetConfigs().size(), 1u);
    EXPECT_EQ(m_device.SetConfigs()[0].ulParameter, static_cast<uint32_t>(CANRULES_PARAM_LOOPBACK));

    // GET_CONFIG fills the entries before an unknown one and leaves the rest.
    SCONFIG aConfigs[3] = {{CANRULES_PARAM_DATA_RATE, 0}, {0x99, 7}, {CANRULES_PARAM_LOOPBACK, 7}};
    SCONFIG_LIST stList = {3, aConfigs};
    EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vIoctl(GET_CONFIG, &stList, nullptr));
    EXPECT_EQ(aConfigs[0].ulValue, 500000u);
    EXPECT_EQ(aConfigs[1].ulValue, 7u);
    EXPECT_EQ(aConfigs[2].ulValue, 7u);
}

TEST_F(CANTest, EmptyAndMissingParameterLists)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    for (uint32_t ulIoctl : {static_cast<uint32_t>(GET_CONFIG), static_cast<uint32_t>(SET_CONFIG)}) {
        SCOPED_TRACE(ulIoctl);
        EXPECT_STATUS(ERR_NULL_PARAMETER, m_pChannel->vIoctl(ulIoctl, nullptr, nullptr));
        // An empty list is a different error from a missing one: no list at all gives
        // ERR_NULL_PARAMETER, while zero entries give ERR_FAILED with a text. The count has to be
        // checked before the null entry pointer is used.
        SCONFIG_LIST stEmpty = {0, nullptr};
        SetLastErrorText("unchanged");
        EXPECT_STATUS(ERR_FAILED, m_pChannel->vIoctl(ulIoctl, &stEmpty, nullptr));
        EXPECT_EQ(LastErrorText(), "CAN : Invalid NumOfParams value");
    }
}

TEST_F(CANTest, Parameter10003IsTakenInsideTheRecorderOnlyAndNeverReadBack)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    EXPECT_STATUS(ERR_NOT_SUPPORTED, SetConfig({{CANRULES_PARAM_10003, 1}}));
    // This flag is global and shared by the tests of the process, so it is put back to false below
    // before the test ends.
    theApp.m_bRecorderProcess = true;
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, SetConfig({{CANRULES_PARAM_10003, 2}}));
    EXPECT_STATUS(STATUS_NOERROR, SetConfig({{CANRULES_PARAM_10003, 1}}));
    theApp.m_bRecorderProcess = false;
    EXPECT_STATUS(ERR_NOT_SUPPORTED, GetConfig(CANRULES_PARAM_10003));
    // Three sets were tried, and just the one with value 1 inside the recorder may have reached
    // the adapter.
    ASSERT_EQ(m_device.SetConfigs().size(), 1u);
}

// These methods are called without a connect, straight on the object. Their results must agree
// with the rule functions: 100 percent is the highest value allowed, and 1000000 is in range but
// not supported.
TEST_F(CANTest, SettersAndPinChecksOfTheRP1210Form)
{
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, m_pChannel->SetSamplePoint(101));
    EXPECT_STATUS(STATUS_NOERROR, m_pChannel->SetSyncJumpWidth(100));
    EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->SetDataRate(1000000));
    EXPECT_STATUS(STATUS_NOERROR, m_pChannel->CheckJ1962Pins(0x060E));
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, m_pChannel->CheckJ1939Pins(0x0606));
}

// ---- Ioctls ------------------------------------------------------------------------------

TEST_F(CANTest, ClearIoctlsEmptyTheQueuesAndStopPeriodicMessages)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    // Clearing when no periodic message was ever started succeeds, so a caller need not know
    // whether there is anything to clear.
    EXPECT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(CLEAR_PERIODIC_MSGS, nullptr, nullptr));
    // Loopback lets an echo into the receive queue without a filter, which gives CLEAR_RX_QUEUE
    // something to remove.
    ASSERT_STATUS(STATUS_NOERROR, SetConfig({{CANRULES_PARAM_LOOPBACK, 1}}));
    Deliver(Frame11(7, 0xE0, {1}, TX_MSG_TYPE));
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(CLEAR_RX_QUEUE, nullptr, nullptr));
    EXPECT_TRUE(ReadAll().empty());
    EXPECT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(CLEAR_TX_QUEUE, nullptr, nullptr));

    SCANMsg periodic = Frame11(7, 0xDF, {0x3E});
    uint32_t ulId = 0;
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vStartPeriodicMsg(&periodic.stMsg, &ulId, 100, 1));
    ASSERT_EQ(m_device.ActivePeriodicSlots().size(), 1u);
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(CLEAR_PERIODIC_MSGS, nullptr, nullptr));
    EXPECT_TRUE(m_device.ActivePeriodicSlots().empty());
    // The old ID must be unknown after the clear, and the start that follows shows that the
    // channel can take periodic messages again.
    EXPECT_STATUS(ERR_INVALID_MSG_ID, m_pChannel->vStopPeriodicMsg(ulId, CAN, 1));
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vStartPeriodicMsg(&periodic.stMsg, &ulId, 100, 1));
}

TEST_F(CANTest, OtherIoctlsGoWhereTheTableSays)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vIoctl(FIVE_BAUD_INIT, nullptr, nullptr));
    EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vIoctl(READ_PIN_VOLTAGE, nullptr, nullptr));
    // The two refusals above came from the channel itself, since the device has seen no ioctl.
    EXPECT_EQ(m_device.CountOf("vIoctl"), 0u);
    // The device now answers with the same status the channel uses for its own refusals. The
    // status alone therefore proves nothing, and the recorded calls show that both vendor ioctls
    // were passed on with their numbers unchanged.
    m_device.SetResult("vIoctl", ERR_NOT_SUPPORTED);
    uint32_t ulOut = 0;
    EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vIoctl(CANRULES_IOCTL_VENDOR_10000, nullptr, &ulOut));
    EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vIoctl(CANRULES_IOCTL_VENDOR_10001, nullptr, &ulOut));
    const auto calls = m_device.CallsOf("vIoctl");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].vecArgs[1], static_cast<uint32_t>(CANRULES_IOCTL_VENDOR_10000));
    EXPECT_EQ(calls[1].vecArgs[1], static_cast<uint32_t>(CANRULES_IOCTL_VENDOR_10001));
}

// The request points into the messages' data: they must outlive it.
SREPEAT_MSG_REQUEST RepeatRequest(const SCANMsg& message, const SCANMsg& mask, const SCANMsg& pattern)
{
    SREPEAT_MSG_REQUEST stRequest = {};
    stRequest.ulTimeInterval = 100;
    // The message repeats until a received frame matches the mask and pattern. A test that wants
    // it to go on repeating must not deliver such a frame.
    stRequest.ulCondition = REPEAT_CONDITION_STOP_ON_MATCH;
    stRequest.stMessage = message.stMsg;
    stRequest.stMask = mask.stMsg;
    stRequest.stPattern = pattern.stMsg;
    return stRequest;
}

TEST_F(CANTest, RepeatMessagesAreCheckedAsMessagesToSend)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    const SCANMsg message = Frame11(7, 0xDF, {0x3E});
    const SCANMsg mask = Frame11(0x07, 0xFF);
    const SCANMsg pattern = Frame11(7, 0xE8);
    uint32_t ulId = 0;
    // Two bytes would do for a filter mask, which is free in length. A repeat request checks its
    // mask as a message to send, so this one is too short.
    const SCANMsg shortMask({0x07, 0xFF});
    SREPEAT_MSG_REQUEST stBad = RepeatRequest(message, shortMask, pattern);
    EXPECT_STATUS(ERR_INVALID_MSG, m_pChannel->vIoctl(PROTOCOLBASE_IOCTL_START_REPEAT, &stBad, &ulId));
    // The request must be checked before the table is made, so that a refused one leaves nothing
    // behind.
    EXPECT_FALSE(m_pChannel->HasRepeatTable());

    SREPEAT_MSG_REQUEST stGood = RepeatRequest(message, mask, pattern);
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(PROTOCOLBASE_IOCTL_START_REPEAT, &stGood, &ulId));
    uint32_t ulStatus = 0;
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(PROTOCOLBASE_IOCTL_QUERY_REPEAT, &ulId, &ulStatus));
    EXPECT_EQ(ulStatus, static_cast<uint32_t>(REPEAT_STATUS_REPEATING));

    // CLEAR_PERIODIC_MSGS ends the repeat messages with the periodic ones.
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(CLEAR_PERIODIC_MSGS, nullptr, nullptr));
    EXPECT_STATUS(ERR_INVALID_MSG_ID, m_pChannel->vIoctl(PROTOCOLBASE_IOCTL_QUERY_REPEAT, &ulId, &ulStatus));
    EXPECT_TRUE(m_device.ActivePeriodicSlots().empty());
}

// ---- The class row and the object's end ------------------------------------------------------

TEST(CANClassRow, TheLibrarysChannelManagerMakesACCANForCAN)
{
    kvxtest::CFakeDevice device;
    CProtocolManager manager(&g_TraceLog, &g_DataLog, ChannelClassList());
    uint32_t ulId = 0;
    ASSERT_STATUS(STATUS_NOERROR, manager.CreateProtocolObject(CAN, &device, &ulId, false));
    // The result is checked by its dynamic type, because the manager keeps its channels as base
    // class pointers and the class list decides what is made.
    EXPECT_NE(dynamic_cast<CCAN*>(manager.m_pProtocolObj[ulId]), nullptr);
    EXPECT_EQ(CProtocolBase::m_pDataLog, &g_DataLog);
    uint32_t ulSecond = 0;
    // The first CAN object still exists in this manager although it was never connected, and that
    // is enough for a second one to be refused.
    EXPECT_STATUS(ERR_CHANNEL_IN_USE, manager.CreateProtocolObject(CAN, &device, &ulSecond, false));
}

TEST_F(CANTest, DestroyingAConnectedChannelDisconnectsItEvenWhenTheDeviceRefuses)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    ASSERT_STATUS(STATUS_NOERROR, StartFilter(PASS_FILTER, Frame11(0, 0), Frame11(0, 0)));
    // The refusal stays set for the rest of the test, so the attempts made during destruction fail
    // as well. The object must still finish its cleanup.
    m_device.SetResult("vDisconnectProtocol", ERR_FAILED);
    EXPECT_STATUS(ERR_FAILED, m_pChannel->vDisconnect());
    EXPECT_TRUE(m_pChannel->IsConnected());
    // The pass filter from before the failed disconnect must still be there: a disconnect that
    // freed the tables before asking the device would lose this frame.
    Deliver(Frame11(7, 0xE8, {1}));
    EXPECT_EQ(ReadAll().size(), 1u) << "a channel that stays connected goes on receiving";

    m_pChannel.reset();
    // The count covers the explicit disconnect above and the attempts made while the object is
    // destroyed. The device refuses them all, yet the write pump has to be stopped at the end.
    EXPECT_EQ(m_device.CountOf("vDisconnectProtocol"), 3u);
    EXPECT_FALSE(CProtocolBase::IsWritePumpRunning());
}

// ---- The callback against the operations that free what it uses ----------------------------

// Frames arrive without pause on a thread of their own while the application
// thread starts and clears filters and repeat messages and finally
// disconnects. Under the sanitizer build a table freed under the callback is
// a use after free.
TEST_F(CANTest, TheCallbackNeverReachesATableThatIsBeingFreed)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    ASSERT_STATUS(STATUS_NOERROR, SetConfig({{CANRULES_PARAM_LOOPBACK, 1}}));
    // Callback and channel are fetched once, before the disconnect, and used on the pump's thread
    // from then on. The pump is a local object and so is destroyed before TearDown frees the
    // channel it points to.
    PROTOCOL_RX_CALLBACK pfnCallback = m_device.RxCallback();
    CProtocolBase* pChannel = m_device.RxChannel();
    kvxtest::CCallbackPump pump(pfnCallback, pChannel, [](uint32_t i) {
        // Every third frame is an echo and takes the loopback path; the others go through the
        // filter table. Both paths therefore run against the operations below.
        return Frame11(7, 0xE8, {static_cast<uint8_t>(i)}, (i % 3 == 0) ? static_cast<uint32_t>(TX_MSG_TYPE) : 0u);
    });

    const SCANMsg message = Frame11(7, 0xDF, {0x3E});
    const SCANMsg mask = Frame11(0x07, 0xFF);
    const SCANMsg pattern = Frame11(7, 0xE8);
    // The pump sends 7E8 and this pattern waits for 7E9, so the repeat message is never ended by a
    // match and the explicit stop below always finds it.
    const SCANMsg stopPattern = Frame11(7, 0xE9);
    // Each round builds the filter and repeat tables and clears them again while frames keep
    // arriving. Many rounds give the two threads many chances to meet at the moment of freeing.
    for (int iRound = 0; iRound < 100; ++iRound) {
        ASSERT_STATUS(STATUS_NOERROR, StartFilter(PASS_FILTER, mask, pattern));
        SREPEAT_MSG_REQUEST stRequest = RepeatRequest(message, mask, stopPattern);
        uint32_t ulRepeatID = 0;
        ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(PROTOCOLBASE_IOCTL_START_REPEAT, &stRequest, &ulRepeatID));
        ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(PROTOCOLBASE_IOCTL_STOP_REPEAT, &ulRepeatID, nullptr));
        ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(CLEAR_MSG_FILTERS, nullptr, nullptr));
        ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(CLEAR_PERIODIC_MSGS, nullptr, nullptr));
        ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(CLEAR_RX_QUEUE, nullptr, nullptr));
    }
    // A filter is left active so that the disconnect itself has a table to free, and the wait
    // makes sure frames are passing through it by then.
    ASSERT_STATUS(STATUS_NOERROR, StartFilter(PASS_FILTER, mask, pattern));
    pump.WaitForMore();
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vDisconnect());
    // The count is taken after the disconnect and must still grow. Without this the test could
    // pass just because no late frame ever reached the disconnected channel.
    const uint32_t ulAfter = pump.Delivered();
    pump.WaitForMore();
    EXPECT_GT(pump.Delivered(), ulAfter) << "frames went on arriving after the disconnect";
}

}  // namespace
