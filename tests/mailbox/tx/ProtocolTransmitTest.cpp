// Transmit mailboxes on the J1939, ISO 15765 and J1708 data links: what
// reaches the bus or line from a mailbox's fields.
#include <gtest/gtest.h>

#include <algorithm>

#include "TxLinkFixture.h"
#include "sim/J1708Node.h"

namespace mailboxtxtest {
namespace {

using kvxsim::SSerialMessage;

constexpr uint8_t kJ1939 = MBX_PROTOCOL_CAN1;
constexpr uint8_t kIso = MBX_PROTOCOL_ISO15765_1;

uint32_t PduFormat(uint32_t ulId)
{
    return (ulId >> 16) & 0xFF;
}

// PGN, priority, source and destination come from the 29-bit identifier:
// the frame on the bus carries that very identifier, for a destination-
// specific PGN and a broadcast one.
TEST_F(CTxLinkTest, J1939MailboxesSendTheirIdentifier)
{
    ASSERT_TRUE(Connect(kJ1939, "J1939:Channel=1,Baud=500", "J1939"));
    for (const uint32_t ulId : {0x18EF0033u, 0x0CFEF133u}) {
        SCOPED_TRACE(ulId);
        const size_t nStart = NextCanIndex();
        MailBoxDesc stDesc = CanDesc(kJ1939, 29, ulId, {1, 2, 3, 4, 5, 6, 7, 8}, 1);
        ASSERT_EQ(LoadMailBox(kHandle, &stDesc), MBX_SUCCESS);
        ASSERT_TRUE(WaitForSent(ulId, nStart, 1));
        EXPECT_EQ(SentFrames(ulId, nStart)[0].vData, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
        EXPECT_EQ(UnloadMailBox(kHandle, stDesc.hMailBox), MBX_SUCCESS);
    }
}

// A 20-byte mailbox that asks for transport claims its CTSSrc address with
// the wrapper's NAME first; the simulated node then receives the whole
// message by a broadcast session (destination 255) or a connection to it.
struct STransportCase {
    const char* pszName;
    uint32_t ulId;
    uint32_t ulPgn;
    uint8_t ucDest;
};

class J1939TransportTest : public CTxLinkTest, public ::testing::WithParamInterface<STransportCase> {};

TEST_P(J1939TransportTest, MailboxClaimsItsSourceAddressAndReachesTheNode)
{
    constexpr uint8_t kSource = 0x33;
    const STransportCase& c = GetParam();
    m_sim.SetUdsNode();
    ASSERT_TRUE(Connect(kJ1939, "J1939:Channel=1,Baud=500", "J1939"));
    Bytes vecData(20);
    for (size_t i = 0; i < vecData.size(); ++i) {
        vecData[i] = static_cast<uint8_t>(c.ucDest + i);
    }
    const size_t nStart = NextCanIndex();
    MailBoxDesc stDesc = CanDesc(kJ1939, 29, c.ulId | kSource, vecData, 1);
    stDesc.ExtPtr = 1;
    stDesc.TransType = 0x02;
    stDesc.CTSSrc = kSource;
    ASSERT_EQ(LoadMailBox(kHandle, &stDesc), MBX_SUCCESS);

    SCanFrame claim;
    ASSERT_TRUE(m_sim.WaitForCanFrame(
        [](const SCanFrame& f) { return f.ucServerId != 0 && PduFormat(f.ulId) == 0xEE && (f.ulId & 0xFF) == kSource; },
        kWaitMs, &claim, nStart))
        << "the address claim";
    EXPECT_EQ(claim.vData, (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
    EXPECT_TRUE(devicetest::WaitUntil(
        [&]() {
            for (const kvxsim::SJ1939Message& message : m_sim.J1939NodeMessages()) {
                if (message.ulPgn == c.ulPgn && message.ucSource == kSource && message.ucDest == c.ucDest &&
                    message.vData == vecData) {
                    return true;
                }
            }
            return false;
        },
        kWaitMs))
        << "the node received the whole message";
}

INSTANTIATE_TEST_SUITE_P(Sessions, J1939TransportTest,
                         ::testing::Values(STransportCase{"Broadcast", 0x18FEF100u, 0xFEF1, 0xFF},
                                           STransportCase{"ConnectionToTheNode", 0x18EF0000u, 0xEF00, 0x00}),
                         [](const ::testing::TestParamInfo<STransportCase>& stInfo) {
                             return std::string(stInfo.param.pszName);
                         });

class IsoTransmitTest : public CTxLinkTest {
protected:
    void SetUp() override
    {
        CTxLinkTest::SetUp();
        if (!HasFatalFailure()) {
            m_sim.SetUdsNode();
            ASSERT_TRUE(Connect(kIso, "ISO15765:Channel=1,Baud=500000", "ISO15765"));
        }
    }
    // The frame a single-frame extended mailbox sent.
    SCanFrame SendOnce(uint8_t ucIdSize, uint32_t ulId, const Bytes& vecData, uint8_t ucPadInhibit, uint8_t ucEAEnabled)
    {
        const size_t nStart = NextCanIndex();
        MailBoxDescExt stDesc = ExtDesc(kIso, ucIdSize, ulId, vecData, 0);
        stDesc.DataPadInh = ucPadInhibit;
        stDesc.bEAEnabled = ucEAEnabled;
        EXPECT_EQ(LoadMailBoxExt(kHandle, &stDesc), MBX_SUCCESS);
        EXPECT_EQ(TransmitMailBoxExt(kHandle, stDesc.hMailBox), MBX_SUCCESS);
        EXPECT_TRUE(WaitForSent(ulId, nStart, 1));
        EXPECT_EQ(UnloadMailBoxExt(kHandle, stDesc.hMailBox), MBX_SUCCESS);
        const std::vector<SCanFrame> vecFrames = SentFrames(ulId, nStart);
        return vecFrames.empty() ? SCanFrame() : vecFrames[0];
    }
};

// The first bytes of a frame (what padding may follow them is the
// adapter's).
Bytes Head(const SCanFrame& frame, size_t nCount)
{
    return Bytes(frame.vData.begin(), frame.vData.begin() + static_cast<long>(std::min(nCount, frame.vData.size())));
}

// A 2-byte request is one single frame; with extended addressing the first
// data byte is the address in front of the frame.
TEST_F(IsoTransmitTest, SingleFramesWithAndWithoutExtendedAddressing)
{
    EXPECT_EQ(Head(SendOnce(11, 0x7E0, {0x3E, 0x00}, 1, 0), 3), (Bytes{0x02, 0x3E, 0x00}));
    const SCanFrame extended = SendOnce(29, 0x18DA10F1, {0x10, 0x3E, 0x00}, 1, 1);
    EXPECT_TRUE(extended.b29Bit);
    EXPECT_EQ(Head(extended, 4), (Bytes{0x10, 0x02, 0x3E, 0x00}));
}

// J1708: MID, PID and data go on the line; the no-PID flag of the link
// leaves the PID out.
TEST_F(CTxLinkTest, J1708WithAndWithoutThePid)
{
    m_sim.AddSerialNode(std::make_shared<kvxsim::CJ1708Node>());
    for (const uint8_t ucNoPid : {uint8_t{0}, uint8_t{0x04}}) {
        SCOPED_TRACE(static_cast<int>(ucNoPid));
        ASSERT_TRUE(Connect(MBX_PROTOCOL_J1708, "J1708", "J1708", ucNoPid));
        const std::vector<SSerialMessage> vecBefore = m_sim.SerialTraffic();
        const size_t nFrom = vecBefore.empty() ? 0 : vecBefore.back().nIndex + 1;
        MailBoxDesc stDesc = CanDesc(MBX_PROTOCOL_J1708, 0, 0, {0x11, 0x22}, 1);
        stDesc.Priority = 8;
        stDesc.MID = 0x8C;
        stDesc.PID = 0xF3;
        ASSERT_EQ(LoadMailBox(kHandle, &stDesc), MBX_SUCCESS);
        SSerialMessage message;
        ASSERT_TRUE(m_sim.WaitForSerialMessage([](const SSerialMessage& m) { return m.ucServerId != 0; }, kWaitMs,
                                               &message, nFrom));
        const Bytes vecExpected = ucNoPid != 0 ? Bytes{0x8C, 0x11, 0x22} : Bytes{0x8C, 0xF3, 0x11, 0x22};
        ASSERT_GE(message.vBytes.size(), vecExpected.size());
        EXPECT_EQ(Bytes(message.vBytes.begin(), message.vBytes.begin() + static_cast<long>(vecExpected.size())),
                  vecExpected);
        EXPECT_EQ(UnloadMailBox(kHandle, stDesc.hMailBox), MBX_SUCCESS);
        EXPECT_EQ(RP1210_ClientDisconnect(ClientOf(MBX_PROTOCOL_J1708)), 0);
    }
}

}  // namespace
}  // namespace mailboxtxtest
