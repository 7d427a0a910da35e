// ISO 15765 requests from a transmit mailbox to the simulated UDS server
// through the loaded library: the frames on the bus padded or not as the
// descriptor's DataPadInh asks, and each answer in the receive mailbox whose
// flow-control identifier is the request's.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "ReceiveMailboxLibFixture.h"

namespace mailbridgelibtest {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint8_t kIso = MBX_PROTOCOL_ISO15765_1;

// 2E 01 02 and n bytes: a write of identifier 0x0102, answered 6E 01 02.
Bytes WriteRequest(size_t nSize)
{
    Bytes vecRequest = {0x2E, 0x01, 0x02};
    for (uint8_t i = 0; vecRequest.size() < nSize; ++i) {
        vecRequest.push_back(static_cast<uint8_t>(0x30 + i));
    }
    return vecRequest;
}

class Iso15765Lib : public ReceiveMailboxLibFixture {
protected:
    void SetUp() override
    {
        ReceiveMailboxLibFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        if (pfnInitDataLinkExt == nullptr || pfnLoadMailBoxExt == nullptr || pfnTransmitMailBoxExt == nullptr) {
            GTEST_SKIP() << "the extended exports are not there yet";
        }
        m_sim.SetUdsNode();
        DataLinkDescExt stLink{};
        stLink.Protocol = kIso;
        stLink.Param0 = 0x00;
        stLink.Param1 = 0x1C;
        ASSERT_MBX(MBX_SUCCESS, pfnInitDataLinkExt(m_wHandle, &stLink));
        MailBoxDescExt stRx =
            RxDescriptor<MailBoxDescExt>(kIso, 11, 0x7E8, 0xFFFFFFFF, &ExtRoutine<0>, 64, m_vecBuffer.data());
        stRx.FCId = 0x7E0;
        ASSERT_MBX(MBX_SUCCESS, pfnLoadMailBoxExt(m_wHandle, &stRx));
    }

    // Sends the request once from a mailbox with the padding switch. The
    // mailbox's data pointer names a copy that lives as long as the test (the
    // library reads it again when the echo is confirmed).
    void Send(const Bytes& vecRequestIn, uint8_t ucPadInhibit)
    {
        m_vecSent.push_back(std::make_unique<Bytes>(vecRequestIn));
        Bytes& vecRequest = *m_vecSent.back();
        MailBoxDescExt stTx{};
        stTx.Protocol = kIso;
        stTx.RemoteData = 1;
        stTx.BitIdSz = 11;
        stTx.MboxId = 0x7E0;
        stTx.DataPadInh = ucPadInhibit;
        stTx.DataCnt = static_cast<uint16_t>(vecRequest.size());
        stTx.vpData = vecRequest.data();
        ASSERT_MBX(MBX_SUCCESS, pfnLoadMailBoxExt(m_wHandle, &stTx));
        MailboxRecordExt* const hMailBox = stTx.hMailBox;  // by value: the field is packed
        ASSERT_NE(hMailBox, nullptr);
        ASSERT_MBX(MBX_SUCCESS, pfnTransmitMailBoxExt(m_wHandle, hMailBox));
    }

    Bytes m_vecBuffer = Bytes(64, 0xEE);
    std::vector<std::unique_ptr<Bytes>> m_vecSent;
};

// DataPadInh 0 fills every frame to 8 bytes, 1 leaves each as long as its
// content (single frame, or first and consecutive frames); either way the
// server's answer reaches the mailbox.
TEST_F(Iso15765Lib, FramesPaddedAsAskedAndTheAnswerReachesTheMailbox)
{
    struct SCase {
        const char* pszName;
        Bytes vecRequest;
        uint8_t ucPadInhibit;
        std::vector<size_t> vecFrameSizes;
        Bytes vecAnswer;
    };
    const SCase aCases[] = {
        {"session 2 bytes, padded", {0x10, 0x03}, 0, {8}, {0x50, 0x03, 0x00, 0x32, 0x01, 0xF4}},
        {"session 2 bytes, unpadded", {0x10, 0x03}, 1, {3}, {0x50, 0x03, 0x00, 0x32, 0x01, 0xF4}},
        {"write 20 bytes, unpadded", WriteRequest(20), 1, {8, 8, 8}, {0x6E, 0x01, 0x02}},
        {"write 18 bytes, padded", WriteRequest(18), 0, {8, 8, 8}, {0x6E, 0x01, 0x02}},
        {"write 18 bytes, unpadded", WriteRequest(18), 1, {8, 8, 6}, {0x6E, 0x01, 0x02}},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        g_aRoutineLogs[0].Reset();
        Bytes vecRequest = c.vecRequest;
        const size_t nStart = NextCanIndex();
        Send(vecRequest, c.ucPadInhibit);
        ASSERT_TRUE(g_aRoutineLogs[0].WaitForCount(1));
        const std::vector<kvxsim::SCanFrame> vecFrames = SentFrames(0x7E0, nStart);
        std::vector<size_t> vecSizes;
        for (const kvxsim::SCanFrame& frame : vecFrames) {
            vecSizes.push_back(frame.vData.size());
        }
        EXPECT_EQ(vecSizes, c.vecFrameSizes);
        const MailboxRecordExt stAnswer = g_aRoutineLogs[0].Ext()[0];
        EXPECT_EQ(Val(stAnswer.dwMailBoxIdent), 0x7E8u);
        EXPECT_EQ(Bytes(stAnswer.uchData, stAnswer.uchData + stAnswer.wDataCount), c.vecAnswer);
    }
}

}  // namespace
}  // namespace mailbridgelibtest
