// Segmented ISO 15765 transfers through the exports of the built
// libpassbridge.so against the adapter simulator: writes of every size on a
// logical channel, read back from the simulated bus by the tests' own
// ISO 15765-2 decoder; the answers of the scripted engine controller with
// their transmit indications and echoes; the block size, separation time and
// WAIT-frame settings as the adapter's flow control and transmits show them;
// sister channels and PassThruSelect while segmented transfers run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "LogicalChannelFixture.h"
#include "sim/UdsNode.h"
#include "support/FirmwareRequests.h"
#include "support/IsoTpDecoder.h"
#include "support/IsoTpTestNode.h"

namespace {

using isotptest::CIsoTpTestNode;
using isotptest::Decode;
using isotptest::STransfer;
using j2534libtest::Bytes;
using j2534libtest::Descriptor;
using j2534libtest::kIoControl;
using j2534libtest::kParamBS;
using j2534libtest::kParamBS_TX;
using j2534libtest::kParamLoopback;
using j2534libtest::kParamSTmin;
using j2534libtest::kParamSTMIN_TX;
using j2534libtest::kParamWftMax;
using j2534libtest::kReadBuffer;
using j2534libtest::kWaitMs;
using j2534libtest::SIsoMsg;
using kvxsim::CUdsNode;
using kvxsim::SCanFrame;

constexpr uint32_t kTesterId = 0x7E0;
constexpr uint32_t kEcuId = 0x7E8;
constexpr uint8_t kTesterExt = 0xF1;  // the extended address of the frames the tester receives
constexpr uint8_t kEcuExt = 0x10;     // the extended address of the frames the tester sends
// IO_Control sub-commands of the flow-control settings.
constexpr uint8_t kSubBs = 5;
constexpr uint8_t kSubStMin = 6;
constexpr uint8_t kSubBsTx = 7;
constexpr uint8_t kSubStMinTx = 8;
constexpr uint8_t kSubWftMax = 9;
// A whole long answer may take a while at the separation times used here.
constexpr uint32_t kLongWaitMs = 8000;

Bytes Id(uint32_t ulId)
{
    return {static_cast<uint8_t>(ulId >> 24), static_cast<uint8_t>(ulId >> 16), static_cast<uint8_t>(ulId >> 8),
            static_cast<uint8_t>(ulId)};
}

Bytes Cat(Bytes vec, const Bytes& vecMore)
{
    vec.insert(vec.end(), vecMore.begin(), vecMore.end());
    return vec;
}

Bytes Pattern(size_t nSize, uint8_t ucSeed)
{
    Bytes vec(nSize);
    for (size_t i = 0; i < nSize; ++i) {
        vec[i] = static_cast<uint8_t>(i * 13 + ucSeed);
    }
    return vec;
}

// The flow-control frames on ulId.
std::vector<Bytes> FlowControls(const std::vector<SCanFrame>& vecTraffic, uint32_t ulId)
{
    std::vector<Bytes> vecFound;
    for (const SCanFrame& frame : vecTraffic) {
        if (frame.ulId == ulId && !frame.vData.empty() && (frame.vData[0] & 0xF0) == 0x30) {
            vecFound.push_back(frame.vData);
        }
    }
    return vecFound;
}

// One record that a read delivered.
struct SRead {
    PASSTHRU_MSG stMsg;
    Bytes vecData;

    bool IsTxSide() const { return (stMsg.ulRxStatus & (TX_MSG_TYPE | TX_INDICATION_SUCCESS)) != 0; }
    bool IsIndication() const { return (stMsg.ulRxStatus & TX_INDICATION_SUCCESS) != 0; }
    bool IsEcho() const { return (stMsg.ulRxStatus & TX_MSG_TYPE) != 0 && !IsIndication(); }
};

class IsoTransferLibTest : public j2534libtest::LogicalChannelFixture {
protected:
    // Reads until nReceived messages that are no transmit indication or echo
    // came, or a read with ulTimeout brings nothing; every record in order.
    std::vector<SRead> ReadUntil(uint32_t ulChannelID, size_t nReceived, uint32_t ulTimeout = kWaitMs)
    {
        std::vector<SRead> vecRead;
        size_t nSeen = 0;
        while (nSeen < nReceived) {
            SIsoMsg msg({}, kReadBuffer);
            uint32_t ulCount = 1;
            const int32_t lStatus = ReadMsgs(ulChannelID, &msg.stMsg, &ulCount, ulTimeout);
            if (lStatus != STATUS_NOERROR || ulCount == 0) {
                break;
            }
            EXPECT_EQ(msg.stMsg.ulProtocolID, static_cast<uint32_t>(ISO15765_LOGICAL));
            vecRead.push_back({msg.stMsg, msg.Data()});
            nSeen += vecRead.back().IsTxSide() ? 0u : 1u;
        }
        return vecRead;
    }
    // The messages received among the records (no transmit side).
    static std::vector<Bytes> Received(const std::vector<SRead>& vecRead)
    {
        std::vector<Bytes> vecReceived;
        for (const SRead& read : vecRead) {
            if (!read.IsTxSide()) {
                vecReceived.push_back(read.vecData);
            }
        }
        return vecReceived;
    }
    // The bus traffic from nFrom on, once nCount frames of ulId are there.
    std::vector<SCanFrame> TrafficAfter(size_t nFrom, uint32_t ulId, size_t nCount)
    {
        size_t nAt = nFrom;
        for (size_t i = 0; i < nCount; ++i) {
            SCanFrame found;
            if (!m_sim.WaitForCanFrame([ulId](const SCanFrame& frame) { return frame.ulId == ulId; }, kWaitMs, &found,
                                       nAt)) {
                ADD_FAILURE() << "frame " << i << " of " << nCount << " on " << ulId;
                break;
            }
            nAt = found.nIndex + 1;
        }
        std::vector<SCanFrame> vecTraffic = m_sim.CanTraffic();
        vecTraffic.erase(vecTraffic.begin(),
                         vecTraffic.begin() + static_cast<std::ptrdiff_t>(std::min(nFrom, vecTraffic.size())));
        return vecTraffic;
    }
    // The IO_Control requests of one sub-command that reached the ISO 15765 server.
    std::vector<Bytes> IoControls(uint8_t ucSub) const
    {
        std::vector<Bytes> vecFound;
        for (const kvxsim::SRequest& request : SentToIso(kIoControl)) {
            if (!request.vData.empty() && request.vData[0] == ucSub) {
                vecFound.push_back(request.vData);
            }
        }
        return vecFound;
    }
    // The adapter's handle of the flow-control filter of a logical channel,
    // from the WFT_MAX request that its connect sends with it.
    uint8_t FlowControlHandle() const
    {
        const std::vector<Bytes> vecWftMax = IoControls(kSubWftMax);
        EXPECT_FALSE(vecWftMax.empty());
        return vecWftMax.empty() || vecWftMax.back().size() < 3 ? 0 : vecWftMax.back()[2];
    }
};

// Every size from one byte to 4095 goes on the bus as one ISO 15765-2
// transfer that an independent receiver reads back whole: single frames up
// to 7 bytes, a first frame and consecutive frames beyond, padded when the
// message asks for it. The engine controller answers each, so that the
// exchange completes.
TEST_F(IsoTransferLibTest, WritesOfEverySizeReachTheBusWhole)
{
    m_sim.SetUdsNode();
    const uint32_t ulCan = ConnectCan();
    const uint32_t ulEngine = OpenLogical(ulCan, kEcuId, kTesterId);
    struct SCase {
        size_t nSize;
        bool bPad;
    };
    const SCase aCases[] = {{1, false}, {2, true},   {6, false}, {7, true},   {8, false},
                            {8, true},  {62, false}, {63, true}, {64, false}, {4095, true}};
    uint32_t ulHandle = 100;
    for (const SCase& c : aCases) {
        SCOPED_TRACE(std::to_string(c.nSize) + (c.bPad ? " bytes, padded" : " bytes"));
        // Below three bytes TesterPresent; else a WriteDataByIdentifier of F0nn.
        Bytes vecPayload;
        Bytes vecAnswer;
        if (c.nSize == 1) {
            vecPayload = {0x3E};
            vecAnswer = {0x7F, 0x3E, 0x13};
        } else if (c.nSize == 2) {
            vecPayload = {0x3E, 0x00};
            vecAnswer = {0x7E, 0x00};
        } else {
            const uint8_t ucDid = static_cast<uint8_t>(c.nSize);
            vecPayload = Cat({0x2E, 0xF0, ucDid}, Pattern(c.nSize - 3, ucDid));
            vecAnswer = {0x6E, 0xF0, ucDid};
        }
        const size_t nFrom = m_sim.CanTraffic().size();
        ASSERT_STATUS(STATUS_NOERROR, Write(ulEngine, Cat(Id(kTesterId), vecPayload), ++ulHandle,
                                            c.bPad ? uint32_t{ISO15765_FRAME_PAD} : 0u))
            << LastError();
        const std::vector<SRead> vecRead = ReadUntil(ulEngine, 1);
        EXPECT_EQ(Received(vecRead), std::vector<Bytes>{Cat(Id(kEcuId), vecAnswer)});
        // The transmit indication of this write, with its handle.
        ASSERT_FALSE(vecRead.empty());
        EXPECT_TRUE(vecRead[0].IsIndication());
        EXPECT_EQ(vecRead[0].stMsg.ulMsgHandle, ulHandle);

        const size_t nFrames = c.nSize <= 7 ? 1 : 1 + (c.nSize - 6 + 6) / 7;
        const STransfer transfer =
            Decode(TrafficAfter(nFrom, kTesterId, nFrames), kTesterId, kEcuId, false, c.bPad, 0x00);
        EXPECT_EQ(transfer.strError, "");
        EXPECT_EQ(transfer.nFrames, nFrames);
        EXPECT_TRUE(transfer.vPayload == vecPayload) << "the bus carried what was written";
    }
}

// With extended addressing the fifth byte is the address: 6 to 4100 bytes
// are taken, and the bus carries that byte before every PCI. Sizes outside
// the limits of the addressing are refused before anything is sent.
TEST_F(IsoTransferLibTest, ExtendedAddressingCarriesUpTo4095BytesAfterTheAddress)
{
    CIsoTpTestNode node({{kTesterId, kEcuId, true, kEcuExt, kTesterExt}}, {});
    m_sim.SetCanNode(node.Node());
    const uint32_t ulCan = ConnectCan();
    const uint32_t ulEcu =
        OpenLogical(ulCan, Descriptor(kEcuId, kTesterId, ISO15765_ADDR_TYPE, ISO15765_ADDR_TYPE, kTesterExt, kEcuExt));
    const Bytes vecTo = Cat(Id(kTesterId), {kEcuExt});
    const Bytes vecFrom = Cat(Id(kEcuId), {kTesterExt});
    for (size_t nSize : {size_t{1}, size_t{6}, size_t{7}, size_t{4095}}) {
        SCOPED_TRACE(std::to_string(nSize) + " bytes");
        const Bytes vecPayload = Pattern(nSize, static_cast<uint8_t>(nSize));
        const size_t nFrom = m_sim.CanTraffic().size();
        ASSERT_STATUS(STATUS_NOERROR, Write(ulEcu, Cat(vecTo, vecPayload), 5, ISO15765_ADDR_TYPE)) << LastError();
        const std::vector<SRead> vecRead = ReadUntil(ulEcu, 1);
        Bytes vecAnswer = vecPayload;
        vecAnswer[0] = static_cast<uint8_t>(vecAnswer[0] + 0x40);
        const std::vector<Bytes> vecReceived = Received(vecRead);
        ASSERT_EQ(vecReceived.size(), 1u);
        EXPECT_TRUE(vecReceived[0] == Cat(vecFrom, vecAnswer)) << "the answer, " << vecReceived[0].size() << " bytes";
        ASSERT_FALSE(vecRead.empty());
        EXPECT_NE(vecRead.back().stMsg.ulRxStatus & ISO15765_ADDR_TYPE, 0u);

        const size_t nFrames = nSize <= 6 ? 1 : 1 + (nSize - 5 + 5) / 6;
        const std::vector<SCanFrame> vecTraffic = TrafficAfter(nFrom, kTesterId, nFrames);
        const STransfer transfer = Decode(vecTraffic, kTesterId, kEcuId, true, false, 0x00);
        EXPECT_EQ(transfer.strError, "");
        EXPECT_EQ(transfer.nFrames, nFrames);
        EXPECT_TRUE(transfer.vPayload == vecPayload) << "the bus carried what was written";
        for (const SCanFrame& frame : vecTraffic) {
            if (frame.ulId == kTesterId) {
                EXPECT_EQ(frame.vData.at(0), kEcuExt) << "the address byte first";
            }
        }
    }
    ASSERT_EQ(node.Requests(0).size(), 4u);
    EXPECT_EQ(node.Requests(0).back().size(), 4095u);

    struct SRefused {
        const char* pszWhat;
        size_t nSize;  // with the identifier (and address byte)
        uint32_t ulTxFlags;
    };
    const SRefused aRefused[] = {
        {"4101 bytes with the address", 4101, ISO15765_ADDR_TYPE},
        {"5 bytes with the address", 5, ISO15765_ADDR_TYPE},
        {"4100 bytes without the address", 4100, 0},
        {"4 bytes", 4, 0},
    };
    m_sim.ClearRequests();
    for (const SRefused& c : aRefused) {
        const Bytes vecLong = Cat(vecTo, Bytes(4200, 0x22));
        SIsoMsg msg(Bytes(vecLong.begin(), vecLong.begin() + static_cast<std::ptrdiff_t>(c.nSize)));
        msg.stMsg.ulTxFlags = c.ulTxFlags;
        uint32_t ulCount = 1;
        EXPECT_STATUS(ERR_INVALID_MSG, QueueMsgs(ulEcu, &msg.stMsg, &ulCount)) << c.pszWhat;
    }
    EXPECT_TRUE(SentToIso(fwreq::kWrite).empty()) << "nothing went to the adapter";
}

// A message that the adapter must segment goes only to the descriptor's
// RemoteAddress (the identifier, the width and addressing bits, the address
// byte); a single frame may go anywhere. One refused message refuses the
// whole write.
TEST_F(IsoTransferLibTest, MultiFrameWritesElsewhereThanTheRemoteAddressAnswerNoFlowControl)
{
    const uint32_t ulCan = ConnectCan();
    const uint32_t ulEngine = OpenLogical(ulCan, kEcuId, kTesterId);
    const Bytes vecPayload = Pattern(8, 1);  // one byte past a single frame
    struct SCase {
        const char* pszWhat;
        Bytes vecMessage;
        uint32_t ulTxFlags;
        int32_t lResult;
    };
    const SCase aCases[] = {
        {"another identifier", Cat(Id(0x7E1), vecPayload), 0, ERR_NO_FLOW_CONTROL},
        {"the remote identifier with an address byte", Cat(Cat(Id(kTesterId), {kEcuExt}), vecPayload),
         ISO15765_ADDR_TYPE, ERR_NO_FLOW_CONTROL},
        {"a single frame to another identifier", Cat(Id(0x7E1), Pattern(7, 1)), 0, STATUS_NOERROR},
        {"the remote address", Cat(Id(kTesterId), vecPayload), 0, STATUS_NOERROR},
    };
    for (const SCase& c : aCases) {
        m_sim.ClearRequests();
        EXPECT_STATUS(c.lResult, Write(ulEngine, c.vecMessage, 0, c.ulTxFlags)) << c.pszWhat;
        if (c.lResult != STATUS_NOERROR) {
            EXPECT_TRUE(SentToIso(fwreq::kWrite).empty()) << c.pszWhat;
        } else {
            EXPECT_TRUE(m_sim.WaitForRequest(kvxsim::SRequestFilter(fwreq::kWrite), kWaitMs)) << c.pszWhat;
        }
    }
    // A good message first, a refused one second: neither goes.
    SIsoMsg aMsgs[2] = {SIsoMsg(Cat(Id(kTesterId), vecPayload)), SIsoMsg(Cat(Id(0x7E1), vecPayload))};
    PASSTHRU_MSG astMsgs[2] = {aMsgs[0].stMsg, aMsgs[1].stMsg};
    uint32_t ulCount = 2;
    m_sim.ClearRequests();
    EXPECT_STATUS(ERR_NO_FLOW_CONTROL, QueueMsgs(ulEngine, astMsgs, &ulCount));
    EXPECT_STATUS(STATUS_NOERROR, Write(ulEngine, {0x00, 0x00, 0x07, 0xE0, 0x3E, 0x80}));
    kvxsim::SRequest write;
    ASSERT_TRUE(m_sim.WaitForRequest(kvxsim::SRequestFilter(fwreq::kWrite), kWaitMs, &write));
    EXPECT_EQ(SentToIso(fwreq::kWrite).size(), 1u) << "only the later single frame";
}

// The engine controller's answers on a logical channel: a single frame, the
// VIN in a few consecutive frames, 2000 bytes of a long identifier, and a
// response-pending answer followed by the final one. Each write gives one
// transmit indication with its handle before the answer; with loopback of
// the physical channel (passed on to its logical channels) the echo of the
// whole request follows the indication. A first-frame indication carries
// only the address, which a logical channel does not keep.
TEST_F(IsoTransferLibTest, AnswersOfEveryLengthWithIndicationsAndEchoes)
{
    m_sim.SetUdsNode();
    const uint32_t ulCan = ConnectCan();
    const uint32_t ulEngine = OpenLogical(ulCan, kEcuId, kTesterId);
    const std::string strVin = CUdsNode::kVin;
    Bytes vecLong{0x62, 0xF1, 0xA0};
    for (size_t i = 0; i < CUdsNode::kLongDidSize; ++i) {
        vecLong.push_back(static_cast<uint8_t>(i));
    }
    struct SCase {
        const char* pszWhat;
        Bytes vecRequest;
        std::vector<Bytes> vecAnswers;
    };
    const std::vector<SCase> vecCases = {
        {"single frame", {0x10, 0x03}, {{0x50, 0x03, 0x00, 0x32, 0x01, 0xF4}}},
        {"VIN", {0x22, 0xF1, 0x90}, {Cat({0x62, 0xF1, 0x90}, Bytes(strVin.begin(), strVin.end()))}},
        {"long identifier", {0x22, 0xF1, 0xA0}, {vecLong}},
        {"response pending", {0x22, 0xF1, 0xA1}, {{0x7F, 0x22, 0x78}, {0x62, 0xF1, 0xA1, 'D', 'O', 'N', 'E'}}},
        {"long request", Cat({0x2E, 0xF0, 0x01}, Pattern(300, 3)), {{0x6E, 0xF0, 0x01}}},
    };
    uint32_t ulHandle = 0;
    for (uint32_t ulLoopback : {0u, 1u}) {
        ASSERT_STATUS(STATUS_NOERROR, SetConfig(ulCan, kParamLoopback, ulLoopback)) << LastError();
        for (const SCase& c : vecCases) {
            SCOPED_TRACE(std::string(c.pszWhat) + (ulLoopback != 0 ? ", loopback" : ""));
            const Bytes vecSent = Cat(Id(kTesterId), c.vecRequest);
            ASSERT_STATUS(STATUS_NOERROR, Write(ulEngine, vecSent, ++ulHandle)) << LastError();
            const std::vector<SRead> vecRead = ReadUntil(ulEngine, c.vecAnswers.size(), kLongWaitMs);
            std::vector<Bytes> vecExpected;
            for (const Bytes& vecAnswer : c.vecAnswers) {
                vecExpected.push_back(Cat(Id(kEcuId), vecAnswer));
            }
            const std::vector<Bytes> vecReceived = Received(vecRead);
            EXPECT_TRUE(vecReceived == vecExpected) << vecReceived.size() << " answers";
            // The indication, the echo with loopback, then the answers.
            const size_t nTxSide = ulLoopback != 0 ? 2 : 1;
            ASSERT_EQ(vecRead.size(), nTxSide + c.vecAnswers.size());
            EXPECT_TRUE(vecRead[0].IsIndication());
            EXPECT_EQ(vecRead[0].stMsg.ulMsgHandle, ulHandle);
            EXPECT_EQ(vecRead[0].stMsg.ulDataSize, 0u);
            if (ulLoopback != 0) {
                EXPECT_TRUE(vecRead[1].IsEcho());
                EXPECT_TRUE(vecRead[1].vecData == vecSent) << "the echo is the whole request";
            }
            for (size_t i = nTxSide; i < vecRead.size(); ++i) {
                EXPECT_EQ(vecRead[i].stMsg.ulRxStatus & START_OF_MESSAGE, 0u);
            }
        }
    }
    EXPECT_TRUE(ReadUntil(ulEngine, 1, 0).empty()) << "nothing more";
}

// ISO15765_BS and ISO15765_STMIN of a logical channel reach the adapter with
// the flow-control filter's handle, and the adapter's flow control for the
// engine controller's 2000-byte answer carries them, again after every
// block; ISO15765_FRAME_PAD of the descriptor's remote side pads it.
TEST_F(IsoTransferLibTest, BlockSizeAndSTminStandInTheAdaptersFlowControl)
{
    m_sim.SetUdsNode();
    const uint32_t ulCan = ConnectCan();
    const uint32_t ulEngine = OpenLogical(ulCan, Descriptor(kEcuId, kTesterId, 0, ISO15765_FRAME_PAD));
    const uint8_t ucFc = FlowControlHandle();
    struct SCase {
        uint8_t ucBs;
        uint8_t ucStMin;
    };
    const SCase aCases[] = {{0, 0}, {3, 1}, {40, 0xF2}, {8, 0}};
    const size_t nConsecutive = (3 + CUdsNode::kLongDidSize - 6 + 6) / 7;
    for (const SCase& c : aCases) {
        SCOPED_TRACE("BS " + std::to_string(c.ucBs) + ", STmin " + std::to_string(c.ucStMin));
        m_sim.ClearRequests();
        ASSERT_STATUS(STATUS_NOERROR, SetConfig(ulEngine, kParamBS, c.ucBs)) << LastError();
        ASSERT_STATUS(STATUS_NOERROR, SetConfig(ulEngine, kParamSTmin, c.ucStMin)) << LastError();
        EXPECT_EQ(IoControls(kSubBs), std::vector<Bytes>{Bytes({kSubBs, c.ucBs, ucFc})});
        EXPECT_EQ(IoControls(kSubStMin), std::vector<Bytes>{Bytes({kSubStMin, c.ucStMin, ucFc})});
        EXPECT_EQ(GetConfig(ulEngine, kParamBS), c.ucBs);
        EXPECT_EQ(GetConfig(ulEngine, kParamSTmin), c.ucStMin);

        const size_t nFrom = m_sim.CanTraffic().size();
        ASSERT_STATUS(STATUS_NOERROR, Write(ulEngine, Cat(Id(kTesterId), {0x22, 0xF1, 0xA0}))) << LastError();
        const std::vector<Bytes> vecReceived = Received(ReadUntil(ulEngine, 1, kLongWaitMs));
        ASSERT_EQ(vecReceived.size(), 1u);
        EXPECT_EQ(vecReceived[0].size(), 4 + 3 + CUdsNode::kLongDidSize);

        std::vector<SCanFrame> vecTraffic = m_sim.CanTraffic();
        vecTraffic.erase(vecTraffic.begin(), vecTraffic.begin() + static_cast<std::ptrdiff_t>(nFrom));
        const STransfer answer = Decode(vecTraffic, kEcuId, kTesterId, false, true, CUdsNode::kPadByte);
        EXPECT_EQ(answer.strError, "");
        const size_t nBlocks = c.ucBs == 0 ? 1 : (nConsecutive + c.ucBs - 1) / c.ucBs;
        EXPECT_EQ(FlowControls(vecTraffic, kTesterId),
                  std::vector<Bytes>(nBlocks, Bytes({0x30, c.ucBs, c.ucStMin, 0, 0, 0, 0, 0})));
        std::vector<size_t> vecBlocks(nBlocks, c.ucBs == 0 ? nConsecutive : c.ucBs);
        vecBlocks.back() = nConsecutive - (nBlocks - 1) * vecBlocks.front();
        EXPECT_EQ(answer.vBlocks, vecBlocks);
    }
}

// BS_TX and STMIN_TX of a logical channel replace what the vehicle node's
// flow control asks for when the adapter sends a long request; 0xFFFF gives
// the node's own values back. The separation time is a lower bound.
TEST_F(IsoTransferLibTest, TransmitBlockSizeAndSTminOverrideTheNodesFlowControl)
{
    struct SCase {
        const char* pszWhat;
        uint32_t ulBsTx;     // 0xFFFF: the node's
        uint32_t ulStMinTx;  // 0xFFFF: the node's
        uint8_t ucBlock;     // consecutive frames between two flow controls (0: one block)
        uint32_t ulMinGapUs;
    };
    const SCase aCases[] = {
        {"the node's block size and separation time", 0xFFFF, 0xFFFF, 2, 1000},
        {"BS_TX 5", 5, 0xFFFF, 5, 1000},
        {"BS_TX 0: one block", 0, 0xFFFF, 0, 1000},
        {"STMIN_TX 3 ms", 0xFFFF, 3, 2, 3000},
        {"both", 4, 2, 4, 2000},
    };
    const size_t nSize = 100;  // a first frame and 14 consecutive frames
    const size_t nConsecutive = 14;
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszWhat);
        CIsoTpTestNode::SFlow flow;
        flow.ucBs = 2;
        flow.ucStMin = 1;
        flow.ucCountedBs = c.ucBlock == 0 ? 0xFF : c.ucBlock;
        CIsoTpTestNode node({{kTesterId, kEcuId}}, flow);
        m_sim.SetCanNode(node.Node());
        const uint32_t ulCan = ConnectCan();
        const uint32_t ulEcu = OpenLogical(ulCan, kEcuId, kTesterId);
        const uint8_t ucFc = FlowControlHandle();
        m_sim.ClearRequests();
        ASSERT_STATUS(STATUS_NOERROR, SetConfig(ulEcu, kParamBS_TX, c.ulBsTx)) << LastError();
        ASSERT_STATUS(STATUS_NOERROR, SetConfig(ulEcu, kParamSTMIN_TX, c.ulStMinTx)) << LastError();
        const std::vector<Bytes> vecExpected = {
            Bytes{kSubBsTx, static_cast<uint8_t>(c.ulBsTx >> 8), static_cast<uint8_t>(c.ulBsTx), ucFc},
            Bytes{kSubStMinTx, static_cast<uint8_t>(c.ulStMinTx >> 8), static_cast<uint8_t>(c.ulStMinTx), ucFc}};
        std::vector<Bytes> vecSent = IoControls(kSubBsTx);
        const std::vector<Bytes> vecStMin = IoControls(kSubStMinTx);
        vecSent.insert(vecSent.end(), vecStMin.begin(), vecStMin.end());
        EXPECT_EQ(vecSent, vecExpected) << "what the device sends to the adapter";

        const Bytes vecPayload = Pattern(nSize, 4);
        const size_t nFrom = m_sim.CanTraffic().size();
        ASSERT_STATUS(STATUS_NOERROR, Write(ulEcu, Cat(Id(kTesterId), vecPayload), 9)) << LastError();
        const std::vector<Bytes> vecReceived = Received(ReadUntil(ulEcu, 1));
        ASSERT_EQ(vecReceived.size(), 1u);
        const STransfer transfer =
            Decode(TrafficAfter(nFrom, kTesterId, 1 + nConsecutive), kTesterId, kEcuId, false, false, 0x00);
        ASSERT_EQ(transfer.strError, "");
        EXPECT_TRUE(transfer.vPayload == vecPayload);
        std::vector<size_t> vecBlocks;
        for (size_t nLeft = nConsecutive; nLeft > 0;) {
            vecBlocks.push_back(c.ucBlock == 0 ? nLeft : std::min<size_t>(c.ucBlock, nLeft));
            nLeft -= vecBlocks.back();
        }
        EXPECT_EQ(transfer.vBlocks, vecBlocks);
        for (uint32_t ulGap : transfer.vGapsUs) {
            EXPECT_GE(ulGap, c.ulMinGapUs);
        }
        ASSERT_STATUS(STATUS_NOERROR, Disconnect(ulCan)) << LastError();
    }
}

// ISO15765_WFT_MAX reaches the adapter with the filter's handle; a node that
// answers a first frame with WAIT frames gets the message when it sends no
// more of them than that, and none when it sends more. The next message goes
// out all the same, and its indication carries its own handle.
TEST_F(IsoTransferLibTest, WaitFramesUpToWftMaxAreTaken)
{
    struct SCase {
        const char* pszWhat;
        unsigned uWaits;
        uint8_t ucWftMax;
        bool bSent;
    };
    const SCase aCases[] = {
        {"no WAIT, WFT_MAX 0", 0, 0, true},
        {"2 WAIT, WFT_MAX 2", 2, 2, true},
        {"3 WAIT, WFT_MAX 2", 3, 2, false},
        {"1 WAIT, WFT_MAX 0", 1, 0, false},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszWhat);
        CIsoTpTestNode::SFlow flow;
        flow.uWaits = c.uWaits;
        CIsoTpTestNode node({{kTesterId, kEcuId}}, flow);
        m_sim.SetCanNode(node.Node());
        const uint32_t ulCan = ConnectCan();
        const uint32_t ulEcu = OpenLogical(ulCan, kEcuId, kTesterId);
        const uint8_t ucFc = FlowControlHandle();
        m_sim.ClearRequests();
        ASSERT_STATUS(STATUS_NOERROR, SetConfig(ulEcu, kParamWftMax, c.ucWftMax)) << LastError();
        EXPECT_EQ(IoControls(kSubWftMax), std::vector<Bytes>{Bytes({kSubWftMax, c.ucWftMax, ucFc})});

        const Bytes vecLong = Cat({0x31}, Pattern(29, 6));
        ASSERT_STATUS(STATUS_NOERROR, Write(ulEcu, Cat(Id(kTesterId), vecLong), 1)) << LastError();
        if (c.bSent) {
            const std::vector<Bytes> vecReceived = Received(ReadUntil(ulEcu, 1));
            ASSERT_EQ(vecReceived.size(), 1u);
            EXPECT_EQ(vecReceived[0].size(), 4 + vecLong.size());
        }
        ASSERT_STATUS(STATUS_NOERROR, Write(ulEcu, Cat(Id(kTesterId), {0x3E, 0x00}), 2)) << LastError();
        const std::vector<SRead> vecRead = ReadUntil(ulEcu, 1);
        ASSERT_FALSE(vecRead.empty());
        EXPECT_TRUE(vecRead.front().IsIndication());
        EXPECT_EQ(vecRead.front().stMsg.ulMsgHandle, 2u);
        EXPECT_EQ(Received(vecRead), std::vector<Bytes>{Cat(Id(kEcuId), {0x7E, 0x00})});
        const std::vector<Bytes> vecRequests = node.Requests(0);
        EXPECT_EQ(vecRequests.size(), c.bSent ? 2u : 1u);
        ASSERT_STATUS(STATUS_NOERROR, Disconnect(ulCan)) << LastError();
    }
}

// Two logical channels on one CAN channel, each with its own vehicle node
// address pair, exchange long messages at the same time: each gets its own
// transmit indication (its handle), its own echo and its own answer, and
// nothing of its sister's.
TEST_F(IsoTransferLibTest, SisterChannelsKeepTheirOwnTransfers)
{
    CIsoTpTestNode node({{kTesterId, kEcuId}, {0x7E1, 0x7E9}}, {});
    m_sim.SetCanNode(node.Node());
    const uint32_t ulCan = ConnectCan();
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(ulCan, kParamLoopback, 1)) << LastError();
    const uint32_t aulChannel[2] = {OpenLogical(ulCan, kEcuId, kTesterId), OpenLogical(ulCan, 0x7E9, 0x7E1)};
    const uint32_t aulRemote[2] = {kTesterId, 0x7E1};
    const uint32_t aulLocal[2] = {kEcuId, 0x7E9};
    const size_t anSize[2] = {200, 333};
    Bytes avecSent[2];
    for (int i = 0; i < 2; ++i) {
        avecSent[i] = Cat(Id(aulRemote[i]), Pattern(anSize[i], static_cast<uint8_t>(i + 1)));
    }
    for (int iRound = 0; iRound < 3; ++iRound) {
        SCOPED_TRACE("round " + std::to_string(iRound));
        for (int i = 0; i < 2; ++i) {
            ASSERT_STATUS(STATUS_NOERROR, Write(aulChannel[i], avecSent[i], static_cast<uint32_t>(10 * iRound + i + 1)))
                << LastError();
        }
        for (int i = 0; i < 2; ++i) {
            const std::vector<SRead> vecRead = ReadUntil(aulChannel[i], 1);
            ASSERT_EQ(vecRead.size(), 3u) << "channel " << i;
            EXPECT_TRUE(vecRead[0].IsIndication()) << "channel " << i;
            EXPECT_EQ(vecRead[0].stMsg.ulMsgHandle, static_cast<uint32_t>(10 * iRound + i + 1)) << "channel " << i;
            EXPECT_TRUE(vecRead[1].IsEcho()) << "channel " << i;
            EXPECT_TRUE(vecRead[1].vecData == avecSent[i]) << "channel " << i;
            Bytes vecAnswer = Bytes(avecSent[i].begin() + 4, avecSent[i].end());
            vecAnswer[0] = static_cast<uint8_t>(vecAnswer[0] + 0x40);
            EXPECT_TRUE(vecRead[2].vecData == Cat(Id(aulLocal[i]), vecAnswer)) << "channel " << i;
        }
        for (int i = 0; i < 2; ++i) {
            EXPECT_TRUE(ReadUntil(aulChannel[i], 1, 0).empty()) << "channel " << i << ": nothing of its sister's";
        }
    }
    EXPECT_EQ(node.Requests(0).size(), 3u);
    EXPECT_EQ(node.Requests(1).size(), 3u);
}

// Sister channels on the same identifiers, told apart by their extended
// address bytes only, each get their own indications, echoes and answers.
TEST_F(IsoTransferLibTest, SisterChannelsOnOneIdentifierKeepTheirExtendedAddresses)
{
    const uint8_t aucEcuExt[2] = {0x10, 0x11};     // in the frames the tester sends
    const uint8_t aucTesterExt[2] = {0xF1, 0xF2};  // in the frames the tester receives
    CIsoTpTestNode node({{kTesterId, kEcuId, true, aucEcuExt[0], aucTesterExt[0]},
                         {kTesterId, kEcuId, true, aucEcuExt[1], aucTesterExt[1]}},
                        {});
    m_sim.SetCanNode(node.Node());
    const uint32_t ulCan = ConnectCan();
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(ulCan, kParamLoopback, 1)) << LastError();
    uint32_t aulChannel[2] = {0, 0};
    Bytes avecSent[2];
    for (int i = 0; i < 2; ++i) {
        aulChannel[i] = OpenLogical(ulCan, Descriptor(kEcuId, kTesterId, ISO15765_ADDR_TYPE, ISO15765_ADDR_TYPE,
                                                      aucTesterExt[i], aucEcuExt[i]));
        avecSent[i] = Cat(Cat(Id(kTesterId), {aucEcuExt[i]}), Pattern(90 + 40 * static_cast<size_t>(i), 3));
    }
    for (int i = 0; i < 2; ++i) {
        ASSERT_STATUS(STATUS_NOERROR,
                      Write(aulChannel[i], avecSent[i], static_cast<uint32_t>(i + 1), ISO15765_ADDR_TYPE))
            << LastError();
    }
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("channel " + std::to_string(i));
        const std::vector<SRead> vecRead = ReadUntil(aulChannel[i], 1);
        ASSERT_EQ(vecRead.size(), 3u);
        EXPECT_TRUE(vecRead[0].IsIndication());
        EXPECT_EQ(vecRead[0].stMsg.ulMsgHandle, static_cast<uint32_t>(i + 1));
        EXPECT_TRUE(vecRead[1].IsEcho());
        EXPECT_TRUE(vecRead[1].vecData == avecSent[i]);
        Bytes vecAnswer(avecSent[i].begin() + 5, avecSent[i].end());
        vecAnswer[0] = static_cast<uint8_t>(vecAnswer[0] + 0x40);
        EXPECT_TRUE(vecRead[2].vecData == Cat(Cat(Id(kEcuId), {aucTesterExt[i]}), vecAnswer));
        EXPECT_TRUE(ReadUntil(aulChannel[i], 1, 0).empty()) << "nothing of its sister's";
        EXPECT_EQ(node.Requests(static_cast<size_t>(i)).size(), 1u);
    }
}

// A write of two segmented messages: both go on the bus whole, one after the
// other, and both are answered; a logical channel that goes while a long
// answer comes in leaves its sister and the physical channel working.
TEST_F(IsoTransferLibTest, TwoLongMessagesInOneWriteAndADisconnectDuringATransfer)
{
    CIsoTpTestNode::SFlow flow;
    flow.ucBs = 4;
    CIsoTpTestNode node({{kTesterId, kEcuId}, {0x7E1, 0x7E9}}, flow);
    m_sim.SetCanNode(node.Node());
    const uint32_t ulCan = ConnectCan();
    const uint32_t ulEngine = OpenLogical(ulCan, kEcuId, kTesterId);
    const uint32_t ulSister = OpenLogical(ulCan, 0x7E9, 0x7E1);

    SIsoMsg aMsgs[2] = {SIsoMsg(Cat(Id(kTesterId), Pattern(4095, 1))), SIsoMsg(Cat(Id(kTesterId), Pattern(300, 2)))};
    PASSTHRU_MSG astMsgs[2] = {aMsgs[0].stMsg, aMsgs[1].stMsg};
    astMsgs[0].ulMsgHandle = 71;
    uint32_t ulCount = 2;
    ASSERT_STATUS(STATUS_NOERROR, QueueMsgs(ulEngine, astMsgs, &ulCount)) << LastError();
    EXPECT_EQ(ulCount, 2u);
    const std::vector<Bytes> vecReceived = Received(ReadUntil(ulEngine, 2, kLongWaitMs));
    ASSERT_EQ(vecReceived.size(), 2u);
    EXPECT_EQ(vecReceived[0].size(), 4u + 4095u);
    EXPECT_EQ(vecReceived[1].size(), 4u + 300u);
    const std::vector<Bytes> vecRequests = node.Requests(0);
    ASSERT_EQ(vecRequests.size(), 2u);
    EXPECT_TRUE(vecRequests[0] == Pattern(4095, 1));
    EXPECT_TRUE(vecRequests[1] == Pattern(300, 2));

    // The engine channel goes while the node's 4095-byte answer is on its way
    // (its first frame may be on the bus before the write returns).
    const size_t nBefore = m_sim.CanTraffic().size();
    ASSERT_STATUS(STATUS_NOERROR, Write(ulEngine, Cat(Id(kTesterId), Pattern(4095, 3)))) << LastError();
    ASSERT_TRUE(m_sim.WaitForCanFrame(
        [](const SCanFrame& frame) { return frame.ulId == kEcuId && (frame.vData.at(0) & 0xF0) == 0x10; }, kWaitMs,
        nullptr, nBefore));
    ASSERT_STATUS(STATUS_NOERROR, LogicalDisconnect(ulEngine)) << LastError();
    ASSERT_STATUS(STATUS_NOERROR, Write(ulSister, Cat(Id(0x7E1), Pattern(200, 4)))) << LastError();
    const std::vector<Bytes> vecSister = Received(ReadUntil(ulSister, 1));
    ASSERT_EQ(vecSister.size(), 1u);
    EXPECT_EQ(vecSister[0].size(), 4u + 200u);
    SIsoMsg frame(Cat(Id(0x123), {1, 2, 3}));
    frame.stMsg.ulProtocolID = CAN;
    ulCount = 1;
    EXPECT_STATUS(STATUS_NOERROR, QueueMsgs(ulCan, &frame.stMsg, &ulCount)) << LastError();
    EXPECT_TRUE(m_sim.WaitForCanFrame([](const SCanFrame& f) { return f.ulId == 0x123; }, kWaitMs));
}

// Sister channels keep flow-control settings of their own: each channel's
// ISO15765_BS and ISO15765_STMIN go to its own flow-control filter, and the
// adapter's flow control for each node's long answer carries that channel's
// values (unpadded: the descriptors do not ask for padding).
TEST_F(IsoTransferLibTest, SisterChannelsKeepTheirOwnFlowControlSettings)
{
    CIsoTpTestNode node({{kTesterId, kEcuId}, {0x7E1, 0x7E9}}, {});
    m_sim.SetCanNode(node.Node());
    const uint32_t ulCan = ConnectCan();
    const uint32_t aulRemote[2] = {kTesterId, 0x7E1};
    const uint32_t aulLocal[2] = {kEcuId, 0x7E9};
    const uint8_t aucBs[2] = {2, 5};
    const uint8_t aucStMin[2] = {0, 1};
    uint32_t aulChannel[2] = {0, 0};
    uint8_t aucFc[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        m_sim.ClearRequests();
        aulChannel[i] = OpenLogical(ulCan, aulLocal[i], aulRemote[i]);
        aucFc[i] = FlowControlHandle();
    }
    EXPECT_NE(aucFc[0], aucFc[1]) << "a filter each";
    for (int i = 0; i < 2; ++i) {
        m_sim.ClearRequests();
        ASSERT_STATUS(STATUS_NOERROR, SetConfig(aulChannel[i], kParamBS, aucBs[i])) << LastError();
        ASSERT_STATUS(STATUS_NOERROR, SetConfig(aulChannel[i], kParamSTmin, aucStMin[i])) << LastError();
        EXPECT_EQ(IoControls(kSubBs), std::vector<Bytes>{Bytes({kSubBs, aucBs[i], aucFc[i]})}) << "channel " << i;
        EXPECT_EQ(IoControls(kSubStMin), std::vector<Bytes>{Bytes({kSubStMin, aucStMin[i], aucFc[i]})})
            << "channel " << i;
    }
    const size_t nSize = 60;  // answered in a first frame and 8 consecutive frames
    const size_t nFrom = m_sim.CanTraffic().size();
    for (int i = 0; i < 2; ++i) {
        ASSERT_STATUS(STATUS_NOERROR, Write(aulChannel[i], Cat(Id(aulRemote[i]), Pattern(nSize, 7)))) << LastError();
    }
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("channel " + std::to_string(i));
        ASSERT_EQ(Received(ReadUntil(aulChannel[i], 1)).size(), 1u);
        // The node's answer on the local id, the adapter's flow control on
        // the remote one; the node's flow control for the request aside.
        std::vector<SCanFrame> vecTraffic;
        for (const SCanFrame& frame : m_sim.CanTraffic()) {
            const bool bNodeFlowControl =
                frame.ulId == aulLocal[i] && !frame.vData.empty() && (frame.vData[0] & 0xF0) == 0x30;
            if (frame.nIndex >= nFrom && !bNodeFlowControl) {
                vecTraffic.push_back(frame);
            }
        }
        const STransfer answer = Decode(vecTraffic, aulLocal[i], aulRemote[i], false, true, CIsoTpTestNode::kPadByte);
        EXPECT_EQ(answer.strError, "");
        const size_t nBlocks = (size_t{8} + aucBs[i] - 1) / aucBs[i];
        EXPECT_EQ(FlowControls(vecTraffic, aulRemote[i]),
                  std::vector<Bytes>(nBlocks, Bytes({0x30, aucBs[i], aucStMin[i]})));
    }
}

// Select over three logical channels while long answers come in: the
// channels that hold messages are reported, the one without stays out.
TEST_F(IsoTransferLibTest, SelectReportsTheLogicalChannelsThatHoldMessages)
{
    CIsoTpTestNode node({{0x7E0, 0x7E8}, {0x7E1, 0x7E9}, {0x7E2, 0x7EA}}, {});
    m_sim.SetCanNode(node.Node());
    const uint32_t ulCan = ConnectCan();
    const uint32_t aulChannel[3] = {OpenLogical(ulCan, 0x7E8, 0x7E0), OpenLogical(ulCan, 0x7E9, 0x7E1),
                                    OpenLogical(ulCan, 0x7EA, 0x7E2)};
    uint32_t aulList[3] = {aulChannel[0], aulChannel[1], aulChannel[2]};
    SCHANNELSET stSet{3, 1, aulList};
    EXPECT_STATUS(ERR_BUFFER_EMPTY, Select(&stSet, 1, 0));
    EXPECT_EQ(stSet.ulChannelCount, 0u);

    ASSERT_STATUS(STATUS_NOERROR, Write(aulChannel[0], Cat(Id(0x7E0), Pattern(500, 1)))) << LastError();
    ASSERT_STATUS(STATUS_NOERROR, Write(aulChannel[2], Cat(Id(0x7E2), Pattern(700, 2)))) << LastError();
    for (uint32_t ulChannel : {aulChannel[0], aulChannel[2]}) {
        // Waits for the answer; the reads leave the ring empty.
        EXPECT_EQ(Received(ReadUntil(ulChannel, 1)).size(), 1u);
    }
    stSet = {3, 1, aulList};
    EXPECT_STATUS(ERR_BUFFER_EMPTY, Select(&stSet, 1, 0)) << "everything was read";

    ASSERT_STATUS(STATUS_NOERROR, Write(aulChannel[0], Cat(Id(0x7E0), Pattern(500, 3)))) << LastError();
    ASSERT_STATUS(STATUS_NOERROR, Write(aulChannel[2], Cat(Id(0x7E2), Pattern(700, 4)))) << LastError();
    stSet = {3, 2, aulList};
    ASSERT_STATUS(STATUS_NOERROR, Select(&stSet, 1, kWaitMs)) << LastError();
    ASSERT_EQ(stSet.ulChannelCount, 2u);
    EXPECT_EQ(std::vector<uint32_t>(aulList, aulList + 2), (std::vector<uint32_t>{aulChannel[0], aulChannel[2]}));

    // All three wanted: the time-out answers with the two that hold messages.
    aulList[0] = aulChannel[0];
    aulList[1] = aulChannel[1];
    aulList[2] = aulChannel[2];
    stSet = {3, 3, aulList};
    EXPECT_STATUS(ERR_TIMEOUT, Select(&stSet, 1, 50));
    ASSERT_EQ(stSet.ulChannelCount, 2u);
    EXPECT_EQ(std::vector<uint32_t>(aulList, aulList + 2), (std::vector<uint32_t>{aulChannel[0], aulChannel[2]}));
}

}  // namespace
