// J1708 through the exports of the built libpassbridge.so against the
// adapter simulator: the channel on the two cables, its parameters on the
// adapter, filters and periodic messages, and a parameter request to the
// simulated engine controller.
#include <gtest/gtest.h>

#include <vector>

#include "SerialBusLibFixture.h"
#include "sim/J1708Node.h"
#include "sim/SerialServer.h"

namespace {

using j2534libtest::SSerialMsg;
using kvxsim::SSerialMessage;

constexpr uint32_t kJ1708 = 0x800D;
constexpr uint8_t kTypeJ1708 = 27;
constexpr uint8_t kIoControl = 19;
constexpr uint32_t kJ1708Cable = 0x10004;
constexpr uint32_t kJ1939Cable = 0x10003;
const std::vector<uint8_t> kRequest{0xAC, 0x00, 0xBE};  // engine speed, please
const std::vector<uint8_t> kAnswer{0x80, 0xBE, 0x40, 0x1F};

class J1708LibTest : public j2534libtest::SerialBusLibFixture {
protected:
    uint32_t ConnectCable()
    {
        uint32_t ulChannelID = 0;
        EXPECT_STATUS(STATUS_NOERROR, ConnectPins(kJ1708, kJ1708Cable, {1, 2}, 9600, &ulChannelID)) << LastError();
        return ulChannelID;
    }
};

TEST_F(J1708LibTest, TheChannelOpensTheAdaptersJ1708ServerOnEitherCable)
{
    struct SCase {
        const char* pszName;
        uint32_t ulConnector;
        std::vector<uint32_t> vecPins;
        uint32_t ulBaudRate;
        int32_t lResult;
    };
    const SCase aCases[] = {
        {"J1708 cable", kJ1708Cable, {1, 2}, 9600, STATUS_NOERROR},
        {"J1939 cable", kJ1939Cable, {6, 7}, 9600, STATUS_NOERROR},
        {"19200", kJ1939Cable, {6, 7}, 19200, ERR_INVALID_BAUDRATE},
        {"pins reversed", kJ1708Cable, {2, 1}, 9600, ERR_PIN_INVALID},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        uint32_t ulChannelID = 0;
        ASSERT_STATUS(c.lResult, ConnectPins(kJ1708, c.ulConnector, c.vecPins, c.ulBaudRate, &ulChannelID))
            << LastError();
        if (c.lResult != STATUS_NOERROR) {
            EXPECT_TRUE(Servers(kTypeJ1708).empty());
            continue;
        }
        EXPECT_EQ(Servers(kTypeJ1708).size(), 1u);
        EXPECT_EQ(GetConfig(ulChannelID, 0x01), 9600u);
        ASSERT_STATUS(STATUS_NOERROR, Disconnect(ulChannelID));
        EXPECT_TRUE(Servers(kTypeJ1708).empty());
    }
}

TEST_F(J1708LibTest, ParametersReachTheServerAndRefusedOnesDoNot)
{
    const uint32_t ulChannelID = ConnectCable();
    m_sim.ClearRequests();
    EXPECT_STATUS(STATUS_NOERROR, SetConfig(ulChannelID, 0x31, 1)) << LastError();
    EXPECT_STATUS(STATUS_NOERROR, SetConfig(ulChannelID, 0x01, 9600)) << LastError();
    EXPECT_STATUS(ERR_NOT_SUPPORTED, SetConfig(ulChannelID, 0x01, 19200));
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, SetConfig(ulChannelID, 0x31, 2));
    const auto vecSent = Sent(kIoControl);
    ASSERT_EQ(vecSent.size(), 2u);
    EXPECT_EQ(vecSent[0].vData, (std::vector<uint8_t>{0x02, 0x01})) << "loopback";
    EXPECT_EQ(vecSent[1].vData, (std::vector<uint8_t>{0x01, 0x00, 0x00, 0x25, 0x80})) << "the rate";
    EXPECT_EQ(GetConfig(ulChannelID, 0x31), 1u);
}

// The request goes on the line with its checksum; the engine controller's
// answer arrives under the application's id, after the echo of the request
// (loopback on). The controller reports the start of its message on the
// line first; the device hands the J1708 server's flag bits on to no one,
// so that indication does not reach the application here.
TEST_F(J1708LibTest, ARequestIsAnsweredByTheEngineController)
{
    const uint32_t ulChannelID = ConnectCable();
    ASSERT_STATUS(STATUS_NOERROR, PassAll(ulChannelID, kJ1708)) << LastError();
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(ulChannelID, 0x31, 1)) << LastError();
    ASSERT_STATUS(STATUS_NOERROR, Send(ulChannelID, kJ1708, kRequest)) << LastError();

    SSerialMessage onLine;
    ASSERT_TRUE(m_sim.WaitForSerialMessage([](const SSerialMessage& m) { return m.ucServerId != 0; }, 2000, &onLine));
    EXPECT_EQ(onLine.vBytes, kvxsim::CSerialServer::AddCheck(kvxsim::CSerialServer::ECheck::TwosComplement, kRequest));

    std::vector<std::vector<uint8_t>> vecData;
    const auto vecRead = ReadUntil(ulChannelID, 2, &vecData);
    ASSERT_EQ(vecRead.size(), 2u);
    for (const PASSTHRU_MSG& msg : vecRead) {
        EXPECT_EQ(msg.ulProtocolID, kJ1708);
    }
    EXPECT_EQ(vecRead[0].ulRxStatus & TX_MSG_TYPE, TX_MSG_TYPE) << "the echo first";
    EXPECT_EQ(vecData[0], kRequest);
    EXPECT_EQ(vecRead[1].ulRxStatus, 0u);
    EXPECT_EQ(vecData[1], kAnswer);
}

// A block filter on the controller's MID keeps its answers out until the
// filters are cleared.
TEST_F(J1708LibTest, FiltersDecideWhichAnswersAreRead)
{
    const uint32_t ulChannelID = ConnectCable();
    ASSERT_STATUS(STATUS_NOERROR, PassAll(ulChannelID, kJ1708));
    SSerialMsg mask(kJ1708, {0xFF});
    SSerialMsg pattern(kJ1708, {kvxsim::CJ1708Node::kMid});
    uint32_t ulFilterID = 0;
    ASSERT_STATUS(STATUS_NOERROR, StartFilter(ulChannelID, BLOCK_FILTER, &mask.stMsg, &pattern.stMsg, &ulFilterID))
        << LastError();
    ASSERT_STATUS(STATUS_NOERROR, Send(ulChannelID, kJ1708, kRequest));
    SSerialMessage answer;
    ASSERT_TRUE(m_sim.WaitForSerialMessage([](const SSerialMessage& m) { return m.ucServerId == 0; }, 2000, &answer));
    EXPECT_TRUE(ReadUntil(ulChannelID, 1, nullptr, 300).empty()) << "blocked";

    ASSERT_STATUS(STATUS_NOERROR, StopFilter(ulChannelID, ulFilterID));
    ASSERT_STATUS(STATUS_NOERROR, Send(ulChannelID, kJ1708, kRequest));
    std::vector<std::vector<uint8_t>> vecData;
    ASSERT_EQ(ReadUntil(ulChannelID, 1, &vecData).size(), 1u);
    EXPECT_EQ(vecData[0], kAnswer);
}

TEST_F(J1708LibTest, APeriodicRequestGoesOnTheLineAgainAndAgain)
{
    const uint32_t ulChannelID = ConnectCable();
    SSerialMsg request(kJ1708, kRequest);
    uint32_t ulMsgID = 0;
    ASSERT_STATUS(STATUS_NOERROR, StartPeriodic(ulChannelID, &request.stMsg, &ulMsgID, 20)) << LastError();
    size_t nSeen = 0;
    for (int i = 0; i < 200 && nSeen < 3; ++i) {
        plat::SleepMs(10);
        nSeen = 0;
        for (const SSerialMessage& m : m_sim.SerialTraffic()) {
            nSeen += m.ucServerId != 0 ? 1u : 0u;
        }
    }
    EXPECT_GE(nSeen, 3u);
    EXPECT_STATUS(STATUS_NOERROR, StopPeriodic(ulChannelID, ulMsgID));
    SSerialMsg wrong(0x9780, kRequest);
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, StartPeriodic(ulChannelID, &wrong.stMsg, &ulMsgID, 20));
}

}  // namespace
