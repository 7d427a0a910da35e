// CAN FD clients through the loaded library against the simulator's CAN FD
// bus: frames with and without the bit-rate switch both ways and the two
// frame bytes of the read record, a broadcast list that puts classic frames
// on the bus, a change of the data-phase rate, the message-receive switch,
// and a UDS exchange of an ISO 15765 FD client with a transmit data length
// of 64.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "FleetbridgeLibFixture.h"
#include "rp1210/RP1210Codes.h"
#include "sim/UdsNode.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kvxsim::SCanFrame;

using namespace fleetbridgelibtest::command;

constexpr const char* kCanFd500 = "CANFD:Channel=1,Baud=500";
constexpr int16_t kMessageReceive = 18;     // Set_Message_Receive
constexpr int16_t kCanFdDataPhase = 307;    // Set_CANFD_Data_Phase_Baud
constexpr int16_t kIsoFdTxDataLength = 50;  // Set_ISO15765FD_Tx_Data_Length
constexpr uint8_t kCanFdServerType = 6;     // the adapter's CAN FD server
constexpr uint8_t kDataPhase5M = 11;        // command 307's code of 5 Mbit/s
constexpr size_t kTimeStampSize = 4;

bool IsClientId(int16_t nResult)
{
    return nResult >= 0 && nResult < 128;
}

Bytes Cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes Counting(size_t nCount, uint8_t ucFirst = 0)
{
    Bytes vec;
    for (size_t i = 0; i < nCount; ++i) {
        vec.push_back(static_cast<uint8_t>(ucFirst + i));
    }
    return vec;
}

class CanFdLib : public fleetbridgelibtest::FleetbridgeLibFixture {
protected:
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
    // A connected client that lets every frame in.
    int16_t OpenClient(const char* pszProtocol = kCanFd500)
    {
        const int16_t nClient = Connect(pszProtocol);
        EXPECT_TRUE(IsClientId(nClient)) << pszProtocol << ": " << nClient;
        if (IsClientId(nClient)) {
            EXPECT_EQ(Command(kPassAll, nClient, {}), RP1210_NO_ERRORS);
        }
        return nClient;
    }
    // The next record without its time stamp; empty when none came.
    Bytes ReadNext(int16_t nClient)
    {
        Bytes vecRecord;
        devicetest::WaitUntil(
            [&]() {
                std::vector<char> vBuffer(4200);
                const int16_t nRead = ReadMessage(nClient, vBuffer.data(), static_cast<int16_t>(vBuffer.size()), 0);
                EXPECT_GE(nRead, 0) << "a read failed";
                if (nRead > static_cast<int16_t>(kTimeStampSize)) {
                    vecRecord.assign(vBuffer.begin() + kTimeStampSize, vBuffer.begin() + nRead);
                    return true;
                }
                return false;
            },
            10000);
        return vecRecord;
    }
    void Inject(uint32_t ulId, bool b29Bit, bool bFd, bool bBrs, const Bytes& vecData)
    {
        SCanFrame frame;
        frame.ulId = ulId;
        frame.b29Bit = b29Bit;
        frame.bFdFormat = bFd;
        frame.bBitRateSwitch = bBrs;
        frame.vData = vecData;
        ASSERT_TRUE(m_sim.InjectCanFrame(frame));
    }
    size_t NextTrafficIndex() const
    {
        const std::vector<SCanFrame> vecTraffic = m_sim.CanTraffic();
        return vecTraffic.empty() ? 0 : vecTraffic.back().nIndex + 1;
    }
    // The adapter's CAN FD server of channel 1.
    kvxsim::SServerInfo CanFdServer() const
    {
        for (const kvxsim::SServerInfo& server : m_sim.OpenServers(0)) {
            if (server.ucType == kCanFdServerType && server.ucChannel == 1) {
                return server;
            }
        }
        ADD_FAILURE() << "no CAN FD server";
        return {};
    }
};

}  // namespace

// Send records [bit-rate switch, type, identifier, data] leave as CAN FD
// frames of their width and switch; the bus's frames come back as
// [switch byte, bit-21 byte, type, identifier, data] after the time stamp.
TEST_F(CanFdLib, FdFramesBothWaysWithTheTwoFrameBytes)
{
    const int16_t nClient = OpenClient();
    ASSERT_TRUE(IsClientId(nClient));
    struct SSend {
        const char* pszCase;
        Bytes vecMessage;
        uint32_t ulId;
        bool b29Bit;
        bool bBrs;
        Bytes vecData;
    };
    const SSend aSends[] = {
        {"11-bit with switch, 64 bytes", Cat({1, 0, 0x07, 0xE0}, Counting(64)), 0x7E0, false, true, Counting(64)},
        {"29-bit without switch",
         {0, 1, 0x18, 0xDA, 0xF1, 0x10, 0x02, 0x10, 0x03},
         0x18DAF110,
         true,
         false,
         {0x02, 0x10, 0x03}},
    };
    for (const SSend& c : aSends) {
        SCOPED_TRACE(c.pszCase);
        const size_t nStart = NextTrafficIndex();
        ASSERT_EQ(Send(nClient, c.vecMessage), RP1210_NO_ERRORS);
        SCanFrame frame;
        ASSERT_TRUE(m_sim.WaitForCanFrame([](const SCanFrame& f) { return f.ucServerId != 0; }, 10000, &frame, nStart));
        EXPECT_EQ(frame.ulId, c.ulId);
        EXPECT_EQ(frame.b29Bit, c.b29Bit);
        EXPECT_TRUE(frame.bFdFormat);
        EXPECT_EQ(frame.bBitRateSwitch, c.bBrs);
        EXPECT_EQ(frame.vData, c.vecData);
    }

    struct SReceive {
        const char* pszCase;
        uint32_t ulId;
        bool b29Bit;
        bool bFd;
        bool bBrs;
        Bytes vecData;
        Bytes vecRecord;
    };
    const SReceive aReceives[] = {
        {"29-bit FD with switch, 48 bytes", 0x18DAF110, true, true, true, Counting(48, 0x40),
         Cat({1, 0, 1, 0x18, 0xDA, 0xF1, 0x10}, Counting(48, 0x40))},
        {"11-bit FD without switch", 0x7E8, false, true, false, Counting(12), Cat({0, 0, 0, 0x07, 0xE8}, Counting(12))},
        {"11-bit classic", 0x7E9, false, false, false, {0x01, 0x02}, {0, 0, 0, 0x07, 0xE9, 0x01, 0x02}},
    };
    for (const SReceive& c : aReceives) {
        SCOPED_TRACE(c.pszCase);
        Inject(c.ulId, c.b29Bit, c.bFd, c.bBrs, c.vecData);
        EXPECT_EQ(ReadNext(nClient), c.vecRecord);
    }
}

// A broadcast entry in the client's send layout goes on the bus again and
// again, as a classic frame.
TEST_F(CanFdLib, BroadcastListPutsClassicFramesOnTheBus)
{
    const int16_t nClient = OpenClient();
    ASSERT_TRUE(IsClientId(nClient));
    const size_t nStart = NextTrafficIndex();
    // Add, 100 ms, 6 bytes: switch 1, 11-bit 0x7E0, data 01 02.
    Bytes vecAdd = {1, 0x64, 0x00, 0x06, 0x00, 1, 0, 0x07, 0xE0, 0x01, 0x02};
    ASSERT_EQ(Command(kCanBroadcast, nClient, vecAdd), RP1210_NO_ERRORS);
    size_t nFrames = 0;
    EXPECT_TRUE(devicetest::WaitUntil(
        [&]() {
            nFrames = 0;
            for (const SCanFrame& frame : m_sim.CanTraffic()) {
                nFrames += frame.nIndex >= nStart && frame.bPeriodic && frame.ulId == 0x7E0 ? 1 : 0;
            }
            return nFrames >= 3;
        },
        10000))
        << "the bus sees the frame again and again";
    SCanFrame frame;
    ASSERT_TRUE(
        m_sim.WaitForCanFrame([](const SCanFrame& f) { return f.bPeriodic && f.ulId == 0x7E0; }, 5000, &frame, nStart));
    EXPECT_FALSE(frame.bFdFormat) << "periodic frames are classic frames";
    EXPECT_EQ(frame.vData, (Bytes{0x01, 0x02}));
}

// Command 307 moves the adapter's data-phase rate; a rate off the list
// changes nothing.
TEST_F(CanFdLib, DataPhaseChangeReachesTheAdapter)
{
    const int16_t nClient = OpenClient();
    ASSERT_TRUE(IsClientId(nClient));
    EXPECT_EQ(CanFdServer().ulDataPhaseRate, 2000000u) << "the rate the layer set right after the connect";
    EXPECT_EQ(Command(kCanFdDataPhase, nClient, {0, kDataPhase5M}), RP1210_NO_ERRORS);
    EXPECT_EQ(CanFdServer().ulDataPhaseRate, 5000000u);
    EXPECT_EQ(Command(kCanFdDataPhase, nClient, {0, 12}), ERR_INVALID_COMMAND);
    EXPECT_EQ(CanFdServer().ulDataPhaseRate, 5000000u);
    // Traffic goes on at the new rate.
    const size_t nStart = NextTrafficIndex();
    ASSERT_EQ(Send(nClient, {1, 0, 0x07, 0xE0, 0x3E, 0x00}), RP1210_NO_ERRORS);
    SCanFrame frame;
    EXPECT_TRUE(m_sim.WaitForCanFrame([](const SCanFrame& f) { return f.ulId == 0x7E0; }, 10000, &frame, nStart));
}

// Command 18 stops delivery to its client and starts it again; a second
// client on the bus shows when the adapter's frames went past.
TEST_F(CanFdLib, MessageReceiveSwitchStopsAndRestartsDelivery)
{
    const int16_t nClient = OpenClient();
    const int16_t nWitness = OpenClient();
    ASSERT_TRUE(IsClientId(nClient) && IsClientId(nWitness));
    ASSERT_EQ(Command(kMessageReceive, nClient, {0}), RP1210_NO_ERRORS);
    Inject(0x100, false, true, true, {0xAA});
    Inject(0x101, false, true, true, {0xBB});
    // The witness read the second frame: the first has been past both clients.
    EXPECT_EQ(ReadNext(nWitness), (Bytes{1, 0, 0, 0x01, 0x00, 0xAA}));
    EXPECT_EQ(ReadNext(nWitness), (Bytes{1, 0, 0, 0x01, 0x01, 0xBB}));
    ASSERT_EQ(Command(kMessageReceive, nClient, {1}), RP1210_NO_ERRORS);
    Inject(0x102, false, true, false, {0xCC});
    EXPECT_EQ(ReadNext(nClient), (Bytes{0, 0, 0, 0x01, 0x02, 0xCC})) << "only the frame after the switch came back on";
}

// An ISO 15765 FD client: command 50 sets a transmit data length of 64, a
// write of 103 bytes leaves in CAN FD frames of 64 bytes with its
// confirmation, and the engine controller's long answer comes back whole,
// each record with its two FD bytes after the indication.
TEST_F(CanFdLib, IsoFdExchangeWithATransmitDataLengthOf64)
{
    m_sim.SetUdsNode();
    const int16_t nClient = Connect("CANFD:Protocol=ISO15765,Channel=1,Baud=500");
    ASSERT_TRUE(IsClientId(nClient)) << nClient;
    EXPECT_EQ(Command(kIsoFdTxDataLength, nClient, {48}), RP1210_NO_ERRORS);
    EXPECT_EQ(Command(kIsoFdTxDataLength, nClient, {65}), ERR_INVALID_COMMAND);
    ASSERT_EQ(Command(kIsoFdTxDataLength, nClient, {64}), RP1210_NO_ERRORS);
    // Flow control: receive on 0x7E8, flow control on 0x7E0, BS 0, STmin 0,
    // STMIN_TX 0; and a pass entry for the answers.
    ASSERT_EQ(Command(kFlowControl, nClient, {0, 0, 0, 0x07, 0xE8, 0, 0, 0, 0x07, 0xE0, 0, 0, 0, 0, 0}),
              RP1210_NO_ERRORS);
    ASSERT_EQ(Command(kPassFilters, nClient, {0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0x07, 0xE8, 0}), RP1210_NO_ERRORS);

    const Bytes vecData = Counting(100, 0x30);
    const Bytes vecTester = {0, 0, 0x07, 0xE0, 0};
    const Bytes vecEcu = {0, 0, 0x07, 0xE8, 0};
    struct SStep {
        Bytes vecRequest;
        Bytes vecAnswer;
        bool bLongAnswer;
    };
    const SStep aSteps[] = {
        {Cat({0x2E, 0x01, 0x02}, vecData), {0x6E, 0x01, 0x02}, false},
        {{0x22, 0x01, 0x02}, Cat({0x62, 0x01, 0x02}, vecData), true},
    };
    for (const SStep& step : aSteps) {
        SCOPED_TRACE(::testing::Message() << "request of " << step.vecRequest.size() << " bytes");
        const size_t nStart = NextTrafficIndex();
        // Switch 1, type 0, 0x7E0, filler, payload.
        ASSERT_EQ(Send(nClient, Cat(Cat({1, 0}, vecTester), step.vecRequest)), RP1210_NO_ERRORS);
        const Bytes vecConfirmation = ReadNext(nClient);
        ASSERT_EQ(vecConfirmation.size(), 10u);
        EXPECT_EQ(vecConfirmation[0], 1) << "the confirmation";
        EXPECT_EQ(Bytes(vecConfirmation.begin() + 3, vecConfirmation.end()), Cat({0}, Cat(vecTester, {0})));
        if (step.bLongAnswer) {
            const Bytes vecFirstFrame = ReadNext(nClient);
            ASSERT_EQ(vecFirstFrame.size(), 9u);
            EXPECT_EQ(vecFirstFrame[0], 2) << "the first-frame indication";
        }
        const Bytes vecAnswer = ReadNext(nClient);
        ASSERT_GE(vecAnswer.size(), 3u);
        EXPECT_EQ(vecAnswer[0], 0) << "a complete message";
        EXPECT_EQ(vecAnswer[1], 1) << "the answer came with the bit-rate switch";
        EXPECT_EQ(Bytes(vecAnswer.begin() + 3, vecAnswer.end()), Cat(Cat({0}, vecEcu), step.vecAnswer));

        SCanFrame frame;
        ASSERT_TRUE(m_sim.WaitForCanFrame([](const SCanFrame& f) { return f.ulId == 0x7E0 && f.ucServerId != 0; }, 5000,
                                          &frame, nStart));
        EXPECT_TRUE(frame.bFdFormat);
        EXPECT_TRUE(frame.bBitRateSwitch);
        if (step.vecRequest.size() > 62) {
            EXPECT_EQ(frame.vData.size(), 64u) << "the first frame fills the transmit data length";
        }
    }
}
