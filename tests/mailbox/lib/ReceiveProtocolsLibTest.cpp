// Receive mailboxes of the other data links through the loaded library:
// J1939 filters on a destination-specific and on a broadcast PGN, the
// multi-frame answer of the simulated UDS server in an ISO 15765 mailbox,
// J1708 MID and PID masks, and a K-line header pattern with its mask and
// the link's first-byte routine.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "ReceiveMailboxLibFixture.h"
#include "sim/J1708Node.h"
#include "sim/KLineEcu.h"

namespace mailbridgelibtest {
namespace {

using Bytes = std::vector<uint8_t>;

const kvxsim::SCanPort kCanPort(0, 6, 14);  // CAN channel 1
constexpr uint8_t kServerJ1708 = 27;
const kvxsim::SSerialLine kKLine(0, kvxsim::ESerialKind::KLine, 1);

constexpr size_t kVinAnswerSize = 3 + 17;  // 62 F1 90 and the VIN

Bytes DataOf(const MailboxRecord& stRecord)
{
    return Bytes(stRecord.uchData, stRecord.uchData + stRecord.wDataCount);
}
Bytes DataOf(const MailboxRecordExt& stRecord)
{
    return Bytes(stRecord.uchData, stRecord.uchData + stRecord.wDataCount);
}

class ReceiveProtocolsLib : public ReceiveMailboxLibFixture {
protected:
    void SetUp() override
    {
        ReceiveMailboxLibFixture::SetUp();
        if (!IsSkipped() && !HasFatalFailure() && (pfnInitDataLinkExt == nullptr || pfnLoadMailBoxExt == nullptr)) {
            GTEST_SKIP() << "the extended exports are not there yet";
        }
    }
    void InitExt(uint8_t ucProtocol, uint8_t ucParam0, uint8_t ucParam1, MBX_FIRST_BYTE_ROUTINE pfFirstByte = nullptr)
    {
        DataLinkDescExt stLink{};
        stLink.Protocol = ucProtocol;
        stLink.Param0 = ucParam0;
        stLink.Param1 = ucParam1;
        stLink.pfFirstByteRoutine = pfFirstByte;
        ASSERT_MBX(MBX_SUCCESS, pfnInitDataLinkExt(m_wHandle, &stLink));
    }
    MailboxRecordExt* LoadExt(MailBoxDescExt stDesc)
    {
        const int32_t lStatus = pfnLoadMailBoxExt(m_wHandle, &stDesc);
        EXPECT_MBX(MBX_SUCCESS, lStatus);
        return lStatus == MBX_SUCCESS ? stDesc.hMailBox : nullptr;
    }
    static MailBoxDescExt RxDescExt(uint8_t ucProtocol, uint8_t ucIdSize, uint32_t ulIdent, uint32_t ulMask,
                                    MBX_APP_ROUTINE_EXT pfRoutine, uint16_t wDataCount, void* pvData = nullptr)
    {
        return RxDescriptor<MailBoxDescExt>(ucProtocol, ucIdSize, ulIdent, ulMask, pfRoutine, wDataCount, pvData);
    }
};

// J1939: a filter on a destination-specific PGN takes the messages to its
// destination only (the identifier comes back with the destination as PS),
// a filter on a broadcast PGN takes the PGN from any source and at any
// priority.
TEST_F(ReceiveProtocolsLib, J1939FiltersOnADestinationSpecificAndABroadcastPgn)
{
    InitCan(MBX_PROTOCOL_CAN1, true);
    ASSERT_NE(Load(RxDesc(MBX_PROTOCOL_CAN1, 29, 0x18EF3D00, 0x03FFFF00, &PlainRoutine<0>)), nullptr);
    ASSERT_NE(Load(RxDesc(MBX_PROTOCOL_CAN1, 29, 0x18FEF100, 0x03FFFF00, &PlainRoutine<1>)), nullptr);

    ASSERT_TRUE(Inject(kCanPort, 0x18EF3EF9, true, {0xE0}));  // PGN 0xEF00 to another destination
    ASSERT_TRUE(Inject(kCanPort, 0x18EF3DF9, true, {1, 2, 3}));
    ASSERT_TRUE(Inject(kCanPort, 0x0CFEF117, true, {4, 5, 6, 7, 8, 9, 10, 11}));
    ASSERT_TRUE(Inject(kCanPort, 0x18FEF200, true, {0xF2}));  // another PGN
    ASSERT_TRUE(g_aRoutineLogs[0].WaitForCount(1));
    ASSERT_TRUE(g_aRoutineLogs[1].WaitForCount(1));

    const std::vector<MailboxRecord> vecPdu1 = g_aRoutineLogs[0].Plain();
    ASSERT_EQ(vecPdu1.size(), 1u);
    EXPECT_EQ(vecPdu1[0].bBitIdentSize, 29);
    EXPECT_EQ(Val(vecPdu1[0].dwMailBoxIdent), 0x18EF3DF9u);
    EXPECT_EQ(DataOf(vecPdu1[0]), (Bytes{1, 2, 3}));
    const std::vector<MailboxRecord> vecPdu2 = g_aRoutineLogs[1].Plain();
    ASSERT_EQ(vecPdu2.size(), 1u);
    EXPECT_EQ(Val(vecPdu2[0].dwMailBoxIdent), 0x0CFEF117u);
    EXPECT_EQ(DataOf(vecPdu2[0]), (Bytes{4, 5, 6, 7, 8, 9, 10, 11}));
}

// ISO 15765: the mailbox of the simulated UDS server's answers, with its
// flow-control identifier in the adapter's filter; the mailbox filter type
// is refused.
class ReceiveIso15765Lib : public ReceiveProtocolsLib {
protected:
    void SetUp() override
    {
        ReceiveProtocolsLib::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        m_sim.SetUdsNode();
        InitExt(MBX_PROTOCOL_ISO15765_1, 0x00, 0x1C);
        MailBoxDescExt stRefused = RxDescExt(MBX_PROTOCOL_ISO15765_1, 11, 0x7E8, 0xFFFFFFFF, &ExtRoutine<1>, 64);
        stRefused.FltrType = 1;
        EXPECT_MBX(MBX_ERR_NOT_SUPPORTED, pfnLoadMailBoxExt(m_wHandle, &stRefused));

        MailBoxDescExt stRx = RxDescExt(MBX_PROTOCOL_ISO15765_1, 11, 0x7E8, 0xFFFFFFFF, &ExtRoutine<0>,
                                        static_cast<uint16_t>(m_vecBuffer.size()), m_vecBuffer.data());
        stRx.FCId = 0x7E0;
        ASSERT_NE(LoadExt(stRx), nullptr);
        MailBoxDescExt stTx{};
        stTx.Protocol = MBX_PROTOCOL_ISO15765_1;
        stTx.RemoteData = 1;
        stTx.BitIdSz = 11;
        stTx.MboxId = 0x7E0;
        stTx.DataPadInh = 1;
        stTx.DataCnt = static_cast<uint16_t>(m_vecRequest.size());
        stTx.vpData = m_vecRequest.data();
        m_pRequest = LoadExt(stTx);
        ASSERT_NE(m_pRequest, nullptr);
    }

    Bytes m_vecBuffer = Bytes(64, 0xEE);
    Bytes m_vecRequest = {0x22, 0xF1, 0x90};  // the VIN
    MailboxRecordExt* m_pRequest = nullptr;
};

// The first frame of the 20-byte answer comes as its indication: data count
// 0, the answer's identifier, the time in microseconds.
TEST_F(ReceiveIso15765Lib, MultiFrameAnswerAnnouncesItselfWithTheFirstFrameIndication)
{
    // The buffer as the indication's routine saw it: the complete answer
    // follows at once.
    struct SSnapshot {
        std::mutex mutex;
        Bytes vecBuffer;
    };
    auto pSnapshot = std::make_shared<SSnapshot>();
    g_aRoutineLogs[0].SetHook([pSnapshot, pvecBuffer = &m_vecBuffer]() {
        std::lock_guard<std::mutex> lock(pSnapshot->mutex);
        if (pSnapshot->vecBuffer.empty()) {
            pSnapshot->vecBuffer = *pvecBuffer;
        }
    });
    ASSERT_MBX(MBX_SUCCESS, pfnTransmitMailBoxExt(m_wHandle, m_pRequest));
    ASSERT_TRUE(g_aRoutineLogs[0].WaitForCount(1));
    g_aRoutineLogs[0].SetHook(nullptr);
    const MailboxRecordExt stIndication = g_aRoutineLogs[0].Ext()[0];
    EXPECT_EQ(Val(stIndication.wDataCount), 0u);
    EXPECT_EQ(stIndication.bIdentSize, 11);
    EXPECT_EQ(Val(stIndication.dwMailBoxIdent), 0x7E8u);
    EXPECT_EQ(stIndication.bTransmit, 0);
    std::lock_guard<std::mutex> lock(pSnapshot->mutex);
    EXPECT_EQ(pSnapshot->vecBuffer, Bytes(64, 0xEE)) << "an indication writes no data";
}

// Then the whole answer, in the copy and through the data pointer: the
// mailbox's flow-control filter lets the complete message through.
TEST_F(ReceiveIso15765Lib, MultiFrameAnswerFillsTheMailboxAfterItsIndication)
{
    ASSERT_MBX(MBX_SUCCESS, pfnTransmitMailBoxExt(m_wHandle, m_pRequest));
    ASSERT_TRUE(g_aRoutineLogs[0].WaitForCount(2));
    const std::vector<MailboxRecordExt> vecCalls = g_aRoutineLogs[0].Ext();
    ASSERT_EQ(vecCalls.size(), 2u);
    EXPECT_EQ(Val(vecCalls[0].wDataCount), 0u) << "the first-frame indication";
    EXPECT_EQ(vecCalls[1].bEAEnabled, 0);
    EXPECT_EQ(Val(vecCalls[1].dwMailBoxIdent), 0x7E8u);
    const Bytes vecAnswer = DataOf(vecCalls[1]);
    ASSERT_EQ(vecAnswer.size(), kVinAnswerSize);
    EXPECT_EQ(Bytes(vecAnswer.begin(), vecAnswer.begin() + 3), (Bytes{0x62, 0xF1, 0x90}));
    EXPECT_EQ(Bytes(m_vecBuffer.begin(), m_vecBuffer.begin() + kVinAnswerSize), vecAnswer);
    EXPECT_EQ(m_vecBuffer[kVinAnswerSize], 0xEE);
    EXPECT_GE(Val(vecCalls[1].dwTimeStamp), Val(vecCalls[0].dwTimeStamp));
}

// J1708: the MID and PID masks decide which messages a mailbox takes.
TEST_F(ReceiveProtocolsLib, J1708MailboxesTakeTheirMidAndPidUnderTheMasks)
{
    DataLinkDesc stLink{};
    stLink.Protocol = MBX_PROTOCOL_J1708;
    ASSERT_MBX(MBX_SUCCESS, pfnInitDataLink(m_wHandle, &stLink));
    MailBoxDesc stDesc = RxDesc(MBX_PROTOCOL_J1708, 0, 0, 0, &PlainRoutine<0>, 16);
    stDesc.MID = 0x80;
    stDesc.PID = 0xB0;
    stDesc.Mmask = 0xFF;
    stDesc.Pmask = 0xF0;
    ASSERT_NE(Load(stDesc), nullptr);
    // The line of the adapter's J1708 server.
    kvxsim::SSerialLine stLine(0, kvxsim::ESerialKind::J1708, 0);
    for (const kvxsim::SServerInfo& server : m_sim.OpenServers()) {
        if (server.ucType == kServerJ1708) {
            stLine.ucChannel = server.ucChannel;
        }
    }

    struct SCase {
        uint8_t ucMid;
        uint8_t ucPid;
        bool bTaken;
    };
    const SCase aCases[] = {
        {0x80, 0xB5, true},   // PID within its mask
        {0x81, 0xB5, false},  // other MID
        {0x80, 0xC0, false},  // PID outside the mask
        {0x80, 0xBF, true},
    };
    for (const SCase& c : aCases) {
        m_sim.InjectSerialMessage(kvxsim::CJ1708Node::Message(stLine, c.ucMid, c.ucPid, {c.ucPid}));
    }
    ASSERT_TRUE(g_aRoutineLogs[0].WaitForCount(2));
    // A last message that is taken closes the list.
    m_sim.InjectSerialMessage(kvxsim::CJ1708Node::Message(stLine, 0x80, 0xB1, {0x01}));
    ASSERT_TRUE(g_aRoutineLogs[0].WaitForCount(3));
    const std::vector<MailboxRecord> vecCalls = g_aRoutineLogs[0].Plain();
    ASSERT_EQ(vecCalls.size(), 3u);
    EXPECT_EQ(vecCalls[0].bMID, 0x80);
    EXPECT_EQ(vecCalls[0].bPID, 0xB5);
    EXPECT_EQ(DataOf(vecCalls[0]), Bytes{0xB5});
    EXPECT_EQ(vecCalls[1].bPID, 0xBF);
    EXPECT_EQ(vecCalls[2].bPID, 0xB1);
}

// K-line: a mailbox takes the messages whose header matches its pattern
// under the mask; a start-of-message indication alone goes to the link's
// first-byte routine, which gets the protocol and the time stamp.
TEST_F(ReceiveProtocolsLib, KLineHeaderPatternAndTheFirstByteRoutine)
{
    InitExt(MBX_PROTOCOL_ISO14230, 2, 0, &ExtRoutine<1>);  // 10400 baud
    // The node's answers: format byte 10xxxxxx (any length), target 0xF1,
    // source 0x10.
    ASSERT_NE(LoadExt(RxDescExt(MBX_PROTOCOL_ISO14230, 3, 0x80F110, 0xC0FFFF, &ExtRoutine<0>, 64)), nullptr);

    kvxsim::CKLineEcu::SRequest stFromTester;
    stFromTester.ucTarget = 0x10;
    stFromTester.ucSource = 0xF1;
    kvxsim::CKLineEcu::SRequest stFromOther = stFromTester;
    stFromOther.ucSource = 0xF2;  // the answer goes to 0xF2
    auto fnInject = [&](const kvxsim::CKLineEcu::SRequest& stRequest, const Bytes& vecData) {
        kvxsim::SSerialMessage message;
        message.line = kKLine;
        message.vBytes = kvxsim::CKLineEcu::Build(stRequest, vecData);
        message.eIndication = kvxsim::ESerialIndication::StartOfMessage;
        m_sim.InjectSerialMessage(message);
    };
    fnInject(stFromOther, {0x61, 0x02});
    fnInject(stFromTester, {0x61, 0x01, 0x12});
    ASSERT_TRUE(g_aRoutineLogs[0].WaitForCount(1));
    const std::vector<MailboxRecordExt> vecCalls = g_aRoutineLogs[0].Ext();
    ASSERT_EQ(vecCalls.size(), 1u);
    EXPECT_EQ(Val(vecCalls[0].dwMailBoxIdent), 0x83F110u);
    ASSERT_GE(Val(vecCalls[0].wDataCount), 3u);
    EXPECT_EQ(Bytes(vecCalls[0].uchData, vecCalls[0].uchData + 3), (Bytes{0x61, 0x01, 0x12}));

    const size_t nBefore = g_aRoutineLogs[1].Count();
    m_sim.InjectSerialMessage(kvxsim::CKLineEcu::FirstByte(kKLine));
    ASSERT_TRUE(g_aRoutineLogs[1].WaitForCount(nBefore + 1));
    const MailboxRecordExt stFirst = g_aRoutineLogs[1].Ext().back();
    EXPECT_EQ(stFirst.bProtocol, MBX_PROTOCOL_ISO14230);
    EXPECT_EQ(stFirst.bTransmit, 0);
    EXPECT_NE(Val(stFirst.dwTimeStamp), 0u);
    EXPECT_EQ(Val(stFirst.wDataCount), 0u);
    EXPECT_EQ(g_aRoutineLogs[0].Count(), 1u) << "no mailbox routine for the first byte";
}

// UpdateReceiveMailBoxExt renews an extended mailbox's filter from its
// record: a K-line mailbox moved to another header takes that header's
// messages and no longer the old one's.
TEST_F(ReceiveProtocolsLib, KLineUpdateMovesTheMailboxToAnotherHeader)
{
    InitExt(MBX_PROTOCOL_ISO14230, 2, 0);
    MailboxRecordExt* pHandle = LoadExt(RxDescExt(MBX_PROTOCOL_ISO14230, 3, 0x80F110, 0xC0FFFF, &ExtRoutine<0>, 64));
    ASSERT_NE(pHandle, nullptr);
    const size_t nRequests = NextRequestIndex();
    pHandle->bIdentSize = 3;
    pHandle->dwMailBoxIdent = 0x80F210;
    ASSERT_MBX(MBX_SUCCESS, pfnUpdateReceiveMailBoxExt(m_wHandle, pHandle, 0x02));
    EXPECT_EQ(RequestsOf(15, nRequests).size(), 1u) << "the old filter goes from the adapter";
    EXPECT_EQ(RequestsOf(13, nRequests).size(), 1u) << "the new one starts";

    kvxsim::CKLineEcu::SRequest stToF1;
    stToF1.ucTarget = 0x10;
    stToF1.ucSource = 0xF1;
    kvxsim::CKLineEcu::SRequest stToF2 = stToF1;
    stToF2.ucSource = 0xF2;
    for (const kvxsim::CKLineEcu::SRequest& stRequest : {stToF1, stToF2}) {
        kvxsim::SSerialMessage message;
        message.line = kKLine;
        message.vBytes = kvxsim::CKLineEcu::Build(stRequest, {0x7E});
        m_sim.InjectSerialMessage(message);
    }
    ASSERT_TRUE(g_aRoutineLogs[0].WaitForCount(1));
    const std::vector<MailboxRecordExt> vecCalls = g_aRoutineLogs[0].Ext();
    ASSERT_EQ(vecCalls.size(), 1u);
    EXPECT_EQ(Val(vecCalls[0].dwMailBoxIdent) & 0xC0FFFFu, 0x80F210u);

    std::unique_ptr<MailboxRecordExt> pStranger(new MailboxRecordExt());
    EXPECT_MBX(MBX_ERR_UNKNOWN_MAILBOX, pfnUpdateReceiveMailBoxExt(m_wHandle, pStranger.get(), 0x02));
    pHandle->bIdentSize = 5;
    EXPECT_MBX(MBX_ERR_ID_SIZE, pfnUpdateReceiveMailBoxExt(m_wHandle, pHandle, 0x02));
}

}  // namespace
}  // namespace mailbridgelibtest
