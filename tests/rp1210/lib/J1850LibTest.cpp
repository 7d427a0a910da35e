// J1850 VPW and PWM clients through the loaded library against the
// simulator's J1850 lines and their engine controllers: frames both ways
// with the length bytes of the read records, the prefix of a "J1850"
// client in both directions, the 6-byte filter records of
// Set_Message_Filtering_For_J1850, the broadcast list, the VPW break that
// queues nothing, the PWM frame limit, and the message-receive switch.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "SerialLineLibFixture.h"
#include "rp1210/RP1210Codes.h"
#include "sim/J1850PwmNode.h"
#include "sim/J1850VpwNode.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kvxsim::SSerialMessage;

// RP1210_SendCommand's J1850 commands.
constexpr int16_t kPassAll = 3;
constexpr int16_t kJ1850Filters = 8;
constexpr int16_t kEcho = 16;
constexpr int16_t kReceiveSwitch = 18;
constexpr int16_t kJ1850Broadcast = 23;
constexpr uint8_t kBroadcastAdd = 1;
constexpr uint8_t kBroadcastDestroy = 3;

// An OBD request to the functional target and the VPW controller's answer;
// a physical request to the PWM controller and its answer (to the
// adapter's own node address 0xF0).
const Bytes kVpwRequest{0x68, 0x6A, 0xF1, 0x01, 0x00};
const Bytes kVpwAnswer{0x48, 0x6B, 0x10, 0x41, 0x00, 0xBE, 0x1F, 0xB8, 0x10};
const Bytes kPwmRequest{0xC4, 0x10, 0xF0, 0x01, 0x0C};
const Bytes kPwmAnswer{0xC4, 0xF0, 0x10, 0x41, 0x0C, 0x1A, 0xF8};

Bytes Cat(Bytes vecHead, const Bytes& vecTail)
{
    vecHead.insert(vecHead.end(), vecTail.begin(), vecTail.end());
    return vecHead;
}

// The read record's length part of a frame without prefix mode: its length
// less the header, most significant byte first.
Bytes Plain(const Bytes& vecFrame)
{
    const size_t nData = vecFrame.size() - 3;
    return Cat({static_cast<uint8_t>(nData >> 8), static_cast<uint8_t>(nData)}, vecFrame);
}
// The same in prefix mode: 3, the length less the header least significant
// byte first, 0.
Bytes Prefixed(const Bytes& vecFrame)
{
    const size_t nData = vecFrame.size() - 3;
    return Cat({3, static_cast<uint8_t>(nData), static_cast<uint8_t>(nData >> 8), 0}, vecFrame);
}

class J1850LibTest : public fleetbridgelibtest::SerialLineLibFixture {
protected:
    void SetUp() override
    {
        SerialLineLibFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        m_sim.AddSerialNode(m_pVpwNode);
        m_sim.AddSerialNode(std::make_shared<kvxsim::CJ1850PwmNode>());
    }

    // A client that lets every frame in.
    int16_t OpenPassAllClient(const std::string& strProtocol)
    {
        const int16_t nClient = OpenClient(strProtocol);
        EXPECT_EQ(Command(kPassAll, nClient, {}), RP1210_NO_ERRORS);
        return nClient;
    }

    std::shared_ptr<kvxsim::CJ1850VpwNode> m_pVpwNode = std::make_shared<kvxsim::CJ1850VpwNode>();
};

// The frame goes on the line as it is given (after the prefix of a "J1850"
// client); the controller's answer is read with the length bytes of the
// client's form, behind the echo byte while echo is on.
TEST_F(J1850LibTest, FramesGoOutAndAnswersAreReadWithTheirLengthBytes)
{
    struct SCase {
        const char* pszProtocol;
        Bytes vecBuffer;
        Bytes vecFrame;
        uint8_t ucEcho;
        std::vector<Bytes> vecRecords;
    };
    const SCase aCases[] = {
        {"J1850VPW", kVpwRequest, kVpwRequest, 0, {Plain(kVpwAnswer)}},
        {"J1850_VPW", kVpwRequest, kVpwRequest, 1, {Cat({1}, Plain(kVpwRequest)), Cat({0}, Plain(kVpwAnswer))}},
        {"J1850PWM", kPwmRequest, kPwmRequest, 0, {Plain(kPwmAnswer)}},
        {"J1850", Cat({3, 2, 0}, kVpwRequest), kVpwRequest, 0, {Prefixed(kVpwAnswer)}},
        {"J1850",
         Cat({0, 5, 0}, kVpwRequest),
         kVpwRequest,
         1,
         {Cat({1}, Prefixed(kVpwRequest)), Cat({0}, Prefixed(kVpwAnswer))}},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(testing::Message() << c.pszProtocol << " echo " << static_cast<int>(c.ucEcho));
        const int16_t nClient = OpenPassAllClient(c.pszProtocol);
        ASSERT_EQ(Command(kEcho, nClient, {c.ucEcho}), RP1210_NO_ERRORS);
        SendAndFindLine(nClient, c.vecBuffer, c.vecFrame);
        EXPECT_EQ(Drain(nClient), c.vecRecords);
        EXPECT_EQ(ClientDisconnect(nClient), RP1210_NO_ERRORS);
    }
}

// A prefix whose counts do not add up to the frame is refused, as are
// frames that the link does not carry; nothing of them reaches the line.
TEST_F(J1850LibTest, SendBuffersThatDoNotFitTheLinkAreRefused)
{
    struct SCase {
        const char* pszProtocol;
        Bytes vecBuffer;
        int16_t nResult;
    };
    const SCase aCases[] = {
        {"J1850", Cat({3, 3, 0}, kVpwRequest), ERR_MESSAGE_TOO_SHORT},
        {"J1850", Cat({2, 2, 0}, kVpwRequest), ERR_MESSAGE_TOO_LONG},
        {"J1850", {0, 2, 0, 0x68, 0x6A}, ERR_MESSAGE_TOO_SHORT},
        {"J1850VPW", {0x68, 0x6A}, ERR_MESSAGE_TOO_SHORT},
        {"J1850VPW", Bytes(4097, 0x68), ERR_MESSAGE_TOO_LONG},
        {"J1850PWM", Cat(kPwmRequest, Bytes(6, 0)), ERR_MESSAGE_TOO_LONG},
    };
    const size_t nFrom = NextSerialIndex();
    for (const SCase& c : aCases) {
        SCOPED_TRACE(testing::Message() << c.pszProtocol << " " << c.vecBuffer.size() << " bytes");
        const int16_t nClient = OpenClient(c.pszProtocol);
        EXPECT_EQ(Send(nClient, c.vecBuffer), c.nResult);
        EXPECT_EQ(ClientDisconnect(nClient), RP1210_NO_ERRORS);
    }
    EXPECT_TRUE(SentFrom(nFrom).empty());
}

// An 11-byte PWM frame from the bus is not read; a 10-byte one is.
TEST_F(J1850LibTest, PwmFramesLongerThanTenBytesAreNotRead)
{
    const int16_t nClient = OpenPassAllClient("J1850PWM");
    const kvxsim::SSerialLine line = SendAndFindLine(nClient, kPwmRequest, kPwmRequest);
    ASSERT_EQ(Drain(nClient), std::vector<Bytes>{Plain(kPwmAnswer)});
    const Bytes vecTen = Cat({0xC4, 0xF0, 0x10}, Bytes(7, 0x55));
    Inject(line, Cat(vecTen, {0x55}));
    Inject(line, vecTen);
    EXPECT_EQ(Drain(nClient), std::vector<Bytes>{Plain(vecTen)});
}

// Each 6-byte record of Set_Message_Filtering_For_J1850 passes the frames
// whose header matches its pattern under its mask.
TEST_F(J1850LibTest, FilterRecordsPassMatchingHeadersOnly)
{
    const int16_t nClient = OpenClient("J1850VPW");
    // Answers to the OBD answer target, and anything from 0x20.
    ASSERT_EQ(Command(kJ1850Filters, nClient, {0x00, 0xFF, 0x00, 0x00, 0x6B, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x20}),
              RP1210_NO_ERRORS);
    const kvxsim::SSerialLine line = SendAndFindLine(nClient, kVpwRequest, kVpwRequest);
    EXPECT_EQ(Drain(nClient), std::vector<Bytes>{Plain(kVpwAnswer)});
    for (const Bytes& vecFrame :
         {Bytes{0x48, 0x6C, 0x10, 0x01}, Bytes{0x68, 0x6C, 0x20, 0x02}, Bytes{0x68, 0x6C, 0x21, 0x03}}) {
        Inject(line, vecFrame);
    }
    EXPECT_EQ(Drain(nClient), std::vector<Bytes>{Plain({0x68, 0x6C, 0x20, 0x02})});
    EXPECT_EQ(Command(kJ1850Filters, nClient, {0, 0, 0, 0, 0}), ERR_INVALID_COMMAND) << "no whole record";
}

// A broadcast frame goes on the line again and again until the list is
// destroyed; the broadcast list takes the frame without a prefix.
TEST_F(J1850LibTest, ABroadcastFrameRepeatsUntilTheListIsDestroyed)
{
    for (const char* pszProtocol : {"J1850VPW", "J1850"}) {
        SCOPED_TRACE(pszProtocol);
        const int16_t nClient = OpenClient(pszProtocol);
        const Bytes vecAdd = Cat({kBroadcastAdd, 20, 0, static_cast<uint8_t>(kVpwRequest.size()), 0}, kVpwRequest);
        const size_t nFrom = NextSerialIndex();
        ASSERT_EQ(Command(kJ1850Broadcast, nClient, vecAdd), RP1210_NO_ERRORS);
        ASSERT_TRUE(devicetest::WaitUntil([&]() { return SentFrom(nFrom).size() >= 3; }, kWaitMs));
        for (const Bytes& vecSent : SentFrom(nFrom)) {
            EXPECT_EQ(vecSent, kVpwRequest);
        }
        ASSERT_EQ(Command(kJ1850Broadcast, nClient, {kBroadcastDestroy}), RP1210_NO_ERRORS);
        const size_t nAfter = NextSerialIndex();
        EXPECT_FALSE(devicetest::WaitUntil([&]() { return SentFrom(nAfter).size() > 1; }, 500));
        EXPECT_EQ(ClientDisconnect(nClient), RP1210_NO_ERRORS);
    }
}

// A break on the VPW bus before the controller's answer: the answer is the
// only record.
TEST_F(J1850LibTest, AVpwBreakQueuesNothing)
{
    const int16_t nClient = OpenPassAllClient("J1850VPW");
    m_pVpwNode->BreakBeforeNextAnswer();
    const size_t nFrom = NextSerialIndex();
    SendAndFindLine(nClient, kVpwRequest, kVpwRequest);
    ASSERT_TRUE(m_sim.WaitForSerialMessage(
        [](const SSerialMessage& m) { return m.eIndication == kvxsim::ESerialIndication::Break; }, kWaitMs, nullptr,
        nFrom));
    EXPECT_EQ(Drain(nClient), std::vector<Bytes>{Plain(kVpwAnswer)});
}

TEST_F(J1850LibTest, TheReceiveSwitchStopsAndRestartsDelivery)
{
    const int16_t nClient = OpenPassAllClient("J1850VPW");
    const kvxsim::SSerialLine line = SendAndFindLine(nClient, kVpwRequest, kVpwRequest);
    Drain(nClient);
    ASSERT_EQ(Command(kReceiveSwitch, nClient, {0}), RP1210_NO_ERRORS);
    Inject(line, {0x48, 0x6B, 0x10, 0x01});
    EXPECT_TRUE(Drain(nClient, 1000).empty());
    ASSERT_EQ(Command(kReceiveSwitch, nClient, {1}), RP1210_NO_ERRORS);
    Inject(line, {0x48, 0x6B, 0x10, 0x02});
    EXPECT_EQ(Drain(nClient), std::vector<Bytes>{Plain({0x48, 0x6B, 0x10, 0x02})});
}

}  // namespace
