// The ISO 15765 logical channel class against the recording fake device: the
// message checks, connect, the write rules, configuration and
// PHYSICAL_SET_CONFIG, and the receive callback's dispatch among sister
// channels that share one adapter server (received messages by the local
// address, transmit indications and echoes to the channel that sent).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "common/CircBuffer.h"
#include "common/DataLogFile.h"
#include "j2534/Globals.h"
#include "platform/Time.h"
#include "protocols/ISO15765_LOGICAL.h"
#include "support/FakeDevice.h"
#include "support/LogTestSupport.h"
#include "support/StatusNames.h"

namespace {

// One record with both bits reports a finished transmission. If it holds the whole message, the
// channel can draw two entries from it, the indication and, with loopback on, the echo.
constexpr uint32_t kTxDoneRecord = TX_MSG_TYPE | TX_INDICATION_SUCCESS;

class CTestLogical : public CISO15765_LOGICAL {
public:
    using CISO15765_LOGICAL::CISO15765_LOGICAL;
    // A ring that was never created counts as empty. IsEmpty returns whether the query worked and
    // puts the answer in its argument, so a failed query makes this return false.
    bool IsTxRingEmpty() const
    {
        bool bEmpty = false;
        return m_pTxBuffer == nullptr || (m_pTxBuffer->IsEmpty(&bEmpty) && bEmpty);
    }
    uint32_t ConnectFlags() const { return m_ulFlags; }
};

// A logical-channel message with its own data: the 4 identifier bytes, then
// the payload.
struct SIsoMsg {
    PASSTHRU_MSG stMsg{};
    std::vector<uint8_t> vecData;

    // nPayload counts everything after the identifier, so with extended addressing its first byte
    // is the extended address.
    SIsoMsg(uint32_t ulId, size_t nPayload, uint32_t ulTxFlags = 0, uint32_t ulProtocolID = ISO15765_LOGICAL)
        : vecData(4 + nPayload, 0x11)
    {
        vecData[0] = static_cast<uint8_t>(ulId >> 24);
        vecData[1] = static_cast<uint8_t>(ulId >> 16);
        vecData[2] = static_cast<uint8_t>(ulId >> 8);
        vecData[3] = static_cast<uint8_t>(ulId);
        stMsg.ulProtocolID = ulProtocolID;
        stMsg.ulTxFlags = ulTxFlags;
        Fix();
    }
    // A member-wise copy would leave pucDataBuffer pointing into the other object's vector. The
    // copy is pointed at its own data, which also makes these messages usable in a std::vector
    // that reallocates.
    SIsoMsg(const SIsoMsg& other) : stMsg(other.stMsg), vecData(other.vecData) { Fix(); }
    SIsoMsg& operator=(const SIsoMsg&) = delete;
    // Makes the structure describe the vector as it is now. It has to run again whenever the
    // vector's size or storage changes, and it overwrites ulDataSize with the vector's size.
    void Fix()
    {
        stMsg.ulDataSize = static_cast<uint32_t>(vecData.size());
        stMsg.ulDataBufferSize = stMsg.ulDataSize;
        stMsg.pucDataBuffer = vecData.data();
    }
    // A record as the device hands it to the callback.
    static SIsoMsg Record(uint32_t ulId, size_t nPayload, uint32_t ulRxStatus, uint32_t ulProtocolID = ISO15765)
    {
        // Records carry the adapter's code, ISO15765 by default, while the messages that an
        // application writes and reads use ISO15765_LOGICAL.
        SIsoMsg msg(ulId, nPayload, 0, ulProtocolID);
        msg.stMsg.ulRxStatus = ulRxStatus;
        return msg;
    }
};

// Addresses are laid out big-endian in bytes 0 to 3, and the extended address goes in byte 4. The
// extended byte is filled in whatever the flags say; tests that use it also pass
// ISO15765_ADDR_TYPE.
ISO15765_CHANNEL_DESCRIPTOR Descriptor(uint32_t ulLocal, uint32_t ulRemote, uint32_t ulLocalFlags = 0,
                                       uint32_t ulRemoteFlags = 0, uint8_t ucLocalExt = 0, uint8_t ucRemoteExt = 0)
{
    ISO15765_CHANNEL_DESCRIPTOR stDescriptor{};
    stDescriptor.ulLocalTxFlags = ulLocalFlags;
    stDescriptor.ulRemoteTxFlags = ulRemoteFlags;
    for (int i = 0; i < 4; ++i) {
        stDescriptor.aucLocalAddress[i] = static_cast<uint8_t>(ulLocal >> (24 - 8 * i));
        stDescriptor.aucRemoteAddress[i] = static_cast<uint8_t>(ulRemote >> (24 - 8 * i));
    }
    stDescriptor.aucLocalAddress[4] = ucLocalExt;
    stDescriptor.aucRemoteAddress[4] = ucRemoteExt;
    return stDescriptor;
}

class ISO15765LogicalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dataLog.Open(m_folder.File("data.csv"), 7, "", 0));
        m_pChannel = MakeChannel();
    }
    // Both channels are destroyed before the log closes, since both were built with a pointer to
    // it, and the static pointer is cleared so that it does not outlast the fixture.
    void TearDown() override
    {
        m_device.ReleaseAll();
        m_pChannel.reset();
        m_pSister.reset();
        CProtocolBase::m_pDataLog = nullptr;
        m_dataLog.Close();
    }
    // Each channel made here shares the one fake device and the one log, which is what makes two
    // of them sisters on the same adapter server.
    std::unique_ptr<CTestLogical> MakeChannel()
    {
        return std::make_unique<CTestLogical>(&m_device, &g_TraceLog, &m_dataLog);
    }
    uint32_t Connect(CTestLogical& channel, uint32_t ulProtocolID = ISO15765, uint32_t ulFlags = 0,
                     uint32_t ulBaudRate = 500000)
    {
        RESOURCE_STRUCT stResource = {1, static_cast<uint32_t>(m_vecPins.size()), m_vecPins.data()};
        return channel.vConnect(ulProtocolID, ulFlags, ulBaudRate, stResource, nullptr, nullptr, nullptr);
    }
    // A channel connected as 6 with the descriptor 0x7E8 / 0x7E0 (or the one given).
    void Open(CTestLogical& channel, const ISO15765_CHANNEL_DESCRIPTOR& stDescriptor = Descriptor(0x7E8, 0x7E0),
              uint32_t ulFlags = 0)
    {
        // The descriptor is set after the connect. A failed ASSERT here leaves this helper only,
        // not the test that called it.
        ASSERT_STATUS(STATUS_NOERROR, Connect(channel, ISO15765, ulFlags));
        ASSERT_STATUS(STATUS_NOERROR, channel.vLogicalChannelFlowControl(&stDescriptor));
    }
    // The device's dispatch: every channel of the server gets the record.
    void Deliver(const SIsoMsg& record, std::vector<CTestLogical*> vecChannels)
    {
        for (CTestLogical* pChannel : vecChannels) {
            // Each channel gets its own copy, so nothing one callback does to the record can
            // change what the next one sees. The static callback is called directly with the
            // channel as its context, on the test's thread.
            SIsoMsg copy(record);
            CISO15765_LOGICAL::OnISO15765RxMessage(&copy.stMsg, pChannel);
        }
    }
    // Reads single messages until a read fails or returns none, which also empties the queue. Each
    // buffer holds 4 + 60 = 64 bytes, enough for the short messages that these tests read back.
    std::vector<SIsoMsg> ReadAll(CTestLogical& channel)
    {
        std::vector<SIsoMsg> vecRead;
        for (;;) {
            SIsoMsg msg(0, 60);
            uint32_t ulCount = 1;
            if (channel.vReadMsgs(&msg.stMsg, &ulCount, 0) != STATUS_NOERROR || ulCount == 0) {
                return vecRead;
            }
            // Trims the vector to the bytes received. The copy made by push_back then runs Fix, so
            // ulDataSize in the result is the size of the trimmed vector.
            msg.vecData.resize(std::min<size_t>(msg.stMsg.ulDataSize, msg.vecData.size()));
            vecRead.push_back(msg);
        }
    }
    uint32_t Write(CTestLogical& channel, std::vector<SIsoMsg>& vecMsgs)
    {
        // The structures are copied but their data pointers still lead to the buffers in vecMsgs,
        // which therefore has to stay alive during the call. The messages go down in a single
        // call, so the channel judges them as one batch.
        std::vector<PASSTHRU_MSG> vecRaw;
        for (SIsoMsg& msg : vecMsgs) {
            vecRaw.push_back(msg.stMsg);
        }
        uint32_t ulCount = static_cast<uint32_t>(vecRaw.size());
        return channel.vWriteMsgs(vecRaw.data(), &ulCount, 0, 0);
    }
    uint32_t SetOne(CTestLogical& channel, uint32_t ulIoctlID, uint32_t ulParameter, uint32_t ulValue)
    {
        SCONFIG stConfig{ulParameter, ulValue};
        SCONFIG_LIST stList{1, &stConfig};
        return channel.vIoctl(ulIoctlID, &stList, nullptr);
    }
    // Status and value are returned separately. The value is stored on failure too, so it means
    // something only when the status is STATUS_NOERROR.
    uint32_t GetOne(CTestLogical& channel, uint32_t ulParameter, uint32_t* pulValue)
    {
        SCONFIG stConfig{ulParameter, 0xDEADBEEF};
        SCONFIG_LIST stList{1, &stConfig};
        const uint32_t ulResult = channel.vIoctl(GET_CONFIG, &stList, nullptr);
        *pulValue = stConfig.ulValue;
        return ulResult;
    }

    // Destruction runs in reverse order: the channels first, then the pins, the device and the
    // log, and the folder last.
    CLogTestFolder m_folder;
    CDataLogFile m_dataLog;
    kvxtest::CSetConfigDevice m_device;
    std::vector<uint32_t> m_vecPins{6, 14};
    std::unique_ptr<CTestLogical> m_pChannel;
    std::unique_ptr<CTestLogical> m_pSister;
};

TEST_F(ISO15765LogicalTest, MessageCheckTakesWholeMessagesOfItsSizesFlagsAndIdentifierWidth)
{
    struct SCase {
        const char* pszName;
        uint32_t ulConnectFlags;
        uint32_t ulId;
        size_t nPayload;
        uint32_t ulTxFlags;
        bool bValid;
    };
    // With ISO15765_ADDR_TYPE one payload byte is the address, so the limits move from 1 and 4095
    // to 2 and 4096. The identifier 0x10007E0 has 7E0 in its low bits but a nonzero top byte, so
    // the whole 32-bit value must be checked. 0x20000000 is the first value beyond 29 bits. The
    // message's width flag must agree with the connect flags unless the channel was opened for
    // both widths.
    const SCase aCases[] = {
        {"identifier only", 0, 0x7E0, 0, 0, false},
        {"one byte", 0, 0x7E0, 1, 0, true},
        {"4095 bytes", 0, 0x7E0, 4095, 0, true},
        {"4096 bytes", 0, 0x7E0, 4096, 0, false},
        {"extended address only", 0, 0x7E0, 1, ISO15765_ADDR_TYPE, false},
        {"extended, one byte", 0, 0x7E0, 2, ISO15765_ADDR_TYPE, true},
        {"extended, 4095 bytes", 0, 0x7E0, 4096, ISO15765_ADDR_TYPE, true},
        {"extended, 4096 bytes", 0, 0x7E0, 4097, ISO15765_ADDR_TYPE, false},
        {"padded", 0, 0x7E0, 3, ISO15765_FRAME_PAD, true},
        {"padded extended", 0, 0x7E0, 3, ISO15765_FRAME_PAD | ISO15765_ADDR_TYPE, true},
        {"other transmit flag", 0, 0x7E0, 3, 0x20, false},
        {"11-bit identifier above 0x7FF", 0, 0x800, 3, 0, false},
        {"11-bit identifier with a high byte", 0, 0x10007E0, 3, 0, false},
        {"29-bit on an 11-bit channel", 0, 0x18DA10F1, 3, CAN_29BIT_ID, false},
        {"29-bit identifier above 29 bits", CAN_29BIT_ID, 0x20000000, 3, CAN_29BIT_ID, false},
        {"29-bit on a 29-bit channel", CAN_29BIT_ID, 0x18DA10F1, 3, CAN_29BIT_ID | 0xC0, true},
        {"11-bit on a 29-bit channel", CAN_29BIT_ID, 0x7E0, 3, 0, false},
        {"either width with CAN_ID_BOTH (11)", ISO15765_LOGICAL_CAN_ID_BOTH, 0x7E0, 3, 0, true},
        {"either width with CAN_ID_BOTH (29)", ISO15765_LOGICAL_CAN_ID_BOTH, 0x18DA10F1, 3, CAN_29BIT_ID, true},
    };
    // No row uses this value, so the first row always makes and connects a channel. After that a
    // new one is made only when the flags change, which is why the rows are grouped by connect
    // flags.
    uint32_t ulConnected = 0xFFFFFFFF;
    for (const SCase& c : aCases) {
        if (c.ulConnectFlags != ulConnected) {
            m_pChannel = MakeChannel();
            ASSERT_STATUS(STATUS_NOERROR, Connect(*m_pChannel, ISO15765, c.ulConnectFlags));
            ulConnected = c.ulConnectFlags;
        }
        SIsoMsg msg(c.ulId, c.nPayload, c.ulTxFlags);
        EXPECT_EQ(m_pChannel->IsMsgValid(&msg.stMsg, false), c.bValid) << c.pszName;
    }
}

TEST_F(ISO15765LogicalTest, ConnectRunsAsTheIsoCodeOfItsCanCodeAtTheFiveRates)
{
    struct SCase {
        uint32_t ulProtocolID;
        uint32_t ulBaudRate;
        uint32_t ulResult;
        uint32_t ulRunsAs;
    };
    // A CAN code runs as its ISO counterpart, CAN as ISO15765 and 0x9003 as 0x9283, while ISO
    // codes stay as they are. The two neighbouring rates 95200 and 95238 are both accepted.
    const SCase aCases[] = {
        {CAN, 500000, STATUS_NOERROR, ISO15765},     {ISO15765, 95200, STATUS_NOERROR, ISO15765},
        {0x9003, 125000, STATUS_NOERROR, 0x9283},    {0x9284, 250000, STATUS_NOERROR, 0x9284},
        {ISO15765, 95238, STATUS_NOERROR, ISO15765}, {ISO15765, 1000000, ERR_INVALID_BAUDRATE, 0},
        {ISO15765, 33333, ERR_INVALID_BAUDRATE, 0},
    };
    for (const SCase& c : aCases) {
        m_device.ClearCalls();
        auto pChannel = MakeChannel();
        EXPECT_STATUS(c.ulResult, Connect(*pChannel, c.ulProtocolID, 0, c.ulBaudRate)) << std::hex << c.ulProtocolID;
        const auto vecCalls = m_device.CallsOf("vConnectProtocol");
        if (c.ulResult == STATUS_NOERROR) {
            ASSERT_EQ(vecCalls.size(), 1u);
            EXPECT_EQ(vecCalls[0].vecArgs[0], c.ulRunsAs);
            // The rate is passed on unchanged; 95200, for example, is not rounded to 95238.
            EXPECT_EQ(vecCalls[0].vecArgs[2], c.ulBaudRate);
            EXPECT_EQ(pChannel->GetProtocolID(), c.ulRunsAs);
        } else {
            EXPECT_TRUE(vecCalls.empty()) << "a refused rate reaches no adapter";
            EXPECT_FALSE(pChannel->IsConnected());
        }
    }
}

TEST_F(ISO15765LogicalTest, ParametersStartAtTheirConnectValuesAndTheRangesHold)
{
    Open(*m_pChannel);
    struct SGet {
        uint32_t ulParameter;
        uint32_t ulValue;
    };
    // The two transmit-side parameters start at 0xFFFF and not at 0. That value lies outside the
    // byte range, yet BS_TX must accept it when it is set again in the table below.
    for (const SGet& g : {SGet{ISO15765_LOGICAL_PARAM_BS, 0}, SGet{ISO15765_LOGICAL_PARAM_STMIN, 0},
                          SGet{ISO15765_LOGICAL_PARAM_BS_TX, 0xFFFF}, SGet{ISO15765_LOGICAL_PARAM_STMIN_TX, 0xFFFF},
                          SGet{ISO15765_LOGICAL_PARAM_WFT_MAX, 0}, SGet{ISO15765_LOGICAL_PARAM_2B, 0}}) {
        uint32_t ulValue = 0;
        EXPECT_STATUS(STATUS_NOERROR, GetOne(*m_pChannel, g.ulParameter, &ulValue));
        EXPECT_EQ(ulValue, g.ulValue) << std::hex << g.ulParameter;
    }
    uint32_t ulValue = 0;
    // Loopback belongs to the physical channel's parameters, so it cannot be read here, and the
    // table below shows that it cannot be set with SET_CONFIG either.
    EXPECT_STATUS(ERR_NOT_SUPPORTED, GetOne(*m_pChannel, ISO15765_LOGICAL_PARAM_LOOPBACK, &ulValue));

    struct SSet {
        uint32_t ulParameter;
        uint32_t ulValue;
        uint32_t ulResult;
    };
    // STMIN_TX takes 0x80F1 but refuses 0x100 and 0x8100, so its range is not one continuous
    // block. A parameter that the channel does not own gives ERR_NOT_SUPPORTED, while a known one
    // with a bad value gives ERR_INVALID_IOCTL_VALUE.
    const SSet aSets[] = {
        {ISO15765_LOGICAL_PARAM_STMIN_TX, 0x80F1, STATUS_NOERROR},
        {ISO15765_LOGICAL_PARAM_STMIN_TX, 0x8100, ERR_INVALID_IOCTL_VALUE},
        {ISO15765_LOGICAL_PARAM_STMIN_TX, 0x100, ERR_INVALID_IOCTL_VALUE},
        {ISO15765_LOGICAL_PARAM_BS_TX, 0xFFFF, STATUS_NOERROR},
        {ISO15765_LOGICAL_PARAM_BS_TX, 0x100, ERR_INVALID_IOCTL_VALUE},
        {ISO15765_LOGICAL_PARAM_BS, 0xFF, STATUS_NOERROR},
        {ISO15765_LOGICAL_PARAM_WFT_MAX, 0x100, ERR_INVALID_IOCTL_VALUE},
        {ISO15765_LOGICAL_PARAM_LOOPBACK, 1, ERR_NOT_SUPPORTED},
        {ISO15765_LOGICAL_PARAM_805E, 3, ERR_NOT_SUPPORTED},
        {0x01, 500000, ERR_NOT_SUPPORTED},
    };
    for (const SSet& s : aSets) {
        m_device.ClearCalls();
        // Counted after ClearCalls, so the checks below compare growth and do not depend on
        // whether that call also empties this list.
        const size_t nBefore = m_device.SetConfigs().size();
        EXPECT_STATUS(s.ulResult, SetOne(*m_pChannel, SET_CONFIG, s.ulParameter, s.ulValue))
            << std::hex << s.ulParameter << "=" << s.ulValue;
        const auto vecConfigs = m_device.SetConfigs();
        if (s.ulResult == STATUS_NOERROR) {
            ASSERT_EQ(vecConfigs.size(), nBefore + 1) << "the adapter gets the value";
            EXPECT_EQ(vecConfigs.back().ulParameter, s.ulParameter);
            EXPECT_EQ(vecConfigs.back().ulValue, s.ulValue);
            EXPECT_STATUS(STATUS_NOERROR, GetOne(*m_pChannel, s.ulParameter, &ulValue));
            EXPECT_EQ(ulValue, s.ulValue);
        } else {
            EXPECT_EQ(vecConfigs.size(), nBefore) << "a refused value reaches no adapter";
        }
    }
    // A value that the adapter refuses is not reported as the channel's.
    m_device.SetResult("vIoctl", ERR_FAILED);
    // The table left BS at 0xFF. The adapter refuses the 7, so the channel must pass the failure
    // on and still report 0xFF; storing the value before the adapter answered would make the two
    // disagree.
    EXPECT_STATUS(ERR_FAILED, SetOne(*m_pChannel, SET_CONFIG, ISO15765_LOGICAL_PARAM_BS, 7));
    EXPECT_STATUS(STATUS_NOERROR, GetOne(*m_pChannel, ISO15765_LOGICAL_PARAM_BS, &ulValue));
    EXPECT_EQ(ulValue, 0xFFu);
}

TEST_F(ISO15765LogicalTest, PhysicalSetConfigTakesOnlyLoopbackAnd805E)
{
    Open(*m_pChannel);
    // Only the second and fifth entries belong to this ioctl. The others are passed over without
    // failing the call, and the two that are kept reach the adapter in list order.
    SCONFIG aConfigs[] = {{0x01, 500000},
                          {ISO15765_LOGICAL_PARAM_LOOPBACK, 1},
                          {ISO15765_LOGICAL_PARAM_BS, 9},
                          {ISO15765_LOGICAL_PARAM_805C, 2000000},
                          {ISO15765_LOGICAL_PARAM_805E, 3}};
    SCONFIG_LIST stList{5, aConfigs};
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(ISO15765_LOGICAL_IOCTL_PHYSICAL_SET_CONFIG, &stList, nullptr));
    const auto vecConfigs = m_device.SetConfigs();
    ASSERT_EQ(vecConfigs.size(), 2u);
    EXPECT_EQ(vecConfigs[0].ulParameter, static_cast<uint32_t>(ISO15765_LOGICAL_PARAM_LOOPBACK));
    EXPECT_EQ(vecConfigs[1].ulParameter, static_cast<uint32_t>(ISO15765_LOGICAL_PARAM_805E));
    uint32_t ulValue = 0;
    EXPECT_STATUS(STATUS_NOERROR, GetOne(*m_pChannel, ISO15765_LOGICAL_PARAM_BS, &ulValue));
    EXPECT_EQ(ulValue, 0u) << "BS of the physical list is skipped";

    // Loopback is on now: a transmission of the channel comes back as its echo.
    Deliver(SIsoMsg::Record(0x7E0, 3, kTxDoneRecord), {m_pChannel.get()});
    const auto vecRead = ReadAll(*m_pChannel);
    // The record also has the success bit, but nothing was written, so there is no handle to
    // answer and only the echo is queued: 4 + 3 = 7 bytes.
    ASSERT_EQ(vecRead.size(), 1u);
    EXPECT_EQ(vecRead[0].stMsg.ulRxStatus & TX_MSG_TYPE, static_cast<uint32_t>(TX_MSG_TYPE));
    EXPECT_EQ(vecRead[0].stMsg.ulDataSize, 7u);

    // Loopback takes 0 or 1. Unlike a parameter that is not handled here, a bad value for a
    // handled one fails the call.
    SCONFIG stBad{ISO15765_LOGICAL_PARAM_LOOPBACK, 2};
    SCONFIG_LIST stBadList{1, &stBad};
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE,
                  m_pChannel->vIoctl(ISO15765_LOGICAL_IOCTL_PHYSICAL_SET_CONFIG, &stBadList, nullptr));
    // An empty list and a missing list are told apart: a count of 0 gives ERR_FAILED although the
    // pointer is valid, and a null list gives ERR_NULL_PARAMETER.
    SCONFIG_LIST stEmpty{0, aConfigs};
    EXPECT_STATUS(ERR_FAILED, m_pChannel->vIoctl(ISO15765_LOGICAL_IOCTL_PHYSICAL_SET_CONFIG, &stEmpty, nullptr));
    EXPECT_STATUS(ERR_NULL_PARAMETER, m_pChannel->vIoctl(ISO15765_LOGICAL_IOCTL_PHYSICAL_SET_CONFIG, nullptr, nullptr));
}

TEST_F(ISO15765LogicalTest, WriteChecksEveryMessageBeforeQueueingAny)
{
    // Only the remote side uses an extended address, 0x33. A segmented message must therefore
    // match the identifier, the address flag and that byte.
    Open(*m_pChannel, Descriptor(0x7E8, 0x7E0, 0, ISO15765_ADDR_TYPE, 0, 0x33));
    struct SCase {
        const char* pszName;
        uint32_t ulId;
        size_t nPayload;
        uint32_t ulTxFlags;
        uint8_t ucExt;
        uint32_t ulProtocolID;
        uint32_t ulResult;
    };
    // Eight payload bytes do not fit a classic single frame, so the three multi-frame rows need
    // the flow-control address, and each misses it in one part. The other two rows are short
    // enough for one frame and fail on the protocol ID and on an identifier above 0x7FF.
    const SCase aCases[] = {
        {"protocol CAN", 0x7E0, 3, ISO15765_ADDR_TYPE, 0x33, CAN, ERR_MSG_PROTOCOL_ID},
        {"multi-frame to another identifier", 0x7E1, 8, ISO15765_ADDR_TYPE, 0x33, ISO15765_LOGICAL,
         ERR_NO_FLOW_CONTROL},
        {"multi-frame to another extended address", 0x7E0, 8, ISO15765_ADDR_TYPE, 0x34, ISO15765_LOGICAL,
         ERR_NO_FLOW_CONTROL},
        {"multi-frame without the extended address", 0x7E0, 8, 0, 0x33, ISO15765_LOGICAL, ERR_NO_FLOW_CONTROL},
        {"bad identifier", 0x8E0, 3, 0, 0, ISO15765_LOGICAL, ERR_INVALID_MSG},
    };
    for (const SCase& c : aCases) {
        // A good single frame first: the bad second message holds back both.
        std::vector<SIsoMsg> vecMsgs{SIsoMsg(0x7DF, 3), SIsoMsg(c.ulId, c.nPayload, c.ulTxFlags, c.ulProtocolID)};
        // Byte 4 is the first one after the identifier: the extended address if the flag is set,
        // plain data if it is not.
        vecMsgs[1].vecData[4] = c.ucExt;
        EXPECT_STATUS(c.ulResult, Write(*m_pChannel, vecMsgs)) << c.pszName;
        // The valid first message must not be in the ring either, or a caller that repeats the
        // batch after the error would send it twice.
        EXPECT_TRUE(m_pChannel->IsTxRingEmpty()) << c.pszName;
    }
    EXPECT_EQ(m_device.CountOf("vWriteMsgs"), 0u);

    // Single frames go anywhere; a multi-frame message to the remote address.
    std::vector<SIsoMsg> vecGood{SIsoMsg(0x7E5, 7), SIsoMsg(0x7E0, 4096, ISO15765_ADDR_TYPE)};
    vecGood[1].vecData[4] = 0x33;
    ASSERT_STATUS(STATUS_NOERROR, Write(*m_pChannel, vecGood));
    // The write returns once the messages are queued and the device sees them later, so the test
    // has to wait for the calls before it looks at them.
    ASSERT_TRUE(m_device.WaitForCalls("vWriteMsgs", 2));
    // A call is listed once it has answered.
    for (int i = 0; i < 5000 && m_device.CountOf("vWriteMsgs") < 2; ++i) {
        plat::SleepMs(1);
    }
    const auto vecCalls = m_device.CallsOf("vWriteMsgs");
    ASSERT_EQ(vecCalls.size(), 2u);
    // The second call holds the second message, 4 + 4096 = 4100 bytes, so the ring kept the order
    // of the batch.
    EXPECT_EQ(vecCalls[1].vecMsgs[0].vecData.size(), 4100u);
}

TEST_F(ISO15765LogicalTest, SisterChannelsKeepTheirOwnMessagesIndicationsAndEchoes)
{
    m_pSister = MakeChannel();
    Open(*m_pChannel, Descriptor(0x7E8, 0x7E0));
    Open(*m_pSister, Descriptor(0x7E9, 0x7E1));
    // Each channel keeps its own loopback state, so it is turned on for both. Otherwise the
    // sister's silence could come from loopback being off and not from the dispatch.
    for (CTestLogical* pChannel : {m_pChannel.get(), m_pSister.get()}) {
        ASSERT_STATUS(STATUS_NOERROR, SetOne(*pChannel, ISO15765_LOGICAL_IOCTL_PHYSICAL_SET_CONFIG,
                                             ISO15765_LOGICAL_PARAM_LOOPBACK, 1));
    }
    const std::vector<CTestLogical*> vecBoth{m_pChannel.get(), m_pSister.get()};

    // A received message goes to the channel of its local address only.
    Deliver(SIsoMsg::Record(0x7E8, 6, 0), vecBoth);
    auto vecFirst = ReadAll(*m_pChannel);
    ASSERT_EQ(vecFirst.size(), 1u);
    // The device reported the record as ISO15765; the channel rewrites the code to the one the
    // application works with.
    EXPECT_EQ(vecFirst[0].stMsg.ulProtocolID, static_cast<uint32_t>(ISO15765_LOGICAL));
    EXPECT_TRUE(ReadAll(*m_pSister).empty());

    // The first channel writes (handle 7); the server's indication and echo
    // reach both callbacks.
    std::vector<SIsoMsg> vecMsgs{SIsoMsg(0x7E0, 3)};
    vecMsgs[0].stMsg.ulMsgHandle = 7;
    ASSERT_STATUS(STATUS_NOERROR, Write(*m_pChannel, vecMsgs));
    Deliver(SIsoMsg::Record(0x7E0, 3, kTxDoneRecord), vecBoth);
    auto vecOwn = ReadAll(*m_pChannel);
    // One record becomes two entries: first the indication, with the handle and no data, then the
    // echo of 4 + 3 = 7 bytes. Each keeps only its own one of the two status bits.
    ASSERT_EQ(vecOwn.size(), 2u);
    EXPECT_EQ(vecOwn[0].stMsg.ulMsgHandle, 7u);
    EXPECT_EQ(vecOwn[0].stMsg.ulDataSize, 0u);
    EXPECT_EQ(vecOwn[0].stMsg.ulRxStatus & (TX_MSG_TYPE | TX_INDICATION_SUCCESS),
              static_cast<uint32_t>(TX_INDICATION_SUCCESS));
    EXPECT_EQ(vecOwn[1].stMsg.ulDataSize, 7u) << "the echo";
    EXPECT_EQ(vecOwn[1].stMsg.ulRxStatus & (TX_MSG_TYPE | TX_INDICATION_SUCCESS), static_cast<uint32_t>(TX_MSG_TYPE));
    EXPECT_TRUE(ReadAll(*m_pSister).empty()) << "the sister takes neither the indication nor the echo";

    // The handle is answered once; a second transmission brings only its echo.
    Deliver(SIsoMsg::Record(0x7E0, 3, kTxDoneRecord), vecBoth);
    // Handle 7 was used up by the first record, so no second indication may follow. The echo still
    // comes, because 0x7E0 is the channel's remote address.
    auto vecSecond = ReadAll(*m_pChannel);
    ASSERT_EQ(vecSecond.size(), 1u);
    EXPECT_EQ(vecSecond[0].stMsg.ulDataSize, 7u);

    // A single frame to a functional address belongs to the channel that sent it.
    std::vector<SIsoMsg> vecFunctional{SIsoMsg(0x7DF, 2)};
    vecFunctional[0].stMsg.ulMsgHandle = 9;
    ASSERT_STATUS(STATUS_NOERROR, Write(*m_pSister, vecFunctional));
    Deliver(SIsoMsg::Record(0x7DF, 2, kTxDoneRecord), vecBoth);
    EXPECT_TRUE(ReadAll(*m_pChannel).empty());
    auto vecSister = ReadAll(*m_pSister);
    ASSERT_EQ(vecSister.size(), 2u);
    EXPECT_EQ(vecSister[0].stMsg.ulMsgHandle, 9u);
}

// The adapter may report a transmission in two records: the transmit-done
// record with the address only, then (loopback on) the whole message.
TEST_F(ISO15765LogicalTest, AddressOnlyDoneRecordIndicatesAndTheWholeMessageEchoes)
{
    m_pSister = MakeChannel();
    Open(*m_pChannel, Descriptor(0x7E8, 0x7E0));
    Open(*m_pSister, Descriptor(0x7E9, 0x7E1));
    const std::vector<CTestLogical*> vecBoth{m_pChannel.get(), m_pSister.get()};
    // Loopback is needed on both channels, so that an empty sister queue shows correct dispatch
    // and not a setting that is off.
    for (CTestLogical* pChannel : vecBoth) {
        ASSERT_STATUS(STATUS_NOERROR, SetOne(*pChannel, ISO15765_LOGICAL_IOCTL_PHYSICAL_SET_CONFIG,
                                             ISO15765_LOGICAL_PARAM_LOOPBACK, 1));
    }
    struct SCase {
        const char* pszName;
        uint32_t ulId;
    };
    for (const SCase& c : {SCase{"to the remote address", 0x7E0}, SCase{"to a functional address", 0x7DF}}) {
        std::vector<SIsoMsg> vecMsgs{SIsoMsg(c.ulId, 2)};
        vecMsgs[0].stMsg.ulMsgHandle = 5;
        ASSERT_STATUS(STATUS_NOERROR, Write(*m_pChannel, vecMsgs));
        // The first record has the success bit and no payload, so it yields only the indication.
        // The second has the payload and no success bit, so it yields only the echo. For 0x7DF the
        // channel must still know after the first record that the transmission was its own, or the
        // echo would be lost.
        Deliver(SIsoMsg::Record(c.ulId, 0, kTxDoneRecord), vecBoth);
        Deliver(SIsoMsg::Record(c.ulId, 2, TX_MSG_TYPE), vecBoth);
        const auto vecRead = ReadAll(*m_pChannel);
        ASSERT_EQ(vecRead.size(), 2u) << c.pszName;
        EXPECT_EQ(vecRead[0].stMsg.ulMsgHandle, 5u) << c.pszName;
        EXPECT_EQ(vecRead[0].stMsg.ulDataSize, 0u) << c.pszName;
        EXPECT_EQ(vecRead[1].stMsg.ulDataSize, 6u) << c.pszName << ": the echo is the whole message";
        EXPECT_EQ(vecRead[1].stMsg.ulRxStatus & (TX_MSG_TYPE | TX_INDICATION_SUCCESS),
                  static_cast<uint32_t>(TX_MSG_TYPE))
            << c.pszName;
        EXPECT_TRUE(ReadAll(*m_pSister).empty()) << c.pszName;
    }
    // The functional transmission is answered for; another report of it is
    // not this channel's.
    Deliver(SIsoMsg::Record(0x7DF, 2, TX_MSG_TYPE), vecBoth);
    // Contrast with the remote address, where a repeated record still gives an echo: a functional
    // address is claimed only for the transmission that was written.
    EXPECT_TRUE(ReadAll(*m_pChannel).empty());
}

TEST_F(ISO15765LogicalTest, ReceivedRecordsThatDoNotFitTheChannelAreDropped)
{
    Open(*m_pChannel, Descriptor(0x7E8, 0x7E0, ISO15765_ADDR_TYPE, ISO15765_ADDR_TYPE, 0x21, 0x22));
    struct SCase {
        const char* pszName;
        uint32_t ulId;
        size_t nPayload;
        uint8_t ucExt;
        uint32_t ulRxStatus;
        uint32_t ulProtocolID;
        bool bKept;
    };
    // The payload counts include the extended address byte. A first-frame indication is kept with
    // 2 bytes and dropped with 1, where nothing follows the address. The other dropped rows each
    // differ from the first in one property: the address byte, its flag, the protocol code or the
    // identifier width.
    const SCase aCases[] = {
        {"its own address", 0x7E8, 4, 0x21, ISO15765_EXT_ADDR, ISO15765, true},
        {"its own address, first-frame indication", 0x7E8, 2, 0x21, ISO15765_EXT_ADDR | START_OF_MESSAGE, ISO15765,
         true},
        {"another extended address", 0x7E8, 4, 0x20, ISO15765_EXT_ADDR, ISO15765, false},
        {"without the extended address", 0x7E8, 4, 0x21, 0, ISO15765, false},
        {"address only", 0x7E8, 1, 0x21, ISO15765_EXT_ADDR | START_OF_MESSAGE, ISO15765, false},
        {"a raw CAN frame", 0x7E8, 4, 0x21, ISO15765_EXT_ADDR, CAN, false},
        {"a 29-bit record", 0x7E8, 4, 0x21, ISO15765_EXT_ADDR | CAN_29BIT_ID, ISO15765, false},
    };
    for (const SCase& c : aCases) {
        SIsoMsg record = SIsoMsg::Record(c.ulId, c.nPayload, c.ulRxStatus, c.ulProtocolID);
        if (record.vecData.size() > 4) {
            record.vecData[4] = c.ucExt;
        }
        Deliver(record, {m_pChannel.get()});
        // Reading also empties the queue, so a record kept by one row cannot be counted in the
        // next.
        EXPECT_EQ(ReadAll(*m_pChannel).size(), c.bKept ? 1u : 0u) << c.pszName;
    }
}

TEST_F(ISO15765LogicalTest, FiltersAreRefusedAndPeriodicMessagesAreSingleFrames)
{
    Open(*m_pChannel);
    SIsoMsg mask(0, 0);
    uint32_t ulFilterID = 0;
    // Reception is set up by the channel descriptor, so even a pass filter is refused. Stopping
    // one gives a different code, ERR_INVALID_FILTER_ID, as no filter ID can exist.
    EXPECT_STATUS(ERR_NOT_SUPPORTED,
                  m_pChannel->vStartMsgFilter(PASS_FILTER, &mask.stMsg, &mask.stMsg, nullptr, &ulFilterID));
    EXPECT_STATUS(ERR_INVALID_FILTER_ID, m_pChannel->vStopMsgFilter(0));
    EXPECT_EQ(m_device.CountOf("vStartFilter"), 0u);

    // Eight payload bytes are one more than a classic single frame holds; the seven of the third
    // message just fit. The first two are refused before the adapter is called.
    SIsoMsg longMsg(0x7E0, 8);
    SIsoMsg canMsg(0x7E0, 3, 0, CAN);
    SIsoMsg single(0x7E0, 7);
    uint32_t ulMsgID = 0;
    EXPECT_STATUS(ERR_INVALID_MSG, m_pChannel->vStartPeriodicMsg(&longMsg.stMsg, &ulMsgID, 100, 5));
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, m_pChannel->vStartPeriodicMsg(&canMsg.stMsg, &ulMsgID, 100, 5));
    EXPECT_EQ(m_device.CountOf("vStartPeriodic"), 0u);
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vStartPeriodicMsg(&single.stMsg, &ulMsgID, 100, 5));
    EXPECT_EQ(m_device.CountOf("vStartPeriodic"), 1u);
    // The interface layer stops it with the logical channel's table code.
    EXPECT_STATUS(STATUS_NOERROR, m_pChannel->vStopPeriodicMsg(ulMsgID, ISO15765, 5));
    EXPECT_EQ(m_device.CountOf("vStopPeriodic"), 1u);
}

TEST_F(ISO15765LogicalTest, PendingHandleIsHandedToExactlyOneIndicationAcrossThreads)
{
    Open(*m_pChannel);
    // Atomic because the main thread sets it while the receiver polls it.
    std::atomic<bool> bStop{false};
    // The receive thread reports transmissions while the API thread writes.
    std::thread receiver([&] {
        while (!bStop.load()) {
            // Built anew on each pass, so the callback always starts from an unaltered record.
            SIsoMsg record = SIsoMsg::Record(0x7E0, 3, kTxDoneRecord);
            CISO15765_LOGICAL::OnISO15765RxMessage(&record.stMsg, m_pChannel.get());
        }
    });
    // Each write hands the channel a new handle while records keep arriving, so the receiver may
    // take a handle at the same moment as the next one is stored. Handles start at 1, which makes
    // a stray 0 in an indication visible.
    for (uint32_t ulHandle = 1; ulHandle <= 200; ++ulHandle) {
        std::vector<SIsoMsg> vecMsgs{SIsoMsg(0x7E0, 3)};
        vecMsgs[0].stMsg.ulMsgHandle = ulHandle;
        ASSERT_STATUS(STATUS_NOERROR, Write(*m_pChannel, vecMsgs));
    }
    bStop = true;
    // The queue is read only after the receiver has ended, so no entry can be added during the
    // checks.
    receiver.join();
    std::set<uint32_t> setSeen;
    for (const SIsoMsg& msg : ReadAll(*m_pChannel)) {
        // Loopback is off, so each entry must be an empty indication; the many records that arrive
        // with no handle pending must leave nothing behind.
        EXPECT_EQ(msg.stMsg.ulDataSize, 0u);
        EXPECT_TRUE(msg.stMsg.ulMsgHandle >= 1 && msg.stMsg.ulMsgHandle <= 200);
        // The insert fails for a handle already in the set, which is how a handle given to two
        // records would show.
        EXPECT_TRUE(setSeen.insert(msg.stMsg.ulMsgHandle).second) << "handle answered twice";
    }
}

TEST_F(ISO15765LogicalTest, DataLogHasEveryMessageButIndicationsEvenWhenDropped)
{
    Open(*m_pChannel, Descriptor(0x7E8, 0x7E0, ISO15765_ADDR_TYPE, ISO15765_ADDR_TYPE, 0x21, 0x22));
    SIsoMsg otherExt = SIsoMsg::Record(0x7E8, 3, ISO15765_EXT_ADDR);
    // A foreign extended address, so the channel drops the message; it must still be logged,
    // because logging comes before the address check.
    otherExt.vecData[4] = 0x20;
    Deliver(otherExt, {m_pChannel.get()});
    Deliver(SIsoMsg::Record(0x7E8, 2, ISO15765_EXT_ADDR | START_OF_MESSAGE), {m_pChannel.get()});
    Deliver(SIsoMsg::Record(0x7E0, 2, kTxDoneRecord), {m_pChannel.get()});
    // A transmitted record under another code and with a 29-bit identifier. It is logged as Tx on
    // channel 2, whereas the ISO15765 record is logged on channel 1.
    Deliver(SIsoMsg::Record(0x18DAF110, 2, TX_MSG_TYPE | CAN_29BIT_ID, 0x9281), {m_pChannel.get()});
    // Nothing reaches the application: the received records do not match the local address, and
    // the transmitted ones have neither a pending handle nor loopback.
    EXPECT_TRUE(ReadAll(*m_pChannel).empty());
    // The log has to be closed before its file is read back, so that all lines are on disk.
    m_dataLog.Close();
    std::vector<std::string> vecLines;
    for (const std::string& strLine : ReadLines(m_folder.File("data.csv"))) {
        // Keeps only the message lines of this protocol, so a header or other text in the file
        // does not disturb the count.
        if (strLine.find("DWISO15765") != std::string::npos) {
            vecLines.push_back(strLine);
        }
    }
    ASSERT_EQ(vecLines.size(), 2u) << "the dropped message and the transmitted one, no indication";
    EXPECT_NE(vecLines[0].find("Channel 1"), std::string::npos) << vecLines[0];
    EXPECT_NE(vecLines[0].find("07 E8"), std::string::npos) << vecLines[0];
    // The extended address 0x20, followed by the filler bytes 0x11 of the payload.
    EXPECT_NE(vecLines[0].find("20 11 11"), std::string::npos) << vecLines[0];
    EXPECT_NE(vecLines[1].find("Channel 2"), std::string::npos) << vecLines[1];
    EXPECT_NE(vecLines[1].find("18 DA F1 10"), std::string::npos) << vecLines[1];
    EXPECT_NE(vecLines[1].find("Tx"), std::string::npos) << vecLines[1];
}

}  // namespace
