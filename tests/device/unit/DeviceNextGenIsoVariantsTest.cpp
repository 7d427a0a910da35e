// The ISO 15765 channels of the fault-tolerant, CAN FD and single-wire buses,
// made directly (no J2534 manager row creates them) on the device and the
// simulated adapter: each connects on its pins and rate, and the engine
// controller answers a ReadDataByIdentifier of the VIN on that bus, in
// frames of that bus, to the channel's reader. The single-wire channel also
// switches the wire to high speed by itself when the programming-mode
// requests pass.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DeviceTestSupport.h"
#include "common/DataLogFile.h"
#include "common/J2534Defs.h"
#include "device/DeviceNextGen.h"
#include "protocols/CAN_FD.h"
#include "protocols/FTISO15765.h"
#include "protocols/ISO15765_FD.h"
#include "protocols/ISO15765_FD_LOGICAL.h"
#include "protocols/SWCAN.h"
#include "protocols/SWISO15765.h"
#include "sim/UdsNode.h"
#include "support/FirmwareRequests.h"
#include "support/IsoTpDecoder.h"
#include "support/StatusNames.h"

namespace {

using devicetest::Bytes;
using fwreq::kInitialize;
using fwreq::kIoControl;
using kvxsim::SCanFrame;
using kvxsim::SRequest;
using kvxsim::SRequestFilter;

constexpr uint32_t kTesterId = 0x7E0;
constexpr uint32_t kEcuId = 0x7E8;
constexpr uint32_t kWaitMs = 5000;
constexpr uint8_t kSubRate = 1;  // IO_Control of the bus rate

using FnMakeChannel = std::function<std::unique_ptr<CISO15765>(CDeviceBase*, CTraceLogFile*, CDataLogFile*)>;

template <class TChannel>
FnMakeChannel Maker()
{
    return [](CDeviceBase* pDevice, CTraceLogFile* pTrace, CDataLogFile* pDataLog) -> std::unique_ptr<CISO15765> {
        return std::make_unique<TChannel>(pDevice, pTrace, pDataLog);
    };
}

// One channel class on its bus: how it connects, what it sets before the
// exchange, how the request goes, and where and how the answer travels.
struct SVariant {
    const char* pszName;
    FnMakeChannel fnMake;
    uint32_t ulProtocolID;
    uint32_t ulBaudRate;
    std::vector<uint32_t> vecResources;  // the pins (CAN FD: then the data-phase rate)
    std::vector<SCONFIG> vecConfig;      // SET_CONFIG after the connect
    uint32_t ulTxFlags;                  // of the request
    kvxsim::SCanPort port;               // the simulator's bus of those pins
    bool bFdFrames;                      // the answer comes in CAN FD frames
    uint32_t ulAnswerRxStatus;
};

void PrintTo(const SVariant& variant, std::ostream* pOut)
{
    *pOut << variant.pszName;
}

const SVariant kVariants[] = {
    {"FaultTolerant", Maker<CFTISO15765>(), FTISO15765_CH1, 125000, {1, 9}, {}, 0, {0, 1, 9}, false, 0},
    {"FdClassicFrames",
     Maker<CISO15765_FD>(),
     ISO15765_FD_CH1,
     500000,
     {6, 14, 2000000},
     {{CANFD_PARAM_TX_DATA_LENGTH, 64}},
     0,
     {0, 6, 14},
     false,
     0},
    {"FdFrames",
     Maker<CISO15765_FD>(),
     ISO15765_FD_CH1,
     500000,
     {6, 14, 2000000},
     {{CANFD_PARAM_TX_DATA_LENGTH, 64}},
     CANFD_FORMAT | CANFD_BRS,
     {0, 6, 14},
     true,
     CANFD_FORMAT | CANFD_BRS},
    {"SingleWire", Maker<CSWISO15765>(), SWISO15765_CH1, SWCAN_NS_RATE, {1}, {}, 0, {0, 1, 0}, false, 0},
};

const SVariant& VariantOf(uint32_t ulProtocolID)
{
    for (const SVariant& variant : kVariants) {
        if (variant.ulProtocolID == ulProtocolID) {
            return variant;
        }
    }
    return kVariants[0];
}

struct SIsoMsg {
    PASSTHRU_MSG stMsg{};
    Bytes vecData;

    SIsoMsg(uint32_t ulProtocolID, Bytes vecBytes, uint32_t ulTxFlags = 0) : vecData(std::move(vecBytes))
    {
        stMsg.ulProtocolID = ulProtocolID;
        stMsg.ulTxFlags = ulTxFlags;
        stMsg.ulDataSize = static_cast<uint32_t>(vecData.size());
        stMsg.pucDataBuffer = vecData.data();
        stMsg.ulDataBufferSize = stMsg.ulDataSize;
    }
};

// A CAN id or a rate, big-endian.
Bytes Be32(uint32_t ulValue)
{
    return {static_cast<uint8_t>(ulValue >> 24), static_cast<uint8_t>(ulValue >> 16),
            static_cast<uint8_t>(ulValue >> 8), static_cast<uint8_t>(ulValue)};
}

Bytes Cat(Bytes vecHead, const Bytes& vecTail)
{
    vecHead.insert(vecHead.end(), vecTail.begin(), vecTail.end());
    return vecHead;
}

Bytes VinAnswer()
{
    const char* pszVin = kvxsim::CUdsNode::kVin;
    return Cat(Cat(Be32(kEcuId), {0x62, 0xF1, 0x90}), Bytes(pszVin, pszVin + std::strlen(pszVin)));
}

class CIsoVariantChannel : public devicetest::COpenDeviceTest {
protected:
    void TearDown() override
    {
        m_pChannel.reset();  // before the device it uses
        COpenDeviceTest::TearDown();
    }
    // Makes and connects the channel; the engine controller on every bus.
    void Connect(const SVariant& variant)
    {
        ASSERT_NE(m_pDevice, nullptr);
        m_sim.SetUdsNode();
        m_ulProtocolID = variant.ulProtocolID;
        m_pChannel = variant.fnMake(m_pDevice.get(), &m_trace, &m_dataLog);
        std::vector<uint32_t> vecResources = variant.vecResources;
        const RESOURCE_STRUCT stResource = {1, static_cast<uint32_t>(vecResources.size()), vecResources.data()};
        ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vConnect(variant.ulProtocolID, 0, variant.ulBaudRate, stResource,
                                                           nullptr, nullptr, nullptr));
        m_ucServer = m_pDevice->Connection(1).u1ServerId;
        ASSERT_NE(m_ucServer, 0);
        // The server starts at the connect rate (CAN FD: then the data-phase
        // rate, the third resource word).
        SRequest init;
        ASSERT_TRUE(m_sim.WaitForRequest(SRequestFilter(kInitialize, m_ucServer), kWaitMs, &init));
        Bytes vecRates = Be32(variant.ulBaudRate);
        if (variant.vecResources.size() > 2) {
            vecRates = Cat(vecRates, Be32(variant.vecResources[2]));
        }
        ASSERT_GE(init.vData.size(), vecRates.size());
        EXPECT_EQ(Bytes(init.vData.end() - static_cast<std::ptrdiff_t>(vecRates.size()), init.vData.end()), vecRates);
        for (SCONFIG stConfig : variant.vecConfig) {
            SCONFIG_LIST stList = {1, &stConfig};
            ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(SET_CONFIG, &stList, nullptr))
                << "parameter 0x" << std::hex << stConfig.ulParameter;
        }
    }
    uint32_t SetConfig(uint32_t ulParameter, uint32_t ulValue)
    {
        SCONFIG stConfig = {ulParameter, ulValue};
        SCONFIG_LIST stList = {1, &stConfig};
        return m_pChannel->vIoctl(SET_CONFIG, &stList, nullptr);
    }
    // Receives from 0x7E8, sends flow control and requests to 0x7E0.
    uint32_t StartFlowControl()
    {
        const SIsoMsg mask(m_ulProtocolID, {0xFF, 0xFF, 0xFF, 0xFF});
        const SIsoMsg pattern(m_ulProtocolID, Be32(kEcuId));
        const SIsoMsg flow(m_ulProtocolID, Be32(kTesterId));
        uint32_t ulFilterID = 0;
        return m_pChannel->vStartMsgFilter(FLOW_CONTROL_FILTER, &mask.stMsg, &pattern.stMsg, &flow.stMsg, &ulFilterID);
    }
    uint32_t Write(const Bytes& vecData, uint32_t ulTxFlags)
    {
        SIsoMsg msg(m_ulProtocolID, vecData, ulTxFlags);
        uint32_t ulCount = 1;
        return m_pChannel->vWriteMsgs(&msg.stMsg, &ulCount, 1000);
    }
    // Reads until a message passes fnDone or nothing more comes within
    // the wait; answers every message read, the last one the match.
    std::vector<SIsoMsg> ReadUntil(const std::function<bool(const SIsoMsg&)>& fnDone)
    {
        std::vector<SIsoMsg> vecRead;
        for (;;) {
            SIsoMsg msg(0, Bytes(256, 0));
            uint32_t ulCount = 1;
            if (m_pChannel->vReadMsgs(&msg.stMsg, &ulCount, kWaitMs) != STATUS_NOERROR || ulCount != 1) {
                return vecRead;
            }
            msg.vecData.resize(msg.stMsg.ulDataSize);
            msg.stMsg.pucDataBuffer = nullptr;
            vecRead.push_back(msg);
            if (fnDone(vecRead.back())) {
                return vecRead;
            }
        }
    }
    static bool IsReceived(const SIsoMsg& msg)
    {
        return (msg.stMsg.ulRxStatus & (TX_MSG_TYPE | START_OF_MESSAGE | TX_INDICATION_SUCCESS)) == 0;
    }

    CDataLogFile m_dataLog;
    std::unique_ptr<CISO15765> m_pChannel;
    uint32_t m_ulProtocolID = 0;
    uint8_t m_ucServer = 0;
};

class DeviceNextGenIsoVariantsTest : public CIsoVariantChannel, public ::testing::WithParamInterface<SVariant> {};

TEST_P(DeviceNextGenIsoVariantsTest, VinAnswerOfTheEngineControllerReachesTheReaderWhole)
{
    const SVariant& variant = GetParam();
    ASSERT_NO_FATAL_FAILURE(Connect(variant));
    ASSERT_STATUS(STATUS_NOERROR, StartFlowControl());
    const size_t nFrom = m_sim.CanTraffic().size();
    ASSERT_STATUS(STATUS_NOERROR, Write(Cat(Be32(kTesterId), {0x22, 0xF1, 0x90}), variant.ulTxFlags));

    const std::vector<SIsoMsg> vecRead = ReadUntil(&CIsoVariantChannel::IsReceived);
    ASSERT_FALSE(vecRead.empty());
    const SIsoMsg& answer = vecRead.back();
    ASSERT_TRUE(IsReceived(answer)) << "no answer came";
    EXPECT_EQ(answer.vecData, VinAnswer());
    EXPECT_EQ(answer.stMsg.ulProtocolID, variant.ulProtocolID);
    EXPECT_EQ(answer.stMsg.ulRxStatus, variant.ulAnswerRxStatus);
    EXPECT_EQ(vecRead.front().stMsg.ulRxStatus & TX_INDICATION_SUCCESS, static_cast<uint32_t>(TX_INDICATION_SUCCESS))
        << "the request's transmission is reported first";

    // The answer went on this channel's bus, in the frames of that bus.
    std::vector<SCanFrame> vecAnswerFrames;
    for (const SCanFrame& frame : m_sim.CanTraffic()) {
        if (frame.nIndex >= nFrom && frame.ulId == kEcuId) {
            vecAnswerFrames.push_back(frame);
        }
    }
    ASSERT_FALSE(vecAnswerFrames.empty());
    for (const SCanFrame& frame : vecAnswerFrames) {
        EXPECT_EQ(frame.port.ucPinA, variant.port.ucPinA);
        EXPECT_EQ(frame.port.ucPinB, variant.port.ucPinB);
        EXPECT_EQ(frame.bFdFormat, variant.bFdFrames);
    }
    if (!variant.bFdFrames) {
        const isotptest::STransfer transfer =
            isotptest::Decode(m_sim.CanTraffic(), kEcuId, kTesterId, false, true, kvxsim::CUdsNode::kPadByte);
        EXPECT_EQ(transfer.strError, "");
        EXPECT_GT(transfer.nFrames, 1u) << "a segmented answer";
        const Bytes vecAnswer = VinAnswer();
        EXPECT_EQ(transfer.vPayload, Bytes(vecAnswer.begin() + 4, vecAnswer.end()));
        EXPECT_EQ(vecRead[vecRead.size() - 2].stMsg.ulRxStatus, static_cast<uint32_t>(START_OF_MESSAGE))
            << "its first frame is indicated before it";
    } else {
        EXPECT_EQ(vecAnswerFrames.size(), 1u) << "one CAN FD single frame carries it";
    }

    EXPECT_STATUS(STATUS_NOERROR, m_pChannel->vDisconnect());
}

INSTANTIATE_TEST_SUITE_P(Buses, DeviceNextGenIsoVariantsTest, ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<SVariant>& paramInfo) {
                             return std::string(paramInfo.param.pszName);
                         });

// With SW_CAN_SPEEDCHANGE_ENABLE, the functional programming-mode requests
// on the bus (extended address 0xFE on 0x101: A5 02, then A5 03; the
// channel's own ones pass it as echoes) move the adapter's wire to high
// speed and queue one indication of it, and the return to normal (20) moves
// it back; the engine controller answers at either speed.
TEST_F(CIsoVariantChannel, SingleWireChannelSwitchesTheWireOnProgrammingRequests)
{
    struct SStep {
        const char* pszName;
        std::vector<Bytes> vecRequests;
        uint32_t ulIndication;
        uint32_t ulRate;
    };
    const SStep aSteps[] = {
        {"programming mode", {{0xA5, 0x02}, {0xA5, 0x03}}, SWCAN_CAN_HS_RX, SWCAN_HS_RATE},
        {"back to normal", {{0x20}}, SWCAN_CAN_NS_RX, SWCAN_NS_RATE},
    };
    ASSERT_NO_FATAL_FAILURE(Connect(VariantOf(SWISO15765_CH1)));
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(SWISO15765_PARAM_SPEEDCHANGE_ENABLE, 1));
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(ISO15765_PARAM_LOOPBACK, 1));
    ASSERT_STATUS(STATUS_NOERROR, StartFlowControl());
    for (const SStep& step : aSteps) {
        SCOPED_TRACE(step.pszName);
        const size_t nFrom = m_sim.Requests().size();
        for (const Bytes& vecRequest : step.vecRequests) {
            ASSERT_STATUS(STATUS_NOERROR, Write(Cat(Cat(Be32(0x101), {0xFE}), vecRequest), ISO15765_ADDR_TYPE));
        }
        const std::vector<SIsoMsg> vecRead = ReadUntil(
            [](const SIsoMsg& msg) { return (msg.stMsg.ulRxStatus & (SWCAN_CAN_HS_RX | SWCAN_CAN_NS_RX)) != 0; });
        ASSERT_FALSE(vecRead.empty());
        EXPECT_EQ(vecRead.back().stMsg.ulRxStatus, step.ulIndication) << "one indication of the new speed";
        EXPECT_EQ(vecRead.back().stMsg.ulProtocolID, static_cast<uint32_t>(SWISO15765_CH1));
        SRequest rate;
        ASSERT_TRUE(m_sim.WaitForRequest(SRequestFilter(kIoControl, m_ucServer, kSubRate), kWaitMs, &rate, nFrom));
        EXPECT_EQ(rate.vData, Cat({kSubRate}, Be32(step.ulRate)));

        ASSERT_STATUS(STATUS_NOERROR, Write(Cat(Be32(kTesterId), {0x22, 0xF1, 0x90}), 0));
        const std::vector<SIsoMsg> vecAnswer = ReadUntil(&CIsoVariantChannel::IsReceived);
        ASSERT_FALSE(vecAnswer.empty());
        EXPECT_EQ(vecAnswer.back().vecData, VinAnswer());
    }
}

}  // namespace
