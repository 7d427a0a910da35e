// The channel exports of the built libpassbridge.so, loaded by path as an
// application loads it, against the adapter simulator: a CAN channel
// connected and disconnected on the adapter, its configuration, the
// programming voltage and the data-storage block, and a diagnostic session
// on the simulated bus as the demo runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "LibChannelFixture.h"
#include "platform/PlatformDefs.h"
#include "platform/Time.h"
#include "sim/ObdNode.h"
#include "support/StatusNames.h"

namespace {

// How long a frame that the adapter confirmed may take to reach the bus.
constexpr uint32_t kInFlightSettleMs = 30;

using devicetest::Bytes;
using kvxsim::SRequest;
using kvxsim::SRequestFilter;

using j2534libtest::FnClose;

constexpr uint8_t kServerOpen = 0xFA;
constexpr uint8_t kServerClose = 0xF8;
constexpr uint8_t kInitialize = 1;
constexpr uint8_t kUninitialize = 3;
constexpr uint8_t kTypeCan = 4;
constexpr uint8_t kTypeAnalog = 13;
constexpr uint32_t kRateDetect = 0xFFFFFFFFu;

Bytes Be32(uint32_t ulValue)
{
    return {static_cast<uint8_t>(ulValue >> 24), static_cast<uint8_t>(ulValue >> 16),
            static_cast<uint8_t>(ulValue >> 8), static_cast<uint8_t>(ulValue)};
}

class ChannelExportsLibTest : public j2534libtest::LibChannelFixture {
protected:
    int32_t ConnectCAN(uint32_t ulFlags, uint32_t ulBaudRate, uint32_t* pulChannelID)
    {
        uint32_t aulPins[2] = {6, 14};
        RESOURCE_STRUCT stResource{1, 2, aulPins};
        return Connect(m_ulDeviceID, CAN, ulFlags, ulBaudRate, stResource, pulChannelID);
    }
};

// The CAN server is opened and initialised with both identifier lengths
// added to what the application asked, and closed again on disconnect.
TEST_F(ChannelExportsLibTest, CANAt500kConnectsAndDisconnectsOnTheAdapter)
{
    const struct {
        uint32_t ulFlags;
        uint8_t ucFlagByte;
    } kCases[] = {{0, 11}, {0x100, 15}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.ulFlags);
        m_sim.ClearRequests();
        uint32_t ulChannelID = 0;
        ASSERT_EQ(ConnectCAN(c.ulFlags, 500000, &ulChannelID), 0) << LastError();
        EXPECT_EQ(ulChannelID, 1u);
        const std::vector<SRequest> vecOpens = Sent(kServerOpen);
        ASSERT_EQ(vecOpens.size(), 1u);
        EXPECT_EQ(vecOpens[0].vData, (Bytes{kTypeCan, 1, 1}));
        const std::vector<uint8_t> vecServers = Servers(kTypeCan);
        ASSERT_EQ(vecServers.size(), 1u);
        const uint8_t ucServerId = vecServers[0];
        const std::vector<SRequest> vecInits = Sent(kInitialize);
        ASSERT_EQ(vecInits.size(), 1u);
        EXPECT_EQ(vecInits[0].ucDest, ucServerId);
        Bytes vecExpected{0, 0, 0, c.ucFlagByte};
        const Bytes vecRate = Be32(500000);
        vecExpected.insert(vecExpected.end(), vecRate.begin(), vecRate.end());
        EXPECT_EQ(vecInits[0].vData, vecExpected);

        uint32_t ulSecond = 0;
        EXPECT_STATUS(ERR_CHANNEL_IN_USE, ConnectCAN(0, 500000, &ulSecond));
        SCONFIG stRate{1, 0};
        SCONFIG_LIST stList{1, &stRate};
        EXPECT_EQ(Ioctl(ulChannelID, GET_CONFIG, &stList, nullptr), 0) << LastError();
        EXPECT_EQ(stRate.ulValue, 500000u);

        ASSERT_EQ(Disconnect(ulChannelID), 0) << LastError();
        ASSERT_EQ(Sent(kUninitialize).size(), 1u);
        EXPECT_EQ(Sent(kUninitialize)[0].ucDest, ucServerId);
        ASSERT_EQ(Sent(kServerClose).size(), 1u);
        EXPECT_TRUE(Servers(kTypeCan).empty());
        EXPECT_STATUS(ERR_INVALID_CHANNEL_ID, Disconnect(ulChannelID));
    }
}

TEST_F(ChannelExportsLibTest, RefusedConnectsLeaveNothingOnTheAdapter)
{
    uint32_t ulChannelID = 0;
    EXPECT_STATUS(ERR_INVALID_BAUDRATE, ConnectCAN(0, 600000, &ulChannelID));
    EXPECT_STATUS(ERR_INVALID_FLAGS, ConnectCAN(0x200, 500000, &ulChannelID));
    m_sim.AddFault(kvxsim::SFault(SRequestFilter(kInitialize), kvxsim::EFault::ErrorReply));
    EXPECT_STATUS(ERR_FAILED, ConnectCAN(0, 500000, &ulChannelID));
    EXPECT_TRUE(Servers(kTypeCan).empty()) << "the server opened for the failed connect is closed";
    EXPECT_STATUS(ERR_INVALID_CHANNEL_ID, Disconnect(ulChannelID)) << "the failed channel is gone";

    // Autobaud: the adapter detects the rate.
    ASSERT_EQ(ConnectCAN(0, kRateDetect, &ulChannelID), 0) << LastError();
    ASSERT_FALSE(Sent(kInitialize).empty());
    const Bytes vecInit = Sent(kInitialize).back().vData;
    ASSERT_EQ(vecInit.size(), 8u);
    EXPECT_EQ(Bytes(vecInit.begin() + 4, vecInit.end()), Be32(kRateDetect));
    EXPECT_EQ(Disconnect(ulChannelID), 0) << LastError();
}

TEST_F(ChannelExportsLibTest, ProgrammingVoltageAndDataStorageReachTheAdapter)
{
    uint32_t aulPin[1] = {12};
    RESOURCE_STRUCT stPin{1, 1, aulPin};
    ASSERT_EQ(ProgrammingVoltage(m_ulDeviceID, stPin, 12000), 0) << LastError();
    SRequest request;
    ASSERT_TRUE(m_sim.WaitForRequest(
        [](const SRequest& r) { return r.ucCommand == 1 && r.vData.size() == 6 && r.vData[0] == 1; }, 2000, &request));
    Bytes vecExpected{1, 12};
    const Bytes vecVolts = Be32(12000);
    vecExpected.insert(vecExpected.end(), vecVolts.begin(), vecVolts.end());
    EXPECT_EQ(request.vData, vecExpected);
    ASSERT_EQ(Servers(kTypeAnalog).size(), 1u);
    EXPECT_EQ(request.ucDest, Servers(kTypeAnalog)[0]);
    EXPECT_STATUS(ERR_INVALID_DEVICE_ID, ProgrammingVoltage(m_ulDeviceID + 1, stPin, 12000));

    SCONFIG stSet{0xC002, 0x1234};
    SCONFIG_LIST stSetList{1, &stSet};
    ASSERT_EQ(Ioctl(m_ulDeviceID, 0x8008, &stSetList, nullptr), 0) << LastError();
    SCONFIG aGet[2] = {{0xC002, 0}, {0xC001, 5}};
    SCONFIG_LIST stGetList{2, aGet};
    ASSERT_EQ(Ioctl(m_ulDeviceID, 0x8007, &stGetList, nullptr), 0) << LastError();
    EXPECT_EQ(aGet[0].ulValue, 0x1234u);
    EXPECT_EQ(aGet[1].ulValue, 0u) << "an empty block reads as zeros";
    // Reading the adapter's empty block writes zeros first; then the set
    // writes the whole block; the get answers from what was kept.
    std::vector<std::string> vecWrites;
    for (const SRequest& r : m_sim.Requests()) {
        if (SRequestFilter(-1, 0xFE, 19)(r)) {
            vecWrites.emplace_back(r.vData.begin() + 1, r.vData.end());
        }
    }
    EXPECT_EQ(vecWrites, (std::vector<std::string>{"0,0,0,0,0,0,0,0,0,0,", "0,1234,0,0,0,0,0,0,0,0,"}));
}

// The device-level ioctls reach the adapter on the device id: the battery
// voltage is the analog server's pin 16, the device information comes from
// the device's tables.
TEST_F(ChannelExportsLibTest, BatteryVoltageAndDeviceInformationOnTheDeviceId)
{
    m_sim.SetAnalogValue(16, 13250);
    uint32_t aulPin[1] = {16};
    RESOURCE_STRUCT stPin{1, 1, aulPin};
    uint32_t ulVolts = 0;
    ASSERT_STATUS(STATUS_NOERROR, Ioctl(m_ulDeviceID, 3, &stPin, &ulVolts)) << LastError();
    EXPECT_EQ(ulVolts, 13250u);
    SRequest request;
    ASSERT_TRUE(m_sim.WaitForRequest(SRequestFilter(1, -1, 2), 0, &request));
    EXPECT_EQ(request.vData, (Bytes{2, 16}));
    ASSERT_EQ(Servers(kTypeAnalog).size(), 1u);
    EXPECT_EQ(request.ucDest, Servers(kTypeAnalog)[0]);

    m_sim.AddFault(kvxsim::SFault(SRequestFilter(1, -1, 2), kvxsim::EFault::ErrorReply));
    EXPECT_STATUS(ERR_FAILED, Ioctl(m_ulDeviceID, 3, &stPin, &ulVolts));
    EXPECT_EQ(ulVolts, 0u);

    SPARAM aParams[2] = {{2, 1, 0}, {76, 1, 0}};
    SPARAM_LIST stList{2, aParams};
    ASSERT_STATUS(STATUS_NOERROR, Ioctl(m_ulDeviceID, 0x800C, nullptr, &stList)) << LastError();
    EXPECT_EQ(aParams[0].ulValue, 0x10001u);
    EXPECT_EQ(aParams[1].ulValue, 0x20003u);
    EXPECT_EQ(aParams[0].ulSupported + aParams[1].ulSupported, 2u);
}

// A quiet bus: reads come back empty, with a wait or without, a queued frame is taken,
// and once the adapter is unplugged the channel exports answer
// ERR_DEVICE_NOT_CONNECTED until the device is closed.
TEST_F(ChannelExportsLibTest, QuietBusAndAnUnpluggedAdapter)
{
    uint32_t ulChannelID = 0;
    ASSERT_EQ(ConnectCAN(0, 500000, &ulChannelID), 0) << LastError();
    uint8_t aucData[12] = {};
    PASSTHRU_MSG stMsg{0, 0, 0, 0, 0, 0, 0, aucData, sizeof(aucData)};
    uint32_t ulCount = 1;
    EXPECT_STATUS(ERR_BUFFER_EMPTY, ReadMsgs(ulChannelID, &stMsg, &ulCount, 0));
    EXPECT_EQ(ulCount, 0u);
    ulCount = 1;
    EXPECT_STATUS(ERR_BUFFER_EMPTY, ReadMsgs(ulChannelID, &stMsg, &ulCount, 20)) << "nothing came within the wait";
    EXPECT_EQ(ulCount, 0u);
    uint8_t aucFrame[6] = {0, 0, 0x07, 0xDF, 0x01, 0x3E};
    PASSTHRU_MSG stFrame{CAN, 0, 0, 0, 0, 6, 0, aucFrame, 6};
    ulCount = 1;
    EXPECT_EQ(QueueMsgs(ulChannelID, &stFrame, &ulCount), 0) << LastError();
    EXPECT_EQ(ulCount, 1u);

    ASSERT_TRUE(m_sim.SendDisconnect());
    ASSERT_TRUE(j2534test::WaitFor([&] {
        ulCount = 1;
        return ReadMsgs(ulChannelID, &stMsg, &ulCount, 0) == ERR_DEVICE_NOT_CONNECTED;
    }));
    EXPECT_STATUS(ERR_DEVICE_NOT_CONNECTED, Disconnect(ulChannelID));
    EXPECT_STATUS(ERR_DEVICE_NOT_CONNECTED, ConnectCAN(0, 500000, &ulChannelID));
    EXPECT_STATUS(ERR_DEVICE_NOT_CONNECTED, Export<FnClose>("PassThruClose")(m_ulDeviceID));
    m_ulDeviceID = 0;
}

// A CAN message as an application hands it over or reads it: the 4-byte
// identifier, then the data, in a buffer of its own.
struct SCanMsg {
    Bytes vecData;
    PASSTHRU_MSG stMsg{};

    explicit SCanMsg(Bytes vecBytes, uint32_t ulBufferSize = 0) : vecData(std::move(vecBytes))
    {
        stMsg.ulProtocolID = CAN;
        stMsg.ulDataSize = static_cast<uint32_t>(vecData.size());
        vecData.resize(std::max<size_t>(vecData.size(), ulBufferSize));
        stMsg.pucDataBuffer = vecData.data();
        stMsg.ulDataBufferSize = static_cast<uint32_t>(vecData.size());
    }
    Bytes Read() const { return Bytes(vecData.begin(), vecData.begin() + stMsg.ulDataSize); }
};

size_t CountOnBus(const std::vector<kvxsim::SCanFrame>& vecTraffic, uint32_t ulId, const Bytes& vecData)
{
    return static_cast<size_t>(std::count_if(vecTraffic.begin(), vecTraffic.end(), [&](const kvxsim::SCanFrame& f) {
        return f.ulId == ulId && !f.b29Bit && f.vData == vecData;
    }));
}

// The demo's session: loopback on, a pass filter, an OBD request whose echo
// and answer (from the simulated engine controller) are read, a frame that
// the filter keeps out, a periodic message that reaches the bus and is read
// back until it is stopped, and the disconnect.
TEST_F(ChannelExportsLibTest, ObdRequestEchoAnswerAndPeriodicMessageOnTheSimulatedBus)
{
    m_sim.SetCanNode(kvxsim::CObdNode::Make());
    uint32_t ulChannelID = 0;
    ASSERT_STATUS(STATUS_NOERROR, ConnectCAN(0, 500000, &ulChannelID)) << LastError();
    SCONFIG stLoopback{0x31, 1};
    SCONFIG_LIST stConfig{1, &stLoopback};
    ASSERT_STATUS(STATUS_NOERROR, Ioctl(ulChannelID, SET_CONFIG, &stConfig, nullptr)) << LastError();
    SCanMsg mask({0x00, 0x00, 0x07, 0x00});
    SCanMsg pattern({0x00, 0x00, 0x07, 0x00});
    uint32_t ulFilterID = 0;
    ASSERT_STATUS(STATUS_NOERROR, StartFilter(ulChannelID, PASS_FILTER, &mask.stMsg, &pattern.stMsg, &ulFilterID))
        << LastError();

    const Bytes vecRequest = {0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    Bytes vecFrame = {0x00, 0x00, 0x07, 0xDF};
    vecFrame.insert(vecFrame.end(), vecRequest.begin(), vecRequest.end());
    SCanMsg request(vecFrame);
    uint32_t ulCount = 1;
    ASSERT_STATUS(STATUS_NOERROR, QueueMsgs(ulChannelID, &request.stMsg, &ulCount)) << LastError();
    ASSERT_TRUE(m_sim.WaitForCanFrame([](const kvxsim::SCanFrame& f) { return f.ulId == 0x7E8; }, 3000));
    // Kept out by the pass filter: not a diagnostic identifier.
    kvxsim::SCanFrame stranger;
    stranger.ulId = 0x123;
    stranger.vData = {0x01, 0x02};
    ASSERT_TRUE(m_sim.InjectCanFrame(stranger));
    EXPECT_EQ(CountOnBus(m_sim.CanTraffic(), 0x7DF, vecRequest), 1u);

    uint8_t aucBuffers[3][64] = {};
    PASSTHRU_MSG astRead[3] = {};
    for (size_t i = 0; i < 3; ++i) {
        astRead[i] = PASSTHRU_MSG{CAN, 0, 0, 0, 0, 0, 0, aucBuffers[i], sizeof(aucBuffers[i])};
    }
    ulCount = 3;
    EXPECT_STATUS(ERR_TIMEOUT, ReadMsgs(ulChannelID, astRead, &ulCount, 500)) << "two of three came";
    ASSERT_EQ(ulCount, 2u);
    const size_t nEcho = (astRead[0].ulRxStatus & TX_MSG_TYPE) != 0 ? 0 : 1;
    const auto Data = [&](size_t i) { return Bytes(aucBuffers[i], aucBuffers[i] + astRead[i].ulDataSize); };
    EXPECT_EQ(Data(nEcho), vecFrame);
    EXPECT_EQ(astRead[nEcho].ulRxStatus & TX_MSG_TYPE, TX_MSG_TYPE) << "the echo";
    EXPECT_EQ(Data(1 - nEcho), (Bytes{0x00, 0x00, 0x07, 0xE8, 0x02, 0x41, 0x00, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}));
    EXPECT_EQ(astRead[1 - nEcho].ulRxStatus, 0u) << "the engine controller's answer";

    // Tester present every 100 ms: on the bus, and its echoes are read.
    const Bytes vecTester = {0x02, 0x3E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    Bytes vecTesterFrame = {0x00, 0x00, 0x07, 0xDF};
    vecTesterFrame.insert(vecTesterFrame.end(), vecTester.begin(), vecTester.end());
    SCanMsg periodic(vecTesterFrame);
    uint32_t ulMsgID = 0;
    ASSERT_STATUS(STATUS_NOERROR, StartPeriodic(ulChannelID, &periodic.stMsg, &ulMsgID, 100)) << LastError();
    size_t nEchoes = 0;
    for (int i = 0; i < 20 && nEchoes < 3; ++i) {
        SCanMsg read(Bytes{}, 64);
        ulCount = 1;
        const int32_t lStatus = ReadMsgs(ulChannelID, &read.stMsg, &ulCount, 1000);
        ASSERT_TRUE(lStatus == STATUS_NOERROR || lStatus == ERR_BUFFER_EMPTY) << kvxtest::J2534StatusText(lStatus);
        if (ulCount == 1 && (read.stMsg.ulRxStatus & TX_MSG_TYPE) != 0) {
            EXPECT_EQ(read.Read(), vecTesterFrame);
            ++nEchoes;
        }
    }
    EXPECT_EQ(nEchoes, 3u);
    // The adapter confirms a frame just before it puts it on the bus, so the
    // third echo can be read an instant before its frame is there.
    EXPECT_TRUE(j2534test::WaitFor([&] { return CountOnBus(m_sim.CanTraffic(), 0x7DF, vecTester) >= 3u; }));
    ASSERT_STATUS(STATUS_NOERROR, StopPeriodic(ulChannelID, ulMsgID)) << LastError();
    // A frame confirmed before the stop may still be on its way to the bus;
    // it lands long before the next period would have begun.
    plat::SleepMs(kInFlightSettleMs);
    const size_t nSent = CountOnBus(m_sim.CanTraffic(), 0x7DF, vecTester);
    EXPECT_FALSE(
        m_sim.WaitForCanFrame([&](const kvxsim::SCanFrame& f) { return f.ulId == 0x7DF && f.vData == vecTester; }, 400,
                              nullptr, m_sim.CanTraffic().size()))
        << "stopped";
    EXPECT_EQ(CountOnBus(m_sim.CanTraffic(), 0x7DF, vecTester), nSent);

    EXPECT_STATUS(STATUS_NOERROR, Disconnect(ulChannelID)) << LastError();
    EXPECT_TRUE(Servers(kTypeCan).empty());
}

}  // namespace
