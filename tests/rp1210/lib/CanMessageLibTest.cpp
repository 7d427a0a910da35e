// RP1210_SendMessage and RP1210_ReadMessage of a CAN client through the
// loaded library against the simulator: what goes on the bus, the read
// records with their time stamps and echo byte, and the reads that end
// without a message (short buffer, empty queue, time-out, disconnect,
// overflow), and the messages and sizes that are refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "FleetbridgeLibFixture.h"
#include "platform/Time.h"
#include "rp1210/RP1210Codes.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kvxsim::SCanFrame;

using namespace fleetbridgelibtest::command;

constexpr const char* kCan500 = "CAN:Channel=1,Baud=500";
constexpr size_t kTimeStampSize = 4;

class CanMessageLibTest : public fleetbridgelibtest::FleetbridgeLibFixture {
protected:
    void SetUp() override
    {
        FleetbridgeLibFixture::SetUp();
        if (!HasFatalFailure() && (SendMessage == nullptr || ReadMessage == nullptr)) {
            GTEST_SKIP() << "the message exports are not there yet";
        }
    }

    // A connected CAN client that lets every frame in; lRcvBufferSize is the
    // receive queue's capacity in messages, 0 the default.
    int16_t OpenClient(int32_t lRcvBufferSize = 0)
    {
        std::string strProtocol = kCan500;
        const int16_t nClient = ClientConnect(nullptr, 1, &strProtocol[0], 0, lRcvBufferSize, 0);
        EXPECT_TRUE(nClient >= 0 && nClient < 128) << "connect answered " << nClient;
        EXPECT_EQ(Command(kPassAll, nClient, {}), RP1210_NO_ERRORS);
        return nClient;
    }
    int16_t Command(int16_t nCommand, int16_t nClient, Bytes vecBytes)
    {
        return SendCommand(nCommand, nClient, reinterpret_cast<char*>(vecBytes.data()),
                           static_cast<int16_t>(vecBytes.size()));
    }
    int16_t Send(int16_t nClient, Bytes vecMessage)
    {
        return SendMessage(nClient, reinterpret_cast<char*>(vecMessage.data()), static_cast<int16_t>(vecMessage.size()),
                           0, 0);
    }
    // One non-blocking read into a buffer of nSize bytes; the record in
    // *pvecRecord, cut to the result when that is a length.
    int16_t Read(int16_t nClient, Bytes* pvecRecord, int16_t nSize = 64, int16_t nBlock = 0)
    {
        Bytes vecBuffer(static_cast<size_t>(nSize), 0);
        const int16_t nRead = ReadMessage(nClient, reinterpret_cast<char*>(vecBuffer.data()), nSize, nBlock);
        vecBuffer.resize(nRead > 0 ? static_cast<size_t>(nRead) : 0);
        *pvecRecord = vecBuffer;
        return nRead;
    }
    // Waits for the next record (any non-zero result ends the wait).
    int16_t ReadNext(int16_t nClient, Bytes* pvecRecord, int16_t nSize = 64)
    {
        int16_t nRead = 0;
        devicetest::WaitUntil(
            [&]() {
                nRead = Read(nClient, pvecRecord, nSize);
                return nRead != 0;
            },
            10000);
        return nRead;
    }
    void Inject(uint32_t ulId, bool b29Bit, const Bytes& vecData)
    {
        SCanFrame frame;
        frame.ulId = ulId;
        frame.b29Bit = b29Bit;
        frame.vData = vecData;
        ASSERT_TRUE(m_sim.InjectCanFrame(frame));
    }
    size_t NextTrafficIndex() const
    {
        const std::vector<SCanFrame> vecTraffic = m_sim.CanTraffic();
        return vecTraffic.empty() ? 0 : vecTraffic.back().nIndex + 1;
    }
};

Bytes WithoutTimeStamp(const Bytes& vecRecord)
{
    return vecRecord.size() < kTimeStampSize ? Bytes() : Bytes(vecRecord.begin() + kTimeStampSize, vecRecord.end());
}

uint32_t TimeStampOf(const Bytes& vecRecord)
{
    uint32_t ulStamp = 0;
    for (size_t i = 0; i < kTimeStampSize && i < vecRecord.size(); ++i) {
        ulStamp = (ulStamp << 8) | vecRecord[i];
    }
    return ulStamp;
}

TEST_F(CanMessageLibTest, MessagesReachTheBusAsFramesOfTheirWidth)
{
    struct SCase {
        const char* pszCase;
        Bytes vecMessage;
        uint32_t ulId;
        bool b29Bit;
        Bytes vecData;
    };
    const SCase aCases[] = {
        {"11-bit", {0x00, 0x07, 0xE0, 0x01, 0x02}, 0x7E0, false, {0x01, 0x02}},
        {"29-bit", {0x01, 0x00, 0x00, 0x01, 0x23, 0x05}, 0x123, true, {0x05}},
        {"29-bit without data", {0x01, 0x18, 0xDA, 0xF1, 0x10}, 0x18DAF110, true, {}},
    };
    const int16_t nClient = OpenClient();
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszCase);
        const size_t nStart = NextTrafficIndex();
        ASSERT_EQ(Send(nClient, c.vecMessage), RP1210_NO_ERRORS);
        SCanFrame frame;
        ASSERT_TRUE(m_sim.WaitForCanFrame([](const SCanFrame& f) { return f.ucServerId != 0; }, 10000, &frame, nStart))
            << "the frame went on the bus";
        EXPECT_EQ(frame.ulId, c.ulId);
        EXPECT_EQ(frame.b29Bit, c.b29Bit);
        EXPECT_EQ(frame.vData, c.vecData);
    }
}

// A node's frames come back in order as time stamp (most significant byte
// first: the adapter's stamp of the frame), type, identifier and data.
TEST_F(CanMessageLibTest, NodeFramesAreReadWithBigEndianTimeStamps)
{
    const int16_t nClient = OpenClient();
    const size_t nStart = NextTrafficIndex();
    Inject(0x7E8, false, {0x02, 0x41, 0x00});
    Inject(0x18DAF110, true, {0x7E});
    Bytes vecFirst;
    Bytes vecSecond;
    ASSERT_EQ(ReadNext(nClient, &vecFirst), 4 + 1 + 2 + 3);
    ASSERT_EQ(ReadNext(nClient, &vecSecond), 4 + 1 + 4 + 1);
    EXPECT_EQ(WithoutTimeStamp(vecFirst), (Bytes{0, 0x07, 0xE8, 0x02, 0x41, 0x00}));
    EXPECT_EQ(WithoutTimeStamp(vecSecond), (Bytes{1, 0x18, 0xDA, 0xF1, 0x10, 0x7E}));

    std::vector<SCanFrame> vecInjected;
    for (const SCanFrame& frame : m_sim.CanTraffic()) {
        if (frame.nIndex >= nStart && frame.ucServerId == 0) {
            vecInjected.push_back(frame);
        }
    }
    ASSERT_EQ(vecInjected.size(), 2u);
    EXPECT_EQ(TimeStampOf(vecFirst), vecInjected[0].ulTimeStamp);
    EXPECT_EQ(TimeStampOf(vecSecond), vecInjected[1].ulTimeStamp);
    EXPECT_NE(TimeStampOf(vecFirst), 0u);
}

// Echo off: own messages stay out of the queue and records have no echo
// byte. Echo on: the echo of an own message comes back with echo byte 1, a
// node's frame with 0.
TEST_F(CanMessageLibTest, EchoByCommandAddsTheEchoByte)
{
    const int16_t nClient = OpenClient();
    Bytes vecRecord;
    ASSERT_EQ(Send(nClient, {0x00, 0x07, 0xDF, 0x3E}), RP1210_NO_ERRORS);
    Inject(0x7E8, false, {0xAA});
    ASSERT_GT(ReadNext(nClient, &vecRecord), 0);
    EXPECT_EQ(WithoutTimeStamp(vecRecord), (Bytes{0, 0x07, 0xE8, 0xAA})) << "echo off: no echo, no echo byte";

    ASSERT_EQ(Command(kEcho, nClient, {1}), RP1210_NO_ERRORS);
    ASSERT_EQ(Send(nClient, {0x00, 0x07, 0xDF, 0x3F}), RP1210_NO_ERRORS);
    ASSERT_GT(ReadNext(nClient, &vecRecord), 0);
    // The adapter's echo of the message sent with echo off may come in after
    // echo went on (its event and the command cross): it is then an echo too.
    if (WithoutTimeStamp(vecRecord) == Bytes{1, 0, 0x07, 0xDF, 0x3E}) {
        ASSERT_GT(ReadNext(nClient, &vecRecord), 0);
    }
    EXPECT_EQ(WithoutTimeStamp(vecRecord), (Bytes{1, 0, 0x07, 0xDF, 0x3F})) << "the echo";
    Inject(0x7E8, false, {0xBB});
    ASSERT_GT(ReadNext(nClient, &vecRecord), 0);
    EXPECT_EQ(WithoutTimeStamp(vecRecord), (Bytes{0, 0, 0x07, 0xE8, 0xBB})) << "a received frame";

    ASSERT_EQ(Command(kEcho, nClient, {0}), RP1210_NO_ERRORS);
    Inject(0x7E8, false, {0xCC});
    ASSERT_GT(ReadNext(nClient, &vecRecord), 0);
    EXPECT_EQ(WithoutTimeStamp(vecRecord), (Bytes{0, 0x07, 0xE8, 0xCC})) << "echo off again";
}

// Reads that end without a whole message: a buffer too short for the
// record (the message is gone), and an empty queue without blocking.
TEST_F(CanMessageLibTest, AShortBufferLosesTheMessageAndAnEmptyQueueAnswersZero)
{
    const int16_t nClient = OpenClient();
    Bytes vecRecord;
    EXPECT_EQ(Read(nClient, &vecRecord), 0) << "empty queue, no blocking";

    Inject(0x7E8, false, {1, 2, 3, 4, 5, 6, 7, 8});
    Inject(0x7E9, false, {0x11});
    EXPECT_EQ(ReadNext(nClient, &vecRecord, 10), -ERR_MESSAGE_TOO_LONG) << "a record of 15 bytes into 10";
    ASSERT_GT(ReadNext(nClient, &vecRecord), 0);
    EXPECT_EQ(WithoutTimeStamp(vecRecord), (Bytes{0, 0x07, 0xE9, 0x11})) << "the long message is gone";
    EXPECT_EQ(Read(nClient, &vecRecord), 0);
}

// A blocking read waits for a message within the block time-out of
// command 215 and answers 0 when none comes.
TEST_F(CanMessageLibTest, BlockingReadsWaitForTheBlockTimeout)
{
    const int16_t nClient = OpenClient();
    ASSERT_EQ(Command(kBlockTimeout, nClient, {10, 20}), RP1210_NO_ERRORS);  // 200 ms
    Bytes vecRecord;
    const uint32_t ulStart = plat::GetTickCount();
    EXPECT_EQ(Read(nClient, &vecRecord, 64, 1), 0);
    EXPECT_GE(plat::GetTickCount() - ulStart, 150u) << "the read waited";

    ASSERT_EQ(Command(kBlockTimeout, nClient, {100, 200}), RP1210_NO_ERRORS);  // 20 s
    int16_t nRead = 0;
    std::thread reader([&]() { nRead = Read(nClient, &vecRecord, 64, 1); });
    plat::SleepMs(200);
    Inject(0x7E8, false, {0x5A});
    reader.join();
    EXPECT_GT(nRead, 0) << "the message ended the wait";
    EXPECT_EQ(WithoutTimeStamp(vecRecord), (Bytes{0, 0x07, 0xE8, 0x5A}));
}

TEST_F(CanMessageLibTest, ADisconnectEndsABlockingReadOfAnotherThread)
{
    const int16_t nClient = OpenClient();
    ASSERT_EQ(Command(kBlockTimeout, nClient, {0, 5}), RP1210_NO_ERRORS);  // no limit
    int16_t nRead = 0;
    std::thread reader([&]() {
        Bytes vecRecord;
        nRead = Read(nClient, &vecRecord, 64, 1);
    });
    plat::SleepMs(200);
    EXPECT_EQ(ClientDisconnect(nClient), RP1210_NO_ERRORS);
    reader.join();
    EXPECT_EQ(nRead, -ERR_CLIENT_DISCONNECTED);
}

// A receive queue of four messages flooded: the next read reports the
// overflow once and the queue starts afresh, so that new messages come
// again. A second client of the bus with the default queue shows when the
// library has taken in the whole flood.
TEST_F(CanMessageLibTest, AFloodedReceiveQueueReportsTheOverflowThenTakesNewMessages)
{
    const int16_t nClient = OpenClient(4);
    const int16_t nWitness = OpenClient();
    constexpr uint8_t kFlood = 20;
    for (uint8_t uc = 0; uc < kFlood; ++uc) {
        Inject(0x100u + uc, false, {uc, uc, uc, uc, uc, uc, uc, uc});
    }
    // The record of the last frame: type 0, identifier 0x113, its data.
    const Bytes kFloodLast = {0,          0x01,       kFlood - 1, kFlood - 1, kFlood - 1, kFlood - 1,
                              kFlood - 1, kFlood - 1, kFlood - 1, kFlood - 1, kFlood - 1};
    Bytes vecRecord;
    bool bLast = false;
    devicetest::WaitUntil(
        [&]() {
            bLast = Read(nWitness, &vecRecord) > 0 && WithoutTimeStamp(vecRecord) == Bytes(kFloodLast);
            return bLast;
        },
        10000);
    ASSERT_TRUE(bLast) << "the witness read the whole flood";

    EXPECT_EQ(Read(nClient, &vecRecord), -ERR_RX_QUEUE_FULL);
    EXPECT_EQ(Read(nClient, &vecRecord), 0) << "the overflowed queue was emptied";
    Inject(0x7E8, false, {0x77});
    ASSERT_GT(ReadNext(nClient, &vecRecord), 0);
    EXPECT_EQ(WithoutTimeStamp(vecRecord), (Bytes{0, 0x07, 0xE8, 0x77})) << "a new message after the overflow";
}

TEST_F(CanMessageLibTest, MessagesAndSizesThatAreRefused)
{
    const int16_t nClient = OpenClient();
    const size_t nStart = NextTrafficIndex();
    char acMessage[8] = {0x00, 0x07, static_cast<char>(0xE0), 0x01};
    EXPECT_EQ(SendMessage(nClient, acMessage, 0, 0, 0), ERR_MESSAGE_TOO_SHORT) << "an empty message";
    EXPECT_EQ(SendMessage(nClient, acMessage, -1, 0, 0), ERR_MESSAGE_TOO_SHORT) << "a negative size";
    EXPECT_EQ(Send(nClient, {0x02, 0x07, 0xE0, 0x01}), ERR_MESSAGE_TOO_LONG) << "type 2";
    EXPECT_EQ(ReadMessage(nClient, acMessage, -1, 0), -ERR_MESSAGE_TOO_LONG) << "a negative buffer size";
    plat::SleepMs(200);
    for (const SCanFrame& frame : m_sim.CanTraffic()) {
        EXPECT_LT(frame.nIndex, nStart) << "nothing went on the bus";
    }
}

}  // namespace
