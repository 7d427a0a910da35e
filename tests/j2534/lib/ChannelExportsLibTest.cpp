// The channel exports of the built libpassbridge.so, loaded by path as an
// application loads it, against the adapter simulator: a CAN channel
// connected and disconnected on the adapter, its configuration, the
// programming voltage and the data-storage block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LibChannelFixture.h"
#include "platform/PlatformDefs.h"

namespace {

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

}  // namespace
