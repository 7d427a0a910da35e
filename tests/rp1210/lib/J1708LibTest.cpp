// A J1708 client through the loaded library against the simulator's J1708
// line and its engine controller: the send layout (priority, MID, data) and
// the read records, the MID filters of Set_Message_Filtering_For_J1708, the
// length rule that Set_J1708_Mode moves, the broadcast list, the
// message-receive switch, and RP1210_Ioctl, which no serial client reaches.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "SerialLineLibFixture.h"
#include "rp1210/RP1210Codes.h"
#include "sim/J1708Node.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kvxsim::SSerialMessage;

// RP1210_SendCommand's J1708 commands.
constexpr int16_t kPassAll = 3;
constexpr int16_t kJ1708Filters = 7;
constexpr int16_t kEcho = 16;
constexpr int16_t kJ1708Mode = 15;
constexpr int16_t kReceiveSwitch = 18;
constexpr int16_t kJ1708Broadcast = 20;
constexpr int16_t kJ1708Baud = 305;
// Broadcast sub-commands.
constexpr uint8_t kBroadcastAdd = 1;
constexpr uint8_t kBroadcastDestroy = 3;

// The engine controller's request (MID 0xAC asks PID 0xBE of everyone) and
// its answer.
const Bytes kRequest{0xAC, 0x00, 0xBE};
const Bytes kAnswer{0x80, 0xBE, 0x40, 0x1F};

Bytes Cat(Bytes vecHead, const Bytes& vecTail)
{
    vecHead.insert(vecHead.end(), vecTail.begin(), vecTail.end());
    return vecHead;
}

class J1708LibTest : public fleetbridgelibtest::SerialLineLibFixture {
protected:
    void SetUp() override
    {
        SerialLineLibFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        m_sim.AddSerialNode(std::make_shared<kvxsim::CJ1708Node>());
    }

    // The line the client's server sends on, found from a request whose
    // answer has gone by when it returns.
    kvxsim::SSerialLine LineOf(int16_t nClient)
    {
        const size_t nFrom = NextSerialIndex();
        const kvxsim::SSerialLine line = SendAndFindLine(nClient, Cat({3}, kRequest), kRequest);
        EXPECT_TRUE(m_sim.WaitForSerialMessage([](const SSerialMessage& m) { return m.ucServerId == 0; }, kWaitMs,
                                               nullptr, nFrom));
        return line;
    }
};

// The priority byte stays in the library; the controller's answer is read
// as time stamp, MID and data, and the start of its message that the line
// reports first is never read. With echo on, the echo byte tells the own
// request from the answer.
TEST_F(J1708LibTest, ARequestGoesOutAndItsAnswerIsRead)
{
    const int16_t nClient = OpenClient("J1708");
    ASSERT_EQ(Command(kPassAll, nClient, {}), RP1210_NO_ERRORS);
    struct SCase {
        const char* pszCase;
        uint8_t ucEcho;
        std::vector<Bytes> vecRecords;
    };
    const SCase aCases[] = {
        {"echo off", 0, {kAnswer}},
        {"echo on", 1, {Cat({1}, kRequest), Cat({0}, kAnswer)}},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszCase);
        ASSERT_EQ(Command(kEcho, nClient, {c.ucEcho}), RP1210_NO_ERRORS);
        SendAndFindLine(nClient, Cat({5}, kRequest), kRequest);
        EXPECT_EQ(Drain(nClient), c.vecRecords);
    }
}

TEST_F(J1708LibTest, SendBuffersThatHoldNoMessageAreRefused)
{
    const int16_t nClient = OpenClient("J1708");
    struct SCase {
        const char* pszCase;
        Bytes vecBuffer;
        int16_t nResult;
    };
    const SCase aCases[] = {
        {"priority and MID only", {3, 0x80}, ERR_MESSAGE_TOO_SHORT},
        {"priority above 15", {16, 0x80, 1}, ERR_MESSAGE_TOO_LONG},
        {"longer than 505 bytes after the priority", Cat({3}, Bytes(506, 0x80)), ERR_MESSAGE_TOO_LONG},
    };
    const size_t nFrom = NextSerialIndex();
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszCase);
        EXPECT_EQ(Send(nClient, c.vecBuffer), c.nResult);
    }
    EXPECT_EQ(Send(nClient, Cat({3}, Bytes(505, 0x80))), RP1210_NO_ERRORS) << "the longest message";
    ASSERT_TRUE(
        m_sim.WaitForSerialMessage([](const SSerialMessage& m) { return m.ucServerId != 0; }, kWaitMs, nullptr, nFrom));
    EXPECT_EQ(SentFrom(nFrom), std::vector<Bytes>{Bytes(505, 0x80)}) << "only the longest message went out";
}

// Each listed MID passes whole: a MID that holds a listed one's bits does
// not, whatever follows the MID.
TEST_F(J1708LibTest, MidFiltersPassTheListedMidsOnly)
{
    const int16_t nClient = OpenClient("J1708");
    ASSERT_EQ(Command(kJ1708Filters, nClient, {0x80, 0x8E}), RP1210_NO_ERRORS);
    const kvxsim::SSerialLine line = LineOf(nClient);
    const std::vector<Bytes> vecAnswer = Drain(nClient);
    EXPECT_EQ(vecAnswer, std::vector<Bytes>{kAnswer}) << "the controller's MID 0x80 passes";

    for (const Bytes& vecMessage :
         {Bytes{0x8E, 0x01}, Bytes{0x81, 0x02}, Bytes{0x8F, 0x03}, Bytes{0x80, 0xFF, 0xFF}, Bytes{0x0E, 0x04}}) {
        Inject(line, vecMessage);
    }
    EXPECT_EQ(Drain(nClient), (std::vector<Bytes>{{0x8E, 0x01}, {0x80, 0xFF, 0xFF}}));
}

// Set_J1708_Mode with 0 makes every message one byte longer: a three-byte
// send buffer is too short, and two-byte messages are not read; with 1 both
// come back.
TEST_F(J1708LibTest, TheModeOfSetJ1708ModeMovesTheLengthRule)
{
    const int16_t nClient = OpenClient("J1708");
    ASSERT_EQ(Command(kPassAll, nClient, {}), RP1210_NO_ERRORS);
    const kvxsim::SSerialLine line = LineOf(nClient);
    Drain(nClient);
    struct SCase {
        uint8_t ucMode;
        int16_t nThreeByteSend;
        std::vector<Bytes> vecRead;
    };
    const SCase aCases[] = {
        {0, ERR_MESSAGE_TOO_SHORT, {{0x80, 0x54, 0x64}}},
        {1, RP1210_NO_ERRORS, {{0x80, 0x54}, {0x80, 0x54, 0x64}}},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(c.ucMode));
        ASSERT_EQ(Command(kJ1708Mode, nClient, {c.ucMode}), RP1210_NO_ERRORS);
        EXPECT_EQ(Send(nClient, {3, 0x80, 0x01}), c.nThreeByteSend);
        Inject(line, {0x80, 0x54});
        Inject(line, {0x80, 0x54, 0x64});
        EXPECT_EQ(Drain(nClient), c.vecRead);
    }
}

// A broadcast message goes on the line again and again in the J1708 form,
// until the list is destroyed.
TEST_F(J1708LibTest, ABroadcastMessageRepeatsUntilTheListIsDestroyed)
{
    const int16_t nClient = OpenClient("J1708");
    const Bytes vecMessage = Cat({3}, kRequest);
    Bytes vecAdd = {kBroadcastAdd, 20, 0, static_cast<uint8_t>(vecMessage.size()), 0};
    vecAdd = Cat(vecAdd, vecMessage);
    const size_t nFrom = NextSerialIndex();
    ASSERT_EQ(Command(kJ1708Broadcast, nClient, vecAdd), RP1210_NO_ERRORS);
    ASSERT_TRUE(devicetest::WaitUntil([&]() { return SentFrom(nFrom).size() >= 3; }, kWaitMs));
    for (const Bytes& vecSent : SentFrom(nFrom)) {
        EXPECT_EQ(vecSent, kRequest);
    }
    Bytes vecDestroy = {kBroadcastDestroy};
    ASSERT_EQ(Command(kJ1708Broadcast, nClient, vecDestroy), RP1210_NO_ERRORS);
    // Once a message has gone out after the destroy, none follows.
    const size_t nAfter = NextSerialIndex();
    EXPECT_FALSE(devicetest::WaitUntil([&]() { return SentFrom(nAfter).size() > 1; }, 500));
}

// With receiving switched off nothing is queued; switched on again, the
// next message is read.
TEST_F(J1708LibTest, TheReceiveSwitchStopsAndRestartsDelivery)
{
    const int16_t nClient = OpenClient("J1708");
    ASSERT_EQ(Command(kPassAll, nClient, {}), RP1210_NO_ERRORS);
    const kvxsim::SSerialLine line = LineOf(nClient);
    Drain(nClient);
    ASSERT_EQ(Command(kReceiveSwitch, nClient, {0}), RP1210_NO_ERRORS);
    Inject(line, {0x80, 0x01});
    EXPECT_TRUE(Drain(nClient, 1000).empty());
    ASSERT_EQ(Command(kReceiveSwitch, nClient, {1}), RP1210_NO_ERRORS);
    Inject(line, {0x80, 0x02});
    EXPECT_EQ(Drain(nClient), std::vector<Bytes>{Bytes({0x80, 0x02})});
}

// The channel runs at 9600 bit/s only: Set_J1708_Baud to 9600 is taken,
// any other rate of the command's list is refused and changes nothing.
TEST_F(J1708LibTest, SetJ1708BaudTakesNineThousandSixHundredOnly)
{
    const int16_t nClient = OpenClient("J1708");
    ASSERT_EQ(Command(kPassAll, nClient, {}), RP1210_NO_ERRORS);
    EXPECT_EQ(Command(kJ1708Baud, nClient, {0, 0}), RP1210_NO_ERRORS);
    for (const uint8_t ucCode : {uint8_t{1}, uint8_t{2}, uint8_t{3}}) {
        SCOPED_TRACE(testing::Message() << "rate code " << static_cast<int>(ucCode));
        EXPECT_EQ(Command(kJ1708Baud, nClient, {0, ucCode}), ERR_INVALID_COMMAND);
    }
    SendAndFindLine(nClient, Cat({3}, kRequest), kRequest);
    EXPECT_EQ(Drain(nClient), std::vector<Bytes>{kAnswer}) << "the line still runs";
}

// Of what RP1210_Ioctl hands to a channel (the parameters and the bus
// statistics), the serial clients serve nothing.
TEST_F(J1708LibTest, SerialClientsRefuseEveryIoctl)
{
    uint32_t aulEntry[2] = {1, 0};  // DATA_RATE
    uint8_t aucList[12] = {};
    const uint32_t ulCount = 1;
    uint32_t* pEntry = aulEntry;
    std::memcpy(aucList, &ulCount, sizeof(ulCount));
    std::memcpy(aucList + 4, &pEntry, sizeof(pEntry));
    for (const char* pszProtocol : {"J1708", "J1850VPW", "J1850PWM", "J1850"}) {
        const int16_t nClient = OpenClient(pszProtocol);
        for (const int32_t nIoctl : {1, 2, 0x10000, 0x10001}) {
            SCOPED_TRACE(testing::Message() << pszProtocol << " ioctl " << nIoctl);
            EXPECT_EQ(Ioctl(nClient, nIoctl, aucList, nullptr), ERR_COMMAND_NOT_SUPPORTED);
        }
        EXPECT_EQ(aulEntry[1], 0u) << "nothing was read into the list";
        EXPECT_EQ(ClientDisconnect(nClient), RP1210_NO_ERRORS);
    }
}

}  // namespace
