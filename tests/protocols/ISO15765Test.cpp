// The physical ISO 15765 channel class against the recording fake device:
// connect values, the message and parameter checks, reads without a
// flow-control filter, the receive callback's indication, echo, message and
// raw-frame paths, the mixed-format switch, and the callback's safety against
// the operations that free what it uses.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/DataLogFile.h"
#include "common/TraceLogFile.h"
#include "j2534/LastError.h"
#include "platform/Time.h"
#include "protocols/CANRules.h"
#include "protocols/ISO15765.h"
#include "protocols/ISO15765Rules.h"
#include "support/CallbackPump.h"
#include "support/ChannelTestSupport.h"
#include "support/FakeDevice.h"
#include "support/LogTestSupport.h"
#include "support/StatusNames.h"

namespace {

// J2534 parameters that this form's SET_CONFIG does not take.
constexpr uint32_t kParamBlockSizeTx = 0x22;
constexpr uint32_t kParamSTminTx = 0x23;
constexpr uint32_t kParamWftMax = 0x25;
constexpr uint32_t kParamMixedFormat = 0x8000;

// The channel with its own flow-control identifiers named by the test (the
// J2534 filter table never names any).
class CTestISO15765 : public CISO15765 {
public:
    using CISO15765::CISO15765;
    // Entries are four-byte big-endian identifiers as Id() builds them. The list starts empty, so
    // no frame counts as the channel's own flow control until a test fills it. Fill it after
    // Connect(), which replaces the channel object and with it this list.
    std::vector<std::vector<uint8_t>> m_vecOwnIds;

protected:
    // Compares the first four bytes of the message with the listed identifiers. The size test
    // comes first because std::equal reads four bytes from the message buffer, so a frame of three
    // bytes never matches. The 29-bit flag plays no part in the comparison.
    bool IsOwnFlowControlId(const PASSTHRU_MSG* pMsg) override
    {
        for (const auto& vecId : m_vecOwnIds) {
            if (pMsg->ulDataSize >= 4 && std::equal(vecId.begin(), vecId.end(), pMsg->pucDataBuffer))
                return true;
        }
        return false;
    }
};

using SMsg = kvxtest::STestMsg;

// Most significant byte first, the order in which J2534 CAN messages carry the identifier: 0x7E0
// becomes 00 00 07 E0.
std::vector<uint8_t> Id(uint32_t ulId)
{
    return {static_cast<uint8_t>(ulId >> 24), static_cast<uint8_t>(ulId >> 16), static_cast<uint8_t>(ulId >> 8),
            static_cast<uint8_t>(ulId)};
}

// A message of nSize bytes in all (identifier included) to or from ulId.
SMsg Msg(uint32_t ulProtocolID, uint32_t ulId, size_t nSize, uint32_t ulTxFlags = 0, uint32_t ulRxStatus = 0)
{
    // Each payload byte holds its own index modulo 256, so a test can predict the contents:
    // Msg(0x9002, 0x123, 6) is 00 00 01 23 04 05. A size below four cuts the identifier itself,
    // which is how the tests make messages that are too short: 0xFFFF in three bytes is 00 00 FF.
    std::vector<uint8_t> vec = Id(ulId);
    vec.resize(nSize);
    for (size_t i = 4; i < nSize; ++i)
        vec[i] = static_cast<uint8_t>(i);
    if (nSize < 4)
        vec.resize(nSize);
    // The STestMsg constructor takes the receive status before the protocol and the transmit flags
    // last, unlike the parameter order of this function.
    return SMsg(vec, ulRxStatus, ulProtocolID, ulTxFlags);
}

SMsg Iso(uint32_t ulId, size_t nSize, uint32_t ulTxFlags = 0, uint32_t ulRxStatus = 0)
{
    return Msg(ISO15765, ulId, nSize, ulTxFlags, ulRxStatus);
}

// The transmit flags take over just the 29-bit bit of the receive status, so a frame built with
// TX_MSG_TYPE starts with transmit flags of 0. The raw-frame test depends on this when it checks
// which flags the callback adds.
SMsg Raw(uint32_t ulId, size_t nSize, uint32_t ulRxStatus = 0)
{
    return Msg(CAN, ulId, nSize, ulRxStatus & CAN_29BIT_ID, ulRxStatus);
}

std::string LastErrorText()
{
    char szText[128] = {};
    CopyLastErrorText(szText, sizeof(szText));
    return szText;
}

class ISO15765Test : public ::testing::Test {
protected:
    // The channel made here is not connected. The setter test runs on it as it stands, while other
    // tests call Connect(), which puts a new object in its place.
    void SetUp() override
    {
        ASSERT_TRUE(m_dataLog.Open(m_folder.File("data.csv"), 7, "", 0));
        m_pChannel = std::make_unique<CTestISO15765>(&m_device, &g_TraceLog, &m_dataLog);
    }
    // The channel was given pointers to the device and both logs, so it is destroyed while they
    // still exist and before the logs are closed. m_pDataLog is a static member that outlives the
    // fixture and is cleared so that the next test cannot find a pointer to this test's log.
    void TearDown() override
    {
        m_device.ReleaseAll();
        m_pChannel.reset();
        CProtocolBase::m_pDataLog = nullptr;
        m_dataLog.Close();
        g_TraceLog.Close();
    }

    // Gives the test a newly constructed channel, so filters, own identifiers, mixed format and
    // configuration of an earlier case are gone. Loops over cases rely on this. A test of
    // reconnecting the same object has to call vConnect itself.
    uint32_t Connect(uint32_t ulProtocolID = ISO15765, uint32_t ulFlags = 0, uint32_t ulBaudRate = 500000)
    {
        // The new channel is constructed before the assignment destroys the old one, so two
        // channel objects on the same device exist for a moment.
        m_pChannel = std::make_unique<CTestISO15765>(&m_device, &g_TraceLog, &m_dataLog);
        // The resource structure holds a pointer to the pin list and not the pins themselves.
        // Static storage keeps the list valid after this function returns.
        static uint32_t s_aulPins[2] = {6, 14};
        RESOURCE_STRUCT stResource = {1, 2, s_aulPins};
        return m_pChannel->vConnect(ulProtocolID, ulFlags, ulBaudRate, stResource, nullptr, nullptr, nullptr);
    }
    // Calls the registered callback directly on the calling thread, so its effects are complete on
    // return and a test can read at once. The message is taken by value, which leaves the test's
    // table entry out of the callback's reach. A failed ASSERT here leaves this helper but not the
    // calling test.
    void Deliver(SMsg msg)
    {
        ASSERT_NE(m_device.RxCallback(), nullptr);
        m_device.RxCallback()(&msg.stMsg, m_device.RxChannel());
    }
    // Drains the receive queue one message at a time without waiting. Whatever status other than
    // STATUS_NOERROR comes first ends the loop, be it ERR_BUFFER_EMPTY or, without a flow-control
    // filter, ERR_NO_FLOW_CONTROL. An empty result therefore does not tell why nothing was read.
    std::vector<SMsg> ReadAll()
    {
        std::vector<SMsg> vecRead;
        for (;;) {
            // 4200 bytes leave room for the longest valid message, 4100 bytes with an extended
            // address. A new buffer per turn keeps the messages already collected apart from the
            // next read.
            SMsg msg(std::vector<uint8_t>(4200, 0));
            uint32_t ulCount = 1;
            if (m_pChannel->vReadMsgs(&msg.stMsg, &ulCount, 0) != STATUS_NOERROR || ulCount == 0)
                return vecRead;
            // Cuts the buffer to the size the read reported, so that tests can compare vecData as
            // a whole with what was delivered.
            msg.vecData.resize(msg.stMsg.ulDataSize);
            vecRead.push_back(msg);
        }
    }
    // Waits until the pump handed the message to the device.
    uint32_t Write(SMsg msg)
    {
        uint32_t ulCount = 1;
        return m_pChannel->vWriteMsgs(&msg.stMsg, &ulCount, 1000);
    }
    // The identifier of the periodic message is dropped, so this helper suits tests that look at
    // the result or the device slots. A test that stops one message by its identifier calls the
    // channel directly.
    uint32_t StartPeriodic(SMsg msg)
    {
        uint32_t ulId = 0;
        return m_pChannel->vStartPeriodicMsgs(&msg.stMsg, &ulId, 100);
    }
    // A flow-control filter: receives from ulRxId, sends flow control and
    // multi-frame messages to ulTxId.
    uint32_t StartFlowControl(uint32_t ulRxId, uint32_t ulTxId, uint32_t ulTxFlags = 0)
    {
        // The header is four bytes, or five with an extended address. In the longer form Iso()
        // fills the fifth byte with 4 in mask, pattern and flow control, and also in the messages
        // the tests send, so the extended addresses agree without being named.
        const size_t nSize = ISO15765HeaderSize(ulTxFlags);
        const SMsg mask = Iso(0xFFFFFFFF, nSize, ulTxFlags);
        const SMsg pattern = Iso(ulRxId, nSize, ulTxFlags);
        const SMsg flow = Iso(ulTxId, nSize, ulTxFlags);
        uint32_t ulFilterID = 0;
        return m_pChannel->vStartMsgFilter(FLOW_CONTROL_FILTER, &mask.stMsg, &pattern.stMsg, &flow.stMsg, &ulFilterID);
    }
    uint32_t StartPassAll()
    {
        // Identifier 0 in four bytes gives four zero bytes, used as both mask and pattern. A zero
        // mask leaves nothing to compare, so the filter matches whatever the identifier. Pass
        // filters take no flow-control message, hence the null pointer.
        const SMsg any = Raw(0, 4);
        uint32_t ulFilterID = 0;
        return m_pChannel->vStartMsgFilter(PASS_FILTER, &any.stMsg, &any.stMsg, nullptr, &ulFilterID);
    }
    // Taking the vector by value gives the list a modifiable array that lives through the ioctl
    // call.
    uint32_t SetConfig(std::vector<SCONFIG> vecConfigs)
    {
        SCONFIG_LIST stList = {static_cast<uint32_t>(vecConfigs.size()), vecConfigs.data()};
        return m_pChannel->vIoctl(SET_CONFIG, &stList, nullptr);
    }
    // Returns the value on success and the status code on failure through the same number, so a
    // caller can compare it with either. 0xDEADBEEF shows up in the result if the ioctl reports
    // success without writing a value.
    uint32_t GetConfig(uint32_t ulParameter)
    {
        SCONFIG stConfig = {ulParameter, 0xDEADBEEF};
        SCONFIG_LIST stList = {1, &stConfig};
        const uint32_t ulResult = m_pChannel->vIoctl(GET_CONFIG, &stList, nullptr);
        return ulResult == STATUS_NOERROR ? stConfig.ulValue : ulResult;
    }
    // Data-log lines as {channel, protocol, direction, id, data}.
    std::vector<std::vector<std::string>> DataLogLines()
    {
        // The log is closed first so that its lines are complete on disk before the file is read.
        // Nothing delivered afterwards is logged, so a test calls this last. Removing field 3
        // moves the identifier and data columns to indexes 3 and 4.
        m_dataLog.Close();
        auto vecLines = kvxtest::ReadDataLogLines(m_folder.File("data.csv"));
        for (auto& vecFields : vecLines)
            vecFields.erase(vecFields.begin() + 3);  // the time stamp
        return vecLines;
    }
    // The trace is open just while the action runs, so lines from connecting and setting filters
    // cannot satisfy a search in the result. The caller passes a different file name for each
    // trace it takes.
    std::string TraceOf(const std::function<void()>& fnAction, const std::string& strName)
    {
        const std::string strPath = m_folder.File(strName);
        EXPECT_TRUE(g_TraceLog.Open(strPath, TRACE_ERROR | TRACE_COMMENT, "", 0));
        fnAction();
        g_TraceLog.Close();
        // The global ReadAll reads a file. Without the leading :: the name would find the
        // fixture's own ReadAll, which drains the receive queue.
        return ::ReadAll(strPath);
    }

    // Members are destroyed in reverse order, so m_pChannel, declared last, goes before the device
    // and the log it points to, and the folder outlasts the log file inside it.
    CLogTestFolder m_folder;
    CDataLogFile m_dataLog;
    kvxtest::CConfigDevice m_device;
    std::unique_ptr<CTestISO15765> m_pChannel;
};

// ---- Connect ---------------------------------------------------------------------------

TEST_F(ISO15765Test, ConnectHandsTheIdToTheDeviceAndStartsFromTheConnectValues)
{
    for (uint32_t ulProtocolID : {static_cast<uint32_t>(ISO15765), 0x8005u, 0x9280u, 0x9284u}) {
        SCOPED_TRACE(::testing::Message() << "0x" << std::hex << ulProtocolID);
        // Connect() is called once per protocol id on the same device, so the calls recorded for
        // the previous id are dropped before expecting exactly one vConnectProtocol.
        m_device.ClearCalls();
        ASSERT_STATUS(STATUS_NOERROR, Connect(ulProtocolID, CAN_29BIT_ID, 250000));
        const auto calls = m_device.CallsOf("vConnectProtocol");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].vecArgs[0], ulProtocolID);
        EXPECT_EQ(calls[0].vecArgs[1], static_cast<uint32_t>(CAN_29BIT_ID));
        // The channel registers a static function together with its own address as context.
        // Deliver() uses this same pair, so the receive tests enter the channel by the path the
        // device would take.
        EXPECT_EQ(m_device.RxCallback(), &CISO15765::OnISO15765RxMessage);
        EXPECT_EQ(m_device.RxChannel(), m_pChannel.get());
        EXPECT_EQ(m_pChannel->GetBlockSizeTx(), static_cast<uint32_t>(ISO15765_FROM_FLOW_CONTROL));
        EXPECT_EQ(m_pChannel->GetSTminTx(), static_cast<uint32_t>(ISO15765_FROM_FLOW_CONTROL));
        EXPECT_EQ(m_pChannel->GetWftMax(), 0u);
        EXPECT_EQ(m_pChannel->GetCANMixedFormat(), 0u);
    }
    // The values are read on a plain ISO15765 channel. A pin-switched one such as 0x8005 answers
    // ioctls with ERR_PIN_INVALID until its pins are set, and GetConfig() would hand back that
    // status in place of the value.
    ASSERT_STATUS(STATUS_NOERROR, Connect(ISO15765, 0, 250000));
    const struct {
        uint32_t ulParameter;
        uint32_t ulValue;
    } kValues[] = {
        {ISO15765_PARAM_DATA_RATE, 250000},
        // Never set in this form, yet reported: the CAN channel's defaults.
        {ISO15765_PARAM_BIT_SAMPLE_POINT, 80},
        {ISO15765_PARAM_SYNC_JUMP_WIDTH, 15},
        {ISO15765_PARAM_BS, 0},
        {ISO15765_PARAM_STMIN, 0},
        {ISO15765_PARAM_LOOPBACK, 0},
        {ISO15765_PARAM_805E, 0},
    };
    for (const auto& v : kValues) {
        EXPECT_EQ(GetConfig(v.ulParameter), v.ulValue) << "parameter 0x" << std::hex << v.ulParameter;
    }
}

TEST_F(ISO15765Test, ReconnectResetsTheTransportValuesAndARefusedConnectKeepsThem)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    // Each value set here differs from its connect value, so a later reset to 0 or
    // ISO15765_FROM_FLOW_CONTROL can be told from a value that was never changed.
    ASSERT_STATUS(STATUS_NOERROR, SetConfig({{ISO15765_PARAM_BS, 8}, {ISO15765_PARAM_805E, 3}}));
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->SetWftMax(4));
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->SetBlockSizeTx(2));
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->SetCANMixedFormat(ISO15765_MIXED_ON));
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vDisconnect());
    EXPECT_EQ(GetConfig(ISO15765_PARAM_BS), 8u) << "a disconnect leaves the values";

    m_device.SetResult("vConnectProtocol", ERR_FAILED);
    static uint32_t s_aulPins[2] = {6, 14};
    RESOURCE_STRUCT stResource = {1, 2, s_aulPins};
    // vConnect is called on the existing object because Connect() would replace it and hide
    // whether the old values survive. The reset must come after the device has accepted the
    // connection: with the device refusing, the block size is still 8 and the wait-frame limit
    // still 4.
    EXPECT_STATUS(ERR_FAILED, m_pChannel->vConnect(ISO15765, 0, 250000, stResource, nullptr, nullptr, nullptr));
    EXPECT_EQ(GetConfig(ISO15765_PARAM_BS), 8u);
    EXPECT_EQ(m_pChannel->GetWftMax(), 4u);

    m_device.SetResult("vConnectProtocol", STATUS_NOERROR);
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vConnect(ISO15765, 0, 250000, stResource, nullptr, nullptr, nullptr));
    EXPECT_EQ(GetConfig(ISO15765_PARAM_BS), 0u);
    EXPECT_EQ(GetConfig(ISO15765_PARAM_805E), 0u);
    // The object first connected at 500000, so 250000 proves that the rate comes from the latest
    // successful connect.
    EXPECT_EQ(GetConfig(ISO15765_PARAM_DATA_RATE), 250000u);
    EXPECT_EQ(m_pChannel->GetWftMax(), 0u);
    EXPECT_EQ(m_pChannel->GetBlockSizeTx(), static_cast<uint32_t>(ISO15765_FROM_FLOW_CONTROL));
    EXPECT_EQ(m_pChannel->GetCANMixedFormat(), 0u);
}

// ---- Message checks ----------------------------------------------------------------------

TEST(ISO15765RulesTest, SizeLimitsFollowTheExtendedAddress)
{
    struct SCase {
        uint32_t ulDataSize;
        uint32_t ulFlags;
        uint32_t ulMinPayload;
        bool bValid;
    };
    // The limits are the header plus a payload of up to 4095 bytes. Without an extended address
    // that is 4 + 4095 = 4099, and the address byte moves both ends up by one, to 5 and 4100. The
    // minimum payload raises the lower end alone.
    const SCase aCases[] = {
        {3, 0, 0, false},
        {4, 0, 0, true},
        {4099, 0, 0, true},
        {4100, 0, 0, false},
        {4, ISO15765_ADDR_TYPE, 0, false},
        {5, ISO15765_ADDR_TYPE, 0, true},
        {4100, ISO15765_ADDR_TYPE, 0, true},
        {4101, ISO15765_ADDR_TYPE, 0, false},
        // The logical channels want one payload byte at least.
        {4, 0, 1, false},
        {5, 0, 1, true},
        {5, ISO15765_ADDR_TYPE, 1, false},
        {6, ISO15765_ADDR_TYPE, 1, true},
    };
    for (const auto& c : aCases) {
        EXPECT_EQ(IsISO15765SizeValid(c.ulDataSize, c.ulFlags, c.ulMinPayload), c.bValid)
            << c.ulDataSize << " bytes, flags 0x" << std::hex << c.ulFlags << ", payload from " << c.ulMinPayload;
    }
}

TEST_F(ISO15765Test, MessageChecksTakeSizesAndTheIdentifierWidth)
{
    struct SCase {
        const char* pszName;
        uint32_t ulConnectFlags;
        uint32_t ulDataSize;
        uint32_t ulTxFlags;
        bool bIsoValid;  // IsISO15765MsgValid with lengths
        bool bCANValid;  // IsMsgValid with lengths
    };
    // The two checks part over length and extended address. The CAN check ends at 12 bytes, four
    // of identifier and eight of data, and pays no heed to ISO15765_ADDR_TYPE, so four bytes with
    // that flag pass it while the ISO 15765 check wants a fifth. A wrong identifier width fails
    // both.
    const SCase aCases[] = {
        {"3 bytes", 0, 3, 0, false, false},
        {"identifier only", 0, 4, 0, true, true},
        {"one CAN frame", 0, 12, 0, true, true},
        {"13 bytes", 0, 13, 0, true, false},
        {"4099 bytes", 0, 4099, 0, true, false},
        {"4100 bytes", 0, 4100, 0, false, false},
        {"4100 bytes, extended address", 0, 4100, ISO15765_ADDR_TYPE, true, false},
        {"4 bytes, extended address", 0, 4, ISO15765_ADDR_TYPE, false, true},
        {"29-bit on an 11-bit channel", 0, 8, CAN_29BIT_ID, false, false},
        {"11-bit on a 29-bit channel", CAN_29BIT_ID, 8, 0, false, false},
        {"29-bit on a 29-bit channel", CAN_29BIT_ID, 8, CAN_29BIT_ID, true, true},
        {"29-bit, both widths", CANRULES_ID_BOTH, 8, CAN_29BIT_ID, true, true},
        {"padding flag", 0, 8, ISO15765_FRAME_PAD, true, true},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        ASSERT_STATUS(STATUS_NOERROR, Connect(ISO15765, c.ulConnectFlags));
        // The identifier is 0x7E0 even in the 29-bit cases, because the width is judged by the
        // CAN_29BIT_ID flag and not by the identifier's value.
        const SMsg msg = Iso(0x7E0, c.ulDataSize, c.ulTxFlags);
        EXPECT_EQ(m_pChannel->IsISO15765MsgValid(&msg.stMsg, false), c.bIsoValid);
        EXPECT_EQ(m_pChannel->IsMsgValid(&msg.stMsg, false), c.bCANValid);
        // As filter messages only the width counts.
        const bool bWidth =
            c.ulConnectFlags == CANRULES_ID_BOTH || ((c.ulConnectFlags ^ c.ulTxFlags) & CAN_29BIT_ID) == 0;
        // Passing true drops the length limits, so even the 3-byte and 4100-byte messages are
        // valid here. The exclusive-or leaves the 29-bit bit set when connect flags and transmit
        // flags disagree on the width, and a channel connected for both widths accepts either.
        EXPECT_EQ(m_pChannel->IsISO15765MsgValid(&msg.stMsg, true), bWidth);
        EXPECT_EQ(m_pChannel->IsMsgValid(&msg.stMsg, true), bWidth);
    }
}

// ---- Writing and periodic messages -------------------------------------------------------

TEST_F(ISO15765Test, MultiFrameWritesNeedAMatchingFlowControlFilter)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    // Eleven bytes are four of identifier and seven of payload, the most a single frame carries
    // with normal addressing. The twelfth byte makes the message multi-frame, and the sender then
    // needs a filter that names the flow-control partner.
    EXPECT_STATUS(STATUS_NOERROR, Write(Iso(0x7E0, 11))) << "a single frame needs no filter";
    EXPECT_STATUS(ERR_NO_FLOW_CONTROL, Write(Iso(0x7E0, 12)));
    EXPECT_STATUS(ERR_NO_FLOW_CONTROL, Write(Iso(0x7E0, 5000))) << "no filter answers before the size";
    ASSERT_STATUS(STATUS_NOERROR, StartFlowControl(0x7E8, 0x7E0));
    // A filter with an extended address serves just messages that carry one, and the other way
    // round. The cases below use a different identifier for each kind to show that the two do not
    // stand in for each other.
    ASSERT_STATUS(STATUS_NOERROR, StartFlowControl(0x7EA, 0x7E2, ISO15765_ADDR_TYPE));

    struct SCase {
        const char* pszName;
        SMsg msg;
        uint32_t ulResult;
    };
    // Once a matching filter exists the size decides: 4100 bytes to 0x7E0 give ERR_INVALID_MSG,
    // where 5000 bytes gave ERR_NO_FLOW_CONTROL before there was any filter. A message of eleven
    // bytes goes out to an identifier no filter knows, since it fits one frame.
    const SCase aCases[] = {
        {"12 bytes to the filter's id", Iso(0x7E0, 12), STATUS_NOERROR},
        {"4099 bytes to the filter's id", Iso(0x7E0, 4099), STATUS_NOERROR},
        {"4100 bytes without extended address", Iso(0x7E0, 4100), ERR_INVALID_MSG},
        {"12 bytes to another id", Iso(0x7E1, 12), ERR_NO_FLOW_CONTROL},
        {"11 bytes to another id", Iso(0x7E1, 11), STATUS_NOERROR},
        {"extended address without such a filter", Iso(0x7E0, 12, ISO15765_ADDR_TYPE), ERR_NO_FLOW_CONTROL},
        {"extended address and its filter", Iso(0x7E2, 4100, ISO15765_ADDR_TYPE), STATUS_NOERROR},
        {"the extended filter's id without the flag", Iso(0x7E2, 12), ERR_NO_FLOW_CONTROL},
        {"3 bytes", Iso(0x7E0, 3), ERR_INVALID_MSG},
        {"raw CAN frame, mixed format off", Raw(0x7E0, 8), ERR_MSG_PROTOCOL_ID},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        const size_t nBefore = m_device.CountOf("vWriteMsgs");
        uint32_t ulCount = 1;
        SMsg msg = c.msg;
        EXPECT_STATUS(c.ulResult, m_pChannel->vWriteMsgs(&msg.stMsg, &ulCount, 1000));
        // Accepted messages reach the device exactly once and refused ones not at all. The count
        // can be checked right away because the write's timeout lets it wait for the hand-over.
        EXPECT_EQ(m_device.CountOf("vWriteMsgs"), nBefore + (c.ulResult == STATUS_NOERROR ? 1 : 0));
    }
}

TEST_F(ISO15765Test, OneBadMessageRefusesTheWholeWriteAndTheJ2534FormChecksAlike)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    // The first two messages are valid and the third, at 12 bytes, needs a filter that does not
    // exist. Putting the bad one last shows that all messages are checked before the first is
    // queued.
    std::vector<SMsg> vecMsgs{Iso(0x7E0, 8), Iso(0x7E0, 9), Iso(0x7E0, 12)};
    std::vector<PASSTHRU_MSG> vecRecords;
    // Copying the record copies its data pointer and not the data, so vecMsgs has to stay alive
    // and unchanged while vecRecords is in use.
    for (const auto& msg : vecMsgs)
        vecRecords.push_back(msg.stMsg);
    uint32_t ulCount = 3;
    EXPECT_STATUS(ERR_NO_FLOW_CONTROL, m_pChannel->vWriteMsgs(vecRecords.data(), &ulCount, 0));
    // The overload with a fourth argument has to apply the same checks as the one above it.
    EXPECT_STATUS(ERR_NO_FLOW_CONTROL, m_pChannel->vWriteMsgs(vecRecords.data(), &ulCount, 0, 1));
    // A timeout of 0 does not wait for the write pump, so a message queued by mistake might not
    // have reached the device yet. The pause gives the pump thread time to hand it over before the
    // count is taken.
    plat::SleepMs(20);
    EXPECT_EQ(m_device.CountOf("vWriteMsgs"), 0u);
}

TEST_F(ISO15765Test, RawFramesOfTheCANCounterpartGoOutOnlyInMixedFormat)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(0x9282));
    // 0x9002 is the raw CAN protocol that belongs to 0x9282, as CAN belongs to ISO15765. The
    // pairing is exact: even in mixed format this channel refuses frames marked with the plain CAN
    // id.
    const SMsg raw = Msg(0x9002, 0x123, 8);
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, Write(raw));
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, StartPeriodic(raw));
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, Write(Iso(0x7E0, 8))) << "ISO15765 on a channel connected as 0x9282";

    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->SetCANMixedFormat(ISO15765_MIXED_ON));
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, Write(Raw(0x123, 8))) << "CAN is not the counterpart of 0x9282";
    // Thirteen bytes would be a valid size for an ISO 15765 message but hold nine data bytes, one
    // more than a CAN frame takes.
    EXPECT_STATUS(ERR_INVALID_MSG, Write(Msg(0x9002, 0x123, 13))) << "raw frames take the CAN frame check";
    EXPECT_STATUS(STATUS_NOERROR, Write(raw));
    EXPECT_STATUS(STATUS_NOERROR, StartPeriodic(raw));
    EXPECT_STATUS(STATUS_NOERROR, Write(Msg(0x9282, 0x7E0, 8)));
}

TEST_F(ISO15765Test, PeriodicMessagesAreSingleFrames)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    ASSERT_STATUS(STATUS_NOERROR, StartFlowControl(0x7E8, 0x7E0));
    // The matching flow-control filter is in place, so it is the length alone that refuses these
    // 12 bytes. A periodic message must fit a single frame whatever filters exist.
    EXPECT_STATUS(ERR_INVALID_MSG, StartPeriodic(Iso(0x7E0, 12)));
    EXPECT_STATUS(ERR_INVALID_MSG, StartPeriodic(Iso(0x7E0, 3)));
    SMsg bad = Iso(0x7E0, 12);
    uint32_t ulId = 0;
    // The start call with a fourth argument goes through the same check, and neither form may
    // touch the device for a refused message.
    EXPECT_STATUS(ERR_INVALID_MSG, m_pChannel->vStartPeriodicMsg(&bad.stMsg, &ulId, 100, 1));
    EXPECT_EQ(m_device.CountOf("vStartPeriodic"), 0u);
    EXPECT_STATUS(STATUS_NOERROR, StartPeriodic(Iso(0x7E0, 11)));
    SMsg good = Iso(0x7DF, 6);
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vStartPeriodicMsg(&good.stMsg, &ulId, 100, 1));
    // One start came through each form, so a count of 2 shows that both reach the device.
    EXPECT_EQ(m_device.CountOf("vStartPeriodic"), 2u);
    EXPECT_STATUS(STATUS_NOERROR, m_pChannel->vStopPeriodicMsg(ulId, ISO15765, 1));
}

// ---- Reading -------------------------------------------------------------------------------

TEST_F(ISO15765Test, AnEmptyReadWithoutAFlowControlFilterAnswersNoFlowControl)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    SMsg msg(std::vector<uint8_t>(16, 0));
    // The count is both input and output: it asks for one message and returns the number read. It
    // is therefore set to 1 again before each following read.
    uint32_t ulCount = 1;
    EXPECT_STATUS(ERR_NO_FLOW_CONTROL, m_pChannel->vReadMsgs(&msg.stMsg, &ulCount, 0));
    ASSERT_STATUS(STATUS_NOERROR, StartPassAll());
    ulCount = 1;
    EXPECT_STATUS(ERR_NO_FLOW_CONTROL, m_pChannel->vReadMsgs(&msg.stMsg, &ulCount, 0)) << "a pass filter is no help";
    // With mixed format on, raw frames can arrive without a flow-control filter, so an empty queue
    // is reported as merely empty. Turning it off again below brings back the need for a filter.
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->SetCANMixedFormat(ISO15765_MIXED_ON));
    ulCount = 1;
    EXPECT_STATUS(ERR_BUFFER_EMPTY, m_pChannel->vReadMsgs(&msg.stMsg, &ulCount, 0)) << "raw frames may come";
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->SetCANMixedFormat(ISO15765_MIXED_OFF));
    ASSERT_STATUS(STATUS_NOERROR, StartFlowControl(0x7E8, 0x7E0));
    ulCount = 1;
    EXPECT_STATUS(ERR_BUFFER_EMPTY, m_pChannel->vReadMsgs(&msg.stMsg, &ulCount, 0));
    // The answer follows the filters present at the time of the read: clearing them returns the
    // channel to ERR_NO_FLOW_CONTROL although a filter existed before.
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(CLEAR_MSG_FILTERS, nullptr, nullptr));
    ulCount = 1;
    EXPECT_STATUS(ERR_NO_FLOW_CONTROL, m_pChannel->vReadMsgs(&msg.stMsg, &ulCount, 0));
}

// ---- Configuration and ioctls ---------------------------------------------------------------

TEST_F(ISO15765Test, SetConfigTakesItsParametersIgnoresTwoAndRefusesTheRest)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    struct SCase {
        uint32_t ulParameter;
        uint32_t ulValue;
        uint32_t ulResult;
        bool bSent;  // reaches the adapter
    };
    // Most cases sit at the edge of a range. Data rates of 4 and 1000001 are out of range, while
    // 1000000 is within it but not supported, hence the different status. The sample point and
    // jump width answer success yet are neither sent nor stored, and the four parameters at the
    // end are refused outright.
    const SCase aCases[] = {
        {ISO15765_PARAM_DATA_RATE, 4, ERR_INVALID_IOCTL_VALUE, false},
        {ISO15765_PARAM_DATA_RATE, 1000001, ERR_INVALID_IOCTL_VALUE, false},
        {ISO15765_PARAM_DATA_RATE, 1000000, ERR_NOT_SUPPORTED, false},
        {ISO15765_PARAM_DATA_RATE, 250000, STATUS_NOERROR, true},
        {ISO15765_PARAM_BS, 256, ERR_INVALID_IOCTL_VALUE, false},
        {ISO15765_PARAM_BS, 255, STATUS_NOERROR, true},
        {ISO15765_PARAM_STMIN, 0xFFFF, ERR_INVALID_IOCTL_VALUE, false},
        {ISO15765_PARAM_STMIN, 20, STATUS_NOERROR, true},
        {ISO15765_PARAM_LOOPBACK, 2, ERR_INVALID_IOCTL_VALUE, false},
        {ISO15765_PARAM_LOOPBACK, 1, STATUS_NOERROR, true},
        {ISO15765_PARAM_805E, 1, ERR_INVALID_IOCTL_VALUE, false},
        {ISO15765_PARAM_805E, 3, STATUS_NOERROR, true},
        {ISO15765_PARAM_BIT_SAMPLE_POINT, 60, STATUS_NOERROR, false},
        {ISO15765_PARAM_SYNC_JUMP_WIDTH, 1000, STATUS_NOERROR, false},
        {kParamBlockSizeTx, 8, ERR_NOT_SUPPORTED, false},
        {kParamSTminTx, 8, ERR_NOT_SUPPORTED, false},
        {kParamWftMax, 2, ERR_NOT_SUPPORTED, false},
        {kParamMixedFormat, 1, ERR_NOT_SUPPORTED, false},
    };
    std::vector<uint32_t> vecSent;
    for (const auto& c : aCases) {
        SCOPED_TRACE(::testing::Message() << "0x" << std::hex << c.ulParameter << " = " << std::dec << c.ulValue);
        EXPECT_STATUS(c.ulResult, SetConfig({{c.ulParameter, c.ulValue}}));
        if (c.bSent) {
            vecSent.push_back(c.ulParameter);
            // An accepted value must be readable at once, before the next case may change the same
            // parameter.
            EXPECT_EQ(GetConfig(c.ulParameter), c.ulValue);
        }
    }
    std::vector<uint32_t> vecParameters;
    for (const SCONFIG& stConfig : m_device.SetConfigs())
        vecParameters.push_back(stConfig.ulParameter);
    // Comparing the whole sequence shows more than the single results do: ignored and refused
    // parameters left no trace at the adapter, and accepted ones arrived once and in order.
    EXPECT_EQ(vecParameters, vecSent);
    EXPECT_EQ(GetConfig(ISO15765_PARAM_BIT_SAMPLE_POINT), 80u) << "ignored, not stored";
    EXPECT_EQ(GetConfig(ISO15765_PARAM_SYNC_JUMP_WIDTH), 15u);
    EXPECT_EQ(m_pChannel->GetWftMax(), 0u);
    EXPECT_STATUS(ERR_NOT_SUPPORTED, GetConfig(kParamWftMax));
}

TEST_F(ISO15765Test, AListStopsAtItsFirstFailureAndAValueTheAdapterRefusesIsNotKept)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    // The list is worked through in order without undoing anything. The block size of 4 is kept,
    // 300 is refused for STMIN, and the loopback entry behind it is never reached.
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE,
                  SetConfig({{ISO15765_PARAM_BS, 4}, {ISO15765_PARAM_STMIN, 300}, {ISO15765_PARAM_LOOPBACK, 1}}));
    EXPECT_EQ(GetConfig(ISO15765_PARAM_BS), 4u);
    EXPECT_EQ(GetConfig(ISO15765_PARAM_LOOPBACK), 0u);

    // The value is stored after the adapter has taken it. When the adapter refuses 9, the block
    // size stays at the 4 set above.
    m_device.SetResult("vIoctl", ERR_FAILED);
    EXPECT_STATUS(ERR_FAILED, SetConfig({{ISO15765_PARAM_BS, 9}}));
    EXPECT_STATUS(ERR_FAILED, SetConfig({{ISO15765_PARAM_LOOPBACK, 1}}));
    m_device.SetResult("vIoctl", STATUS_NOERROR);
    EXPECT_EQ(GetConfig(ISO15765_PARAM_BS), 4u);
    // Checks the refused loopback by its effect. An echo would carry all 8 bytes, whereas the
    // indication of a finished transmission holds just the 4 identifier bytes.
    Deliver(Iso(0x7E0, 8, 0, TX_MSG_TYPE));
    for (const SMsg& read : ReadAll())
        EXPECT_EQ(read.stMsg.ulDataSize, 4u) << "the refused loopback queues no echo";

    for (uint32_t ulIoctl : {static_cast<uint32_t>(GET_CONFIG), static_cast<uint32_t>(SET_CONFIG)}) {
        EXPECT_STATUS(ERR_NULL_PARAMETER, m_pChannel->vIoctl(ulIoctl, nullptr, nullptr));
        SCONFIG_LIST stEmpty = {0, nullptr};
        // Plants a known text so that the comparison below cannot succeed on a message left over
        // from an earlier call or from the previous turn of the loop.
        SetLastErrorText("unchanged");
        EXPECT_STATUS(ERR_FAILED, m_pChannel->vIoctl(ulIoctl, &stEmpty, nullptr));
        EXPECT_EQ(LastErrorText(), "ISO15765 : Invalid NumOfParams value");
    }
}

TEST_F(ISO15765Test, SettersOfTheRP1210Form)
{
    struct SCase {
        const char* pszName;
        // All setters share one signature, so a pointer to member lets a single table drive them.
        // The cases run in table order on one channel, which makes later checks depend on earlier
        // values.
        uint32_t (CISO15765::*pfnSetter)(uint32_t);
        uint32_t ulValue;
        uint32_t ulResult;
    };
    // Pins are coded with one in each of the two low bytes, so 0x060E is pin 6 and pin 14. The
    // order counts: 0x0E06 names the same pins and is not supported. Any bit set above the low
    // sixteen makes the value invalid even when the low half is a valid pair.
    const SCase aCases[] = {
        {"BS_TX 255", &CISO15765::SetBlockSizeTx, 255, STATUS_NOERROR},
        {"BS_TX from flow control", &CISO15765::SetBlockSizeTx, 0xFFFF, STATUS_NOERROR},
        {"BS_TX 256", &CISO15765::SetBlockSizeTx, 256, ERR_INVALID_IOCTL_VALUE},
        {"STMIN_TX 0xFFFE", &CISO15765::SetSTminTx, 0xFFFE, ERR_INVALID_IOCTL_VALUE},
        {"STMIN_TX from flow control", &CISO15765::SetSTminTx, 0xFFFF, STATUS_NOERROR},
        {"WFT_MAX 0xFFFF", &CISO15765::SetWftMax, 0xFFFF, ERR_INVALID_IOCTL_VALUE},
        {"WFT_MAX 255", &CISO15765::SetWftMax, 255, STATUS_NOERROR},
        {"mixed format 3", &CISO15765::SetCANMixedFormat, 3, ERR_NOT_SUPPORTED},
        {"mixed format 2", &CISO15765::SetCANMixedFormat, 2, STATUS_NOERROR},
        {"data rate 1000000", &CISO15765::SetDataRate, 1000000, ERR_NOT_SUPPORTED},
        {"J1962 pins 6 and 6", &CISO15765::CheckJ1962Pins, 0x0606, ERR_INVALID_IOCTL_VALUE},
        {"J1962 pin 4", &CISO15765::CheckJ1962Pins, 0x0410, ERR_INVALID_IOCTL_VALUE},
        {"J1962 no pins", &CISO15765::CheckJ1962Pins, 0x0000, ERR_NOT_SUPPORTED},
        {"J1962 unlisted pair", &CISO15765::CheckJ1962Pins, 0x0E06, ERR_NOT_SUPPORTED},
        {"J1962 6 and 14", &CISO15765::CheckJ1962Pins, 0x060E, STATUS_NOERROR},
        {"J1962 6 and 14 with a third byte", &CISO15765::CheckJ1962Pins, 0x0100060E, ERR_INVALID_IOCTL_VALUE},
        {"J1939 3 and 4 with a third byte", &CISO15765::CheckJ1939Pins, 0x00010304, ERR_INVALID_IOCTL_VALUE},
        {"J1939 8 and 9", &CISO15765::CheckJ1939Pins, 0x0809, STATUS_NOERROR},
    };
    for (const auto& c : aCases) {
        EXPECT_STATUS(c.ulResult, ((*m_pChannel).*c.pfnSetter)(c.ulValue)) << c.pszName;
    }
    // Refused values must not overwrite accepted ones. BS_TX took 0xFFFF and then refused 256, so
    // 0xFFFF remains. WFT_MAX refused 0xFFFF before taking 255, and the mixed format refused 3
    // before taking 2.
    EXPECT_EQ(m_pChannel->GetBlockSizeTx(), 0xFFFFu);
    EXPECT_EQ(m_pChannel->GetSTminTx(), 0xFFFFu);
    EXPECT_EQ(m_pChannel->GetWftMax(), 255u);
    EXPECT_EQ(m_pChannel->GetCANMixedFormat(), 2u);
}

TEST_F(ISO15765Test, APinSwitchedChannelAnswersInvalidPinUntilItsPinsAreSet)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(0x8005));
    const SMsg mask = Iso(0xFFFFFFFF, 4);
    const SMsg pattern = Iso(0x7E8, 4);
    const SMsg flow = Iso(0x7E0, 4);
    SMsg read(std::vector<uint8_t>(16, 0));
    // Runs the same seven calls before and after the pins are set. A braced list is evaluated from
    // left to right, which matters for the last entry: the filter started in the fourth call makes
    // the empty read answer ERR_BUFFER_EMPTY instead of ERR_NO_FLOW_CONTROL.
    const auto fnResults = [&]() {
        uint32_t ulCount = 1;
        uint32_t ulFilterID = 0;
        return std::vector<uint32_t>{
            GetConfig(ISO15765_PARAM_DATA_RATE),  // the value, or the refusal
            SetConfig({{ISO15765_PARAM_BS, 1}}),
            m_pChannel->vIoctl(CLEAR_TX_QUEUE, nullptr, nullptr),
            m_pChannel->vStartMsgFilter(FLOW_CONTROL_FILTER, &mask.stMsg, &pattern.stMsg, &flow.stMsg, &ulFilterID),
            Write(Msg(0x8005, 0x7E0, 8)),
            StartPeriodic(Msg(0x8005, 0x7E0, 8)),
            m_pChannel->vReadMsgs(&read.stMsg, &ulCount, 0),
        };
    };
    const std::vector<uint32_t> vecGuarded(7, ERR_PIN_INVALID);
    EXPECT_EQ(fnResults(), vecGuarded);
    // The refusal comes before any work on the device, so neither the filter nor an ioctl has
    // reached it.
    EXPECT_EQ(m_device.CountOf("vStartFilter"), 0u);
    EXPECT_EQ(m_device.CountOf("vIoctl"), 0u);

    // Despite its name the call does more than check: a valid pair ends the ERR_PIN_INVALID state
    // of the channel.
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->CheckJ1962Pins(0x060E));
    // In the order of the calls above. The first entry is the data rate from Connect() and the
    // last the empty read with a flow-control filter present.
    const std::vector<uint32_t> vecOpen{500000,         STATUS_NOERROR, STATUS_NOERROR,  STATUS_NOERROR,
                                        STATUS_NOERROR, STATUS_NOERROR, ERR_BUFFER_EMPTY};
    EXPECT_EQ(fnResults(), vecOpen);
}

TEST_F(ISO15765Test, IoctlsOutsideTheTableAreNotSupportedAndRepeatMessagesAreISOMessages)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    for (uint32_t ulIoctl : {static_cast<uint32_t>(FIVE_BAUD_INIT), static_cast<uint32_t>(READ_PIN_VOLTAGE),
                             static_cast<uint32_t>(CANRULES_IOCTL_VENDOR_10000)}) {
        EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vIoctl(ulIoctl, nullptr, nullptr)) << ulIoctl;
    }
    EXPECT_EQ(m_device.CountOf("vIoctl"), 0u);

    const SMsg message = Iso(0x7DF, 7);
    const SMsg mask = Iso(0xFFFFFFFF, 4);
    const SMsg pattern = Iso(0x7E8, 4);
    // Three bytes cannot hold an identifier. Message and pattern are valid, so the refusal below
    // can be put down to the mask.
    const SMsg shortMask = Iso(0xFFFF, 3);
    SREPEAT_MSG_REQUEST stRequest = {};
    stRequest.ulTimeInterval = 100;
    // The request takes copies of the records, whose data pointers still lead into the SMsg
    // objects above. Those objects must live as long as the request is used.
    stRequest.stMessage = message.stMsg;
    stRequest.stMask = shortMask.stMsg;
    stRequest.stPattern = pattern.stMsg;
    uint32_t ulId = 0;
    EXPECT_STATUS(ERR_INVALID_MSG, m_pChannel->vIoctl(PROTOCOLBASE_IOCTL_START_REPEAT, &stRequest, &ulId));
    EXPECT_EQ(m_device.CountOf("vStartPeriodic"), 0u);
    stRequest.stMask = mask.stMsg;
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(PROTOCOLBASE_IOCTL_START_REPEAT, &stRequest, &ulId));
    EXPECT_EQ(m_device.CountOf("vStartPeriodic"), 1u);
    // Clearing the periodic messages also ends repeat messages. Afterwards the identifier is
    // unknown to the query and the device has no periodic slot left running.
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(CLEAR_PERIODIC_MSGS, nullptr, nullptr));
    uint32_t ulStatus = 0;
    EXPECT_STATUS(ERR_INVALID_MSG_ID, m_pChannel->vIoctl(PROTOCOLBASE_IOCTL_QUERY_REPEAT, &ulId, &ulStatus));
    EXPECT_TRUE(m_device.ActivePeriodicSlots().empty());
}

// ---- The receive callback: ISO 15765 messages ---------------------------------------------

// A confirmed transmission gives the client an indication (identifier and
// extended address only) and then, with loopback, the whole message without
// the transmission-done bit; neither needs a filter.
TEST_F(ISO15765Test, TransmissionDoneQueuesTheIndicationThenTheEchoWithLoopback)
{
    struct SCase {
        const char* pszName;
        uint32_t ulTxFlags;
        uint32_t ulRxStatus;
        bool bLoopback;
        uint32_t ulIndicationSize;
    };
    const uint32_t ulDone = TX_MSG_TYPE | TX_INDICATION_SUCCESS;
    // Sizes and flags vary together: an extended address makes the indication 5 bytes instead of
    // 4. The last two cases carry just one of the two status bits and show that either alone marks
    // a finished transmission.
    const SCase aCases[] = {
        {"11-bit, loopback off", 0, ulDone, false, 4},
        {"extended address, loopback off", ISO15765_ADDR_TYPE, ulDone | ISO15765_EXT_ADDR, false, 5},
        {"11-bit, loopback on", 0, ulDone, true, 4},
        {"extended address, loopback on", ISO15765_ADDR_TYPE, ulDone | ISO15765_EXT_ADDR, true, 5},
        {"echo bit only, loopback on", 0, TX_MSG_TYPE, true, 4},
        {"done bit only, loopback on", 0, TX_INDICATION_SUCCESS, true, 4},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        ASSERT_STATUS(STATUS_NOERROR, Connect());
        ASSERT_STATUS(STATUS_NOERROR, SetConfig({{ISO15765_PARAM_LOOPBACK, c.bLoopback ? 1u : 0u}}));
        const SMsg sent = Iso(0x7E0, 40, c.ulTxFlags, c.ulRxStatus);
        Deliver(sent);
        const auto vecRead = ReadAll();
        // The queue order is part of the contract with the client: the indication comes first and
        // the echo, if loopback is on, second.
        ASSERT_EQ(vecRead.size(), c.bLoopback ? 2u : 1u);
        const SMsg& indication = vecRead[0];
        EXPECT_EQ(indication.vecData,
                  std::vector<uint8_t>(sent.vecData.begin(), sent.vecData.begin() + c.ulIndicationSize));
        // An indication has no payload, so its extra-data index is 0, while the echo below has it
        // at the full size of 40.
        EXPECT_EQ(indication.stMsg.ulExtraDataIndex, 0u);
        EXPECT_EQ(indication.stMsg.ulRxStatus, c.ulRxStatus);
        if (c.bLoopback) {
            const SMsg& echo = vecRead[1];
            EXPECT_EQ(echo.vecData, sent.vecData);
            EXPECT_EQ(echo.stMsg.ulExtraDataIndex, 40u);
            // The indication keeps the status as delivered and the echo loses the done bit.
            // TX_MSG_TYPE | TX_INDICATION_SUCCESS becomes TX_MSG_TYPE, and a status of
            // TX_INDICATION_SUCCESS alone becomes 0.
            EXPECT_EQ(echo.stMsg.ulRxStatus, c.ulRxStatus & ~static_cast<uint32_t>(TX_INDICATION_SUCCESS));
        }
    }
}

TEST_F(ISO15765Test, ReceivedMessagesAndFirstFrameIndicationsPassTheFlowControlFilters)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    Deliver(Iso(0x7E8, 20));
    EXPECT_TRUE(ReadAll().empty()) << "no filter table, nothing queued";
    ASSERT_STATUS(STATUS_NOERROR, StartPassAll());
    Deliver(Iso(0x7E8, 20));
    EXPECT_TRUE(ReadAll().empty()) << "only flow-control filters pass ISO 15765 messages";
    ASSERT_STATUS(STATUS_NOERROR, StartFlowControl(0x7E8, 0x7E0));

    struct SCase {
        const char* pszName;
        SMsg msg;
        bool bQueued;
    };
    // The filter is for 0x7E8, so the four refused cases fail for different reasons: the
    // identifier, an extended address that needs a fifth byte, a width the channel was not
    // connected for, and a size one above 4099.
    const SCase aCases[] = {
        {"message of the filter", Iso(0x7E8, 4000), true},
        {"another id", Iso(0x7E9, 20), false},
        {"first-frame indication", Iso(0x7E8, 4, 0, START_OF_MESSAGE), true},
        {"extended address, no room for it", Iso(0x7E8, 4, 0, ISO15765_EXT_ADDR), false},
        {"29-bit on an 11-bit channel", Iso(0x7E8, 8, 0, CAN_29BIT_ID), false},
        {"4100 bytes without extended address", Iso(0x7E8, 4100), false},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        Deliver(c.msg);
        const auto vecRead = ReadAll();
        ASSERT_EQ(vecRead.size(), c.bQueued ? 1u : 0u);
        if (c.bQueued) {
            EXPECT_EQ(vecRead[0].vecData, c.msg.vecData);
            // The status must reach the client unchanged, since START_OF_MESSAGE is what tells a
            // first-frame indication from a complete message.
            EXPECT_EQ(vecRead[0].stMsg.ulRxStatus, c.msg.stMsg.ulRxStatus);
        }
    }
}

TEST_F(ISO15765Test, DataLogLinesNameTheChannelAndSkipIndications)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(0x9282));
    // Makes 0x7E0 the channel's own flow-control identifier. The raw frame and the ISO 15765
    // message with that identifier below then differ in their protocol alone.
    m_pChannel->m_vecOwnIds = {Id(0x7E0)};
    Deliver(Msg(0x9282, 0x7E8, 4099));
    Deliver(Msg(0x9282, 0x7E0, 8, 0, TX_MSG_TYPE));
    Deliver(Msg(0x9282, 0x7E8, 4, 0, START_OF_MESSAGE));                     // no line
    Deliver(Msg(0x9282, 0x7E0, 8, 0, TX_MSG_TYPE | TX_INDICATION_SUCCESS));  // no line
    Deliver(Msg(0x9282, 0x7E8, 8, 0, 0x80000000u));                          // no line
    Deliver(Msg(0x9002, 0x123, 6));    // raw frames are logged even with mixed format off
    Deliver(Msg(0x9002, 0x7E0, 6));    // the channel's own flow control
    Deliver(Msg(0x9282, 0x7E0, 6));    // an ISO 15765 message is never taken for one
    Deliver(Msg(ISO15765, 0x7E8, 6));  // another channel
    const auto vecLines = DataLogLines();
    ASSERT_EQ(vecLines.size(), 6u);
    EXPECT_EQ(vecLines[0][0], "Channel 3");
    EXPECT_EQ(vecLines[0][1], "DWISO15765");
    EXPECT_EQ(vecLines[0][2], "Rx");
    EXPECT_EQ(vecLines[0][3], "07 E8");
    // Each byte is written as two hex digits and the bytes are parted by a blank, so 4095 bytes
    // take 4095 * 3 - 1 = 12284 characters.
    EXPECT_EQ(vecLines[0][4].size(), 4095u * 3 - 1) << "the whole payload is logged";
    EXPECT_EQ(vecLines[1][2], "Tx");
    const std::vector<std::string> vecRaw{"Channel 3", "DWCAN", "Rx", "01 23", "04 05"};
    EXPECT_EQ(vecLines[2], vecRaw);
    // The raw frame was delivered without TX_MSG_TYPE. It is logged as sent because its identifier
    // is the channel's own, while the ISO 15765 message with the same identifier stays a received
    // one.
    EXPECT_EQ(vecLines[3][2], "Tx");
    EXPECT_EQ(vecLines[4][2], "Rx");
    // The channel name comes from the protocol id in the message and not from the channel that
    // handles it: the same object logged 0x9282 as Channel 3.
    EXPECT_EQ(vecLines[5][0], "Channel 1");
}

// ---- The receive callback: raw CAN frames ---------------------------------------------------

// Raw frames by mixed format, with a flow-control filter for 0x7E8 (its flow
// control going to 0x7E0, one of the channel's own identifiers), a pass filter
// for every frame, and loopback on.
TEST_F(ISO15765Test, RawFramesFollowTheMixedFormatAndTheFlowControlIdentifiers)
{
    struct SCase {
        const char* pszName;
        uint32_t ulMixedFormat;
        SMsg frame;
        bool bQueued;
        uint32_t ulQueuedRxStatus;
        uint32_t ulQueuedTxFlags;
        const char* pszLine;  // in the trace
    };
    const uint32_t ulHighVoltageRx = 0x10000;
    // Format 1 holds back frames of the filter's conversation and the channel's own flow control,
    // while format 2 queues both. An own flow-control frame that does get through is turned into a
    // sent one by adding TX_MSG_TYPE. For the 29-bit frame the transmit flags are derived too: the
    // high-voltage bit of the receive status becomes SW_CAN_HV_TX.
    const SCase aCases[] = {
        {"mixed format off", 0, Raw(0x123, 8), false, 0, 0, nullptr},
        {"other frame", 1, Raw(0x123, 8), true, 0, 0, "Rx CALLBACK PreEnd"},
        {"frame of an ISO 15765 conversation", 1, Raw(0x7E8, 8), false, 0, 0, "Rx Message Ignored"},
        {"the same with all frames", 2, Raw(0x7E8, 8), true, 0, 0, "Rx CALLBACK PreEnd"},
        {"own flow control", 1, Raw(0x7E0, 8), false, 0, 0, "Thrown out"},
        {"own flow control, echo", 1, Raw(0x7E0, 8, TX_MSG_TYPE), true, TX_MSG_TYPE, 0, "Changed to Tx CALLBACK"},
        {"own flow control, all frames", 2, Raw(0x7E0, 8), true, TX_MSG_TYPE, 0, "Changed to Tx CALLBACK"},
        {"own flow control, too long to check", 1, Raw(0x7E0, 13), true, TX_MSG_TYPE, 0, "Changed to Tx CALLBACK"},
        {"own 29-bit flow control", 2, Raw(0x18DA10F1, 8, CAN_29BIT_ID | ulHighVoltageRx), true,
         TX_MSG_TYPE | CAN_29BIT_ID | ulHighVoltageRx, CAN_29BIT_ID | SW_CAN_HV_TX, "Changed to Tx CALLBACK"},
        {"echo of another frame", 1, Raw(0x123, 8, TX_MSG_TYPE), true, TX_MSG_TYPE, 0, "Tx CALLBACK"},
        {"too short", 1, Raw(0x123, 3), false, 0, 0, "IsCANMsgValidRx fail 715 ulDataSize=3"},
    };
    int iCase = 0;
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        // Connecting for both widths lets the 11-bit and the 29-bit cases run with the same setup.
        ASSERT_STATUS(STATUS_NOERROR, Connect(ISO15765, CANRULES_ID_BOTH));
        ASSERT_STATUS(STATUS_NOERROR, SetConfig({{ISO15765_PARAM_LOOPBACK, 1}}));
        // The mixed format has to be set before the filters, because setting it removes the pass
        // filters, even when the value does not change.
        ASSERT_STATUS(STATUS_NOERROR, m_pChannel->SetCANMixedFormat(c.ulMixedFormat));
        ASSERT_STATUS(STATUS_NOERROR, StartFlowControl(0x7E8, 0x7E0));
        ASSERT_STATUS(STATUS_NOERROR, StartPassAll());
        // Must follow Connect(), which has just made a new channel with an empty list.
        m_pChannel->m_vecOwnIds = {Id(0x7E0), Id(0x18DA10F1)};
        const std::string strTrace = TraceOf([&] { Deliver(c.frame); }, "trace" + std::to_string(iCase++) + ".csv");
        const auto vecRead = ReadAll();
        ASSERT_EQ(vecRead.size(), c.bQueued ? 1u : 0u);
        if (c.bQueued) {
            EXPECT_EQ(vecRead[0].vecData, c.frame.vecData);
            EXPECT_EQ(vecRead[0].stMsg.ulRxStatus, c.ulQueuedRxStatus);
            // The transmit flags reveal whether the callback rewrote the frame: they stay 0 for
            // 11-bit frames and gain SW_CAN_HV_TX in the 29-bit case.
            EXPECT_EQ(vecRead[0].stMsg.ulTxFlags, c.ulQueuedTxFlags);
            EXPECT_EQ(vecRead[0].stMsg.ulProtocolID, static_cast<uint32_t>(CAN));
        }
        if (c.pszLine != nullptr) {
            EXPECT_NE(strTrace.find(c.pszLine), std::string::npos) << c.pszLine;
        } else {
            // With mixed format off, the raw-frame path must end before it writes any trace line
            // of its own.
            EXPECT_EQ(strTrace.find("OnCANRx"), std::string::npos);
        }
    }
}

TEST_F(ISO15765Test, RawEchoesNeedLoopback)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->SetCANMixedFormat(ISO15765_MIXED_ALL));
    // Loopback keeps its connect value of 0 here. The first frame is an echo by its status bit and
    // the second becomes one because 0x7E0 is an own identifier, so both are dropped.
    m_pChannel->m_vecOwnIds = {Id(0x7E0)};
    Deliver(Raw(0x123, 8, TX_MSG_TYPE));
    Deliver(Raw(0x7E0, 8));
    EXPECT_TRUE(ReadAll().empty());
}

// ---- Changing the mixed format ---------------------------------------------------------------

TEST_F(ISO15765Test, ChangingTheMixedFormatStopsCANPeriodicsAndPassFiltersAndEmptiesTheRings)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->SetCANMixedFormat(ISO15765_MIXED_ON));
    ASSERT_STATUS(STATUS_NOERROR, SetConfig({{ISO15765_PARAM_LOOPBACK, 1}}));
    ASSERT_STATUS(STATUS_NOERROR, StartFlowControl(0x7E8, 0x7E0));  // device slot 0
    ASSERT_STATUS(STATUS_NOERROR, StartPassAll());                  // device slot 1
    ASSERT_STATUS(STATUS_NOERROR, StartPeriodic(Iso(0x7DF, 6)));    // device slot 0
    ASSERT_STATUS(STATUS_NOERROR, StartPeriodic(Raw(0x123, 8)));    // device slot 1
    // Fills the queue with an indication, its echo and a raw frame, so that the empty read after
    // the switch shows that messages were discarded.
    Deliver(Iso(0x7E0, 8, 0, TX_MSG_TYPE | TX_INDICATION_SUCCESS));
    Deliver(Raw(0x123, 8));

    // The same value all the same does the work.
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->SetCANMixedFormat(ISO15765_MIXED_ON));
    // The fake device numbers periodic messages and filters separately. In both sets slot 0 is the
    // ISO 15765 entry, which stays, and slot 1 the raw CAN one, which must be stopped at the
    // device too.
    EXPECT_EQ(m_device.ActivePeriodicSlots(), std::set<uint32_t>{0});
    EXPECT_EQ(m_device.ActiveFilterSlots(), std::set<uint32_t>{0});
    EXPECT_TRUE(ReadAll().empty());
    Deliver(Raw(0x123, 8));
    EXPECT_TRUE(ReadAll().empty()) << "the pass filter is gone";
    Deliver(Iso(0x7E8, 8));
    EXPECT_EQ(ReadAll().size(), 1u) << "the flow-control filter stays";
    // A refused format leaves the current one in force.
    EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->SetCANMixedFormat(3));
    EXPECT_EQ(m_pChannel->GetCANMixedFormat(), 1u);
}

// ---- The end of the object and the callback's safety -----------------------------------------

TEST_F(ISO15765Test, ACallbackAfterDisconnectOrWithNullsLeavesTheChannelAlone)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    SMsg msg = Iso(0x7E8, 8);
    // Called directly and not through Deliver(), which passes the registered channel and a real
    // message. Each call leaves out one of the two pointers, and the callback must return without
    // using the other.
    CISO15765::OnISO15765RxMessage(&msg.stMsg, nullptr);
    CISO15765::OnISO15765RxMessage(nullptr, m_pChannel.get());
    ASSERT_STATUS(STATUS_NOERROR, StartFlowControl(0x7E8, 0x7E0));
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vDisconnect());
    // The fake device still holds the callback after the disconnect, so this stands for a message
    // arriving late. The filter for 0x7E8 was set before, so a callback that ignored the
    // disconnect would have logged this message.
    Deliver(Iso(0x7E8, 8));
    Deliver(Iso(0x7E0, 8, 0, TX_MSG_TYPE | TX_INDICATION_SUCCESS));
    EXPECT_TRUE(DataLogLines().empty());
}

TEST_F(ISO15765Test, DestroyingAConnectedChannelDisconnectsItEvenWhenTheDeviceRefuses)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    m_device.SetResult("vDisconnectProtocol", ERR_FAILED);
    EXPECT_STATUS(ERR_FAILED, m_pChannel->vDisconnect());
    // A refused disconnect leaves the channel connected, so the object still has a connection to
    // end when it is destroyed.
    EXPECT_TRUE(m_pChannel->IsConnected());
    m_pChannel.reset();
    // The refused call above is one of the three and the destruction accounts for the others. The
    // device still answers ERR_FAILED at that point, so the destruction must finish regardless of
    // the result.
    EXPECT_EQ(m_device.CountOf("vDisconnectProtocol"), 3u);
    // The write pump is shared by the class and not owned by one object. It must have stopped once
    // the last connected channel is gone, even though the device never confirmed the disconnect.
    EXPECT_FALSE(CProtocolBase::IsWritePumpRunning());
}

// Messages, indications and raw frames arrive without pause on a thread of
// their own while the application thread makes and frees the filter and
// repeat tables, switches the mixed format and finally disconnects. Under the
// sanitizer builds a table freed under the callback is a use after free or a
// data race.
TEST_F(ISO15765Test, TheCallbackNeverReachesATableThatIsBeingFreed)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    ASSERT_STATUS(STATUS_NOERROR, SetConfig({{ISO15765_PARAM_LOOPBACK, 1}}));
    // Callback and channel are fetched once before the thread starts, so the pump calls the
    // channel directly and does not go through the fake device while this thread uses it.
    PROTOCOL_RX_CALLBACK pfnCallback = m_device.RxCallback();
    CProtocolBase* pChannel = m_device.RxChannel();
    // One message for each path through the callback: a received message, a finished transmission
    // with its echo, a first-frame indication, a raw frame of another identifier and a raw frame
    // of the filter's conversation.
    const SMsg aMsgs[] = {Iso(0x7E8, 30), Iso(0x7E0, 30, 0, TX_MSG_TYPE | TX_INDICATION_SUCCESS),
                          Iso(0x7E8, 4, 0, START_OF_MESSAGE), Raw(0x123, 8), Raw(0x7E8, 8)};
    // The lambda refers to aMsgs, which is declared earlier and so destroyed after the pump. The
    // pump is local to the test body, which means it is gone before TearDown() frees the channel
    // it calls.
    kvxtest::CCallbackPump pump(pfnCallback, pChannel, [&aMsgs](uint32_t i) { return aMsgs[i % 5]; });

    const SMsg message = Iso(0x7DF, 6);
    const SMsg mask = Iso(0xFFFFFFFF, 4);
    // None of the pumped messages carries 0x7E9, so none of them matches the repeat message's
    // pattern.
    const SMsg pattern = Iso(0x7E9, 4);
    for (int iRound = 0; iRound < 100; ++iRound) {
        ASSERT_STATUS(STATUS_NOERROR, StartFlowControl(0x7E8, 0x7E0));
        ASSERT_STATUS(STATUS_NOERROR, StartPassAll());
        SREPEAT_MSG_REQUEST stRequest = {};
        stRequest.ulTimeInterval = 100;
        stRequest.stMessage = message.stMsg;
        stRequest.stMask = mask.stMsg;
        stRequest.stPattern = pattern.stMsg;
        uint32_t ulRepeatID = 0;
        ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(PROTOCOLBASE_IOCTL_START_REPEAT, &stRequest, &ulRepeatID));
        // Runs through the formats 0, 1 and 2 in turn. The pass filter was started just before, so
        // each switch removes a filter while callbacks are running.
        ASSERT_STATUS(STATUS_NOERROR, m_pChannel->SetCANMixedFormat(static_cast<uint32_t>(iRound % 3)));
        // Clearing everything makes the tables go away and be built again in the next round, which
        // is the moment the test is after. It also keeps filters and repeat messages from piling
        // up over 100 rounds.
        ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(CLEAR_MSG_FILTERS, nullptr, nullptr));
        ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(CLEAR_PERIODIC_MSGS, nullptr, nullptr));
        ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(CLEAR_RX_QUEUE, nullptr, nullptr));
    }
    ASSERT_STATUS(STATUS_NOERROR, StartFlowControl(0x7E8, 0x7E0));
    // Waits until the pump has delivered again, so that callbacks are known to be running with the
    // new filter when the disconnect comes.
    pump.WaitForMore();
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vDisconnect());
    const uint32_t ulAfter = pump.Delivered();
    pump.WaitForMore();
    // Without further deliveries after the disconnect, the test would pass without having tried a
    // callback on a disconnected channel.
    EXPECT_GT(pump.Delivered(), ulAfter) << "messages went on arriving after the disconnect";
}

}  // namespace
