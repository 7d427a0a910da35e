// The physical ISO 15765 channel class on the device and the simulated
// adapter: its flow-control filter and writes reach the ISO 15765 server, a
// segmented write goes on the bus as one transfer and the engine
// controller's long answer comes after its first-frame indication, and the server's multi-record events reach the
// reader as the channel's receive paths make them (indication, message, raw frame).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "DeviceTestSupport.h"
#include "common/DataLogFile.h"
#include "common/J2534Defs.h"
#include "device/DeviceNextGen.h"
#include "protocols/ISO15765.h"
#include "sim/UdsNode.h"
#include "support/FirmwareRequests.h"
#include "support/IsoTpDecoder.h"
#include "support/StatusNames.h"

namespace {

using devicetest::Bytes;
using fwreq::kStartFilter;
using fwreq::kWrite;
using kvxsim::SRequest;
using kvxsim::SRequestFilter;

struct SIsoMsg {
    PASSTHRU_MSG stMsg{};
    Bytes vecData;

    explicit SIsoMsg(Bytes vecBytes) : vecData(std::move(vecBytes))
    {
        stMsg.ulProtocolID = ISO15765;
        stMsg.ulDataSize = static_cast<uint32_t>(vecData.size());
        stMsg.pucDataBuffer = vecData.data();
        stMsg.ulDataBufferSize = stMsg.ulDataSize;
    }
};

// One multi-record event of the ISO 15765 server: {flag, kind, message}.
struct SRecord {
    uint8_t ucFlag;
    uint8_t ucKind;  // 1: ISO 15765 message, 0: raw CAN frame
    Bytes vecMessage;
};
Bytes MultiRecordEvent(const std::vector<SRecord>& vecRecords)
{
    Bytes vecEvent = {0, static_cast<uint8_t>(vecRecords.size())};
    for (const SRecord& record : vecRecords) {
        const size_t nLength = 8 + record.vecMessage.size();
        const Bytes vecHead = {static_cast<uint8_t>(nLength >> 8),
                               static_cast<uint8_t>(nLength),
                               0,
                               0,
                               record.ucFlag,
                               record.ucKind,
                               0,
                               0,
                               0,
                               9};
        vecEvent.insert(vecEvent.end(), vecHead.begin(), vecHead.end());
        vecEvent.insert(vecEvent.end(), record.vecMessage.begin(), record.vecMessage.end());
    }
    return vecEvent;
}

class DeviceNextGenIsoChannelTest : public devicetest::COpenDeviceTest {
protected:
    void SetUp() override
    {
        COpenDeviceTest::SetUp();
        ASSERT_NE(m_pDevice, nullptr);
        m_pChannel = std::make_unique<CISO15765>(m_pDevice.get(), &m_trace, &m_dataLog);
        uint32_t aulPins[2] = {6, 14};
        const RESOURCE_STRUCT stResource = {1, 2, aulPins};
        ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vConnect(ISO15765, 0, 500000, stResource, nullptr, nullptr, nullptr));
        m_ucServer = m_pDevice->Connection(1).u1ServerId;
        ASSERT_NE(m_ucServer, 0);
    }
    void TearDown() override
    {
        m_pChannel.reset();  // before the device it uses
        COpenDeviceTest::TearDown();
    }
    // Reads one message, waiting at most ulTimeoutMs: its data, empty when
    // none came; *pulResult the read's status.
    SIsoMsg ReadOne(uint32_t ulTimeoutMs, uint32_t* pulResult = nullptr, size_t nBuffer = 64)
    {
        SIsoMsg msg(Bytes(nBuffer, 0));
        uint32_t ulCount = 1;
        const uint32_t ulResult = m_pChannel->vReadMsgs(&msg.stMsg, &ulCount, ulTimeoutMs);
        if (pulResult != nullptr)
            *pulResult = ulResult;
        msg.vecData.resize(ulResult == STATUS_NOERROR && ulCount == 1 ? msg.stMsg.ulDataSize : 0);
        return msg;
    }

    // Receives from 0x7E8, sends flow control and requests to 0x7E0.
    uint32_t StartFlowControl()
    {
        const SIsoMsg mask({0xFF, 0xFF, 0xFF, 0xFF});
        const SIsoMsg pattern({0x00, 0x00, 0x07, 0xE8});
        const SIsoMsg flow({0x00, 0x00, 0x07, 0xE0});
        uint32_t ulFilterID = 0;
        return m_pChannel->vStartMsgFilter(FLOW_CONTROL_FILTER, &mask.stMsg, &pattern.stMsg, &flow.stMsg, &ulFilterID);
    }

    CDataLogFile m_dataLog;
    std::unique_ptr<CISO15765> m_pChannel;
    uint8_t m_ucServer = 0;
};

TEST_F(DeviceNextGenIsoChannelTest, FlowControlFilterAndSingleFrameWriteReachTheIsoServer)
{
    uint32_t ulResult = 0;
    ReadOne(0, &ulResult);
    EXPECT_STATUS(ERR_NO_FLOW_CONTROL, ulResult);

    const size_t nFrom = m_sim.Requests().size();
    ASSERT_STATUS(STATUS_NOERROR, StartFlowControl());
    SRequest start;
    ASSERT_TRUE(m_sim.WaitForRequest(SRequestFilter(kStartFilter, m_ucServer), 3000, &start, nFrom));
    EXPECT_EQ(start.vData,
              (Bytes{0x03, 0x00, 0x00, 0x04, 0x00, 0x00, 0x07, 0xE8, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x07, 0xE0}));
    ReadOne(0, &ulResult);
    EXPECT_STATUS(ERR_BUFFER_EMPTY, ulResult);

    SIsoMsg request({0x00, 0x00, 0x07, 0xE0, 0x10, 0x03});
    uint32_t ulCount = 1;
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vWriteMsgs(&request.stMsg, &ulCount, 1000));
    SRequest write;
    ASSERT_TRUE(m_sim.WaitForRequest(SRequestFilter(kWrite, m_ucServer), 3000, &write, nFrom));
    ASSERT_GE(write.vData.size(), request.vecData.size());
    EXPECT_EQ(Bytes(write.vData.end() - static_cast<std::ptrdiff_t>(request.vecData.size()), write.vData.end()),
              request.vecData)
        << "the whole message goes to the adapter, which segments it";
}

// Loopback stays off: the echo part of a confirmation is not delivered.
TEST_F(DeviceNextGenIsoChannelTest, ServerEventsBecomeIndicationsAndMessages)
{
    ASSERT_STATUS(STATUS_NOERROR, StartFlowControl());

    const Bytes vecSent = {0x00, 0x00, 0x07, 0xE0, 0x22, 0xF1, 0x90};
    const Bytes vecAnswer = {0x00, 0x00, 0x07, 0xE8, 0x62, 0xF1, 0x90, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36};
    const Bytes vecRaw = {0x00, 0x00, 0x01, 0x23, 0x01};
    // Transmission done with echo, then a raw frame (mixed format off: not
    // delivered), then the answer after its first-frame indication.
    ASSERT_TRUE(m_sim.SendEvent(m_ucServer, MultiRecordEvent({{0x23, 1, vecSent}, {0x00, 0, vecRaw}})));
    ASSERT_TRUE(m_sim.SendEvent(
        m_ucServer,
        MultiRecordEvent({{0x40, 1, Bytes(vecAnswer.begin(), vecAnswer.begin() + 4)}, {0x00, 1, vecAnswer}})));

    const SIsoMsg indication = ReadOne(3000);
    EXPECT_EQ(indication.vecData, Bytes(vecSent.begin(), vecSent.begin() + 4));
    EXPECT_EQ(indication.stMsg.ulRxStatus & (TX_MSG_TYPE | TX_INDICATION_SUCCESS),
              static_cast<uint32_t>(TX_MSG_TYPE | TX_INDICATION_SUCCESS));
    const SIsoMsg firstFrame = ReadOne(3000);
    EXPECT_EQ(firstFrame.vecData, Bytes(vecAnswer.begin(), vecAnswer.begin() + 4));
    EXPECT_EQ(firstFrame.stMsg.ulRxStatus, static_cast<uint32_t>(START_OF_MESSAGE));
    EXPECT_EQ(firstFrame.stMsg.ulExtraDataIndex, 0u);
    const SIsoMsg answer = ReadOne(3000);
    EXPECT_EQ(answer.vecData, vecAnswer);
    EXPECT_EQ(answer.stMsg.ulProtocolID, static_cast<uint32_t>(ISO15765));
    EXPECT_EQ(answer.stMsg.ulRxStatus, 0u);
    EXPECT_TRUE(ReadOne(0).vecData.empty());
}

// A message longer than a single frame needs a flow-control filter whose
// flow-control id it is sent to; then the adapter segments it on the bus,
// reports its transmission (and with loopback its echo), and the engine
// controller's answer follows.
TEST_F(DeviceNextGenIsoChannelTest, MultiFrameWriteGoesOnTheBusAsOneTransfer)
{
    m_sim.SetUdsNode();
    const Bytes vecPayload = [] {
        Bytes vec{0x2E, 0x01, 0x02};
        for (uint8_t uc = 0; uc < 100; ++uc) {
            vec.push_back(static_cast<uint8_t>(uc * 3));
        }
        return vec;
    }();
    SIsoMsg request(Bytes{0x00, 0x00, 0x07, 0xE0});
    request.vecData.insert(request.vecData.end(), vecPayload.begin(), vecPayload.end());
    request.stMsg.ulDataSize = static_cast<uint32_t>(request.vecData.size());
    request.stMsg.pucDataBuffer = request.vecData.data();
    request.stMsg.ulDataBufferSize = request.stMsg.ulDataSize;
    uint32_t ulCount = 1;
    EXPECT_STATUS(ERR_NO_FLOW_CONTROL, m_pChannel->vWriteMsgs(&request.stMsg, &ulCount, 1000))
        << "no flow-control filter yet";
    ASSERT_STATUS(STATUS_NOERROR, StartFlowControl());
    SIsoMsg other(Bytes{0x00, 0x00, 0x07, 0xE1, 1, 2, 3, 4, 5, 6, 7, 8});
    ulCount = 1;
    EXPECT_STATUS(ERR_NO_FLOW_CONTROL, m_pChannel->vWriteMsgs(&other.stMsg, &ulCount, 1000))
        << "an id that no flow-control filter sends to";

    SCONFIG stLoopback = {ISO15765_PARAM_LOOPBACK, 1};
    SCONFIG_LIST stList = {1, &stLoopback};
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(SET_CONFIG, &stList, nullptr));
    const size_t nFrom = m_sim.CanTraffic().size();
    ulCount = 1;
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vWriteMsgs(&request.stMsg, &ulCount, 1000));

    const SIsoMsg indication = ReadOne(3000);
    EXPECT_EQ(indication.vecData, (Bytes{0x00, 0x00, 0x07, 0xE0}));
    EXPECT_EQ(indication.stMsg.ulRxStatus & (TX_MSG_TYPE | TX_INDICATION_SUCCESS),
              static_cast<uint32_t>(TX_MSG_TYPE | TX_INDICATION_SUCCESS));
    const SIsoMsg echo = ReadOne(3000, nullptr, 256);
    EXPECT_EQ(echo.vecData, request.vecData) << "the echo is the whole message";
    EXPECT_EQ(echo.stMsg.ulRxStatus & (TX_MSG_TYPE | TX_INDICATION_SUCCESS), static_cast<uint32_t>(TX_MSG_TYPE));
    const SIsoMsg answer = ReadOne(3000);
    EXPECT_EQ(answer.vecData, (Bytes{0x00, 0x00, 0x07, 0xE8, 0x6E, 0x01, 0x02}));

    // The first frame carries 6 bytes, each consecutive frame 7.
    std::vector<kvxsim::SCanFrame> vecTraffic = m_sim.CanTraffic();
    vecTraffic.erase(vecTraffic.begin(), vecTraffic.begin() + static_cast<std::ptrdiff_t>(nFrom));
    const isotptest::STransfer transfer = isotptest::Decode(vecTraffic, 0x7E0, 0x7E8, false, false, 0);
    EXPECT_EQ(transfer.strError, "");
    EXPECT_EQ(transfer.nFrames, 1 + (vecPayload.size() - 6 + 6) / 7);
    EXPECT_EQ(transfer.vPayload, vecPayload);
}

// The engine controller's 2000-byte answer: the first-frame indication (the
// address, START_OF_MESSAGE) reaches the reader before the whole message.
TEST_F(DeviceNextGenIsoChannelTest, MultiFrameAnswerFollowsItsFirstFrameIndication)
{
    m_sim.SetUdsNode();
    ASSERT_STATUS(STATUS_NOERROR, StartFlowControl());
    SIsoMsg request(Bytes{0x00, 0x00, 0x07, 0xE0, 0x22, 0xF1, 0xA0});
    uint32_t ulCount = 1;
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vWriteMsgs(&request.stMsg, &ulCount, 1000));

    const SIsoMsg indication = ReadOne(3000);
    EXPECT_NE(indication.stMsg.ulRxStatus & TX_INDICATION_SUCCESS, 0u);
    const SIsoMsg firstFrame = ReadOne(3000);
    EXPECT_EQ(firstFrame.vecData, (Bytes{0x00, 0x00, 0x07, 0xE8}));
    EXPECT_EQ(firstFrame.stMsg.ulRxStatus, static_cast<uint32_t>(START_OF_MESSAGE));
    const SIsoMsg answer = ReadOne(5000, nullptr, 4200);
    ASSERT_EQ(answer.vecData.size(), 4 + 3 + kvxsim::CUdsNode::kLongDidSize);
    EXPECT_EQ(Bytes(answer.vecData.begin(), answer.vecData.begin() + 7),
              (Bytes{0x00, 0x00, 0x07, 0xE8, 0x62, 0xF1, 0xA0}));
    for (size_t i = 0; i < kvxsim::CUdsNode::kLongDidSize; ++i) {
        ASSERT_EQ(answer.vecData[7 + i], static_cast<uint8_t>(i)) << "byte " << i;
    }
    EXPECT_EQ(answer.stMsg.ulRxStatus, 0u);
    EXPECT_TRUE(ReadOne(0).vecData.empty());
}

}  // namespace
