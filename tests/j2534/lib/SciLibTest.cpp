// SCI through the exports of the built libpassbridge.so against the adapter
// simulator: the pin pair that chooses one of the four links, the protocol
// ids of messages on the way out and in, the SCI transmit flags, and a
// request to the simulated controller with its answer.
#include <gtest/gtest.h>

#include <vector>

#include "SciDiagHGmUartLibFixture.h"
#include "sim/SciNode.h"

namespace {

using kvxsim::CSciNode;
using kvxsim::ESerialKind;

constexpr uint8_t kTypeSciAEngine = 18;
constexpr uint8_t kTypeSciBEngine = 19;
constexpr uint8_t kTypeSciATrans = 20;
constexpr uint8_t kTypeSciBTrans = 21;

class SciLibTest : public j2534libtest::SerialLineLibFixture {};

TEST_F(SciLibTest, ThePinPairChoosesTheLinksServer)
{
    struct SCase {
        const char* pszName;
        std::vector<uint32_t> vecPins;
        uint32_t ulBaudRate;
        int32_t lResult;
        uint8_t ucType;       // of the server on success
        uint32_t ulSentRate;  // in its Initialize
    };
    const SCase aCases[] = {
        {"7/6 A engine", {7, 6}, 7812, STATUS_NOERROR, kTypeSciAEngine, 7812},
        {"14/7 A transmission, 7813 sent as 7812", {14, 7}, 7813, STATUS_NOERROR, kTypeSciATrans, 7812},
        {"7/12 B engine", {7, 12}, 62500, STATUS_NOERROR, kTypeSciBEngine, 62500},
        {"15/9 B transmission", {15, 9}, 125000, STATUS_NOERROR, kTypeSciBTrans, 125000},
        {"12/7 reversed", {12, 7}, 62500, ERR_PIN_INVALID, 0, 0},
        {"7/6 at 9600", {7, 6}, 9600, ERR_INVALID_BAUDRATE, 0, 0},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        m_sim.ClearRequests();
        uint32_t ulChannel = 0;
        ASSERT_STATUS(c.lResult, ConnectLine(SCI_A_ENGINE, c.vecPins, c.ulBaudRate, &ulChannel)) << LastError();
        if (c.lResult != STATUS_NOERROR) {
            EXPECT_TRUE(ProtocolServers().empty());
            continue;
        }
        ASSERT_EQ(ProtocolServers().size(), 1u);
        EXPECT_EQ(ProtocolServers()[0].first, c.ucType);
        EXPECT_EQ(GetConfig(ulChannel, 0x01), c.ulBaudRate);
        EXPECT_EQ(GetConfig(ulChannel, 0x24), 50u) << "T3_MAX, kept in the channel";
        ExpectInitialize(0, c.ulSentRate);
        ExpectDisconnectCloses(ulChannel);
    }
}

// The application writes SCI_A_ENGINE messages whatever the link; the
// answers come back under the link's own id.
TEST_F(SciLibTest, ARequestOnTheBEngineLinkIsAnsweredUnderItsId)
{
    uint32_t ulChannel = 0;
    ASSERT_STATUS(STATUS_NOERROR, ConnectLine(SCI_A_ENGINE, {7, 12}, 62500, &ulChannel)) << LastError();
    PassAll(ulChannel, SCI_A_ENGINE);
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, Send(ulChannel, SCI_B_ENGINE, {0x14}));
    const std::vector<uint8_t> vecRequest = {0x14};
    ExpectAnswered(ulChannel, SCI_A_ENGINE, SCI_B_ENGINE, ESerialKind::SciBEngine, vecRequest,
                   CSciNode::Respond(vecRequest));
}

TEST_F(SciLibTest, OnlyTheSCITransmitFlagsReachTheAdapter)
{
    uint32_t ulChannel = 0;
    ASSERT_STATUS(STATUS_NOERROR, ConnectLine(SCI_A_ENGINE, {7, 6}, 7812, &ulChannel)) << LastError();
    struct SCase {
        uint32_t ulTxFlags;
        int32_t lResult;
        uint8_t ucOption;  // the write's option byte in the adapter
    };
    const SCase aCases[] = {
        {0, STATUS_NOERROR, 0},
        {SCI_MODE, STATUS_NOERROR, 2},
        {SCI_TX_VOLTAGE, STATUS_NOERROR, 1},
        {SCI_MODE | SCI_TX_VOLTAGE, STATUS_NOERROR, 3},
        {0x200, ERR_INVALID_MSG, 0},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(::testing::Message() << "flags 0x" << std::hex << c.ulTxFlags);
        m_sim.ClearRequests();
        EXPECT_STATUS(c.lResult, Send(ulChannel, SCI_A_ENGINE, {0x20}, c.ulTxFlags)) << LastError();
        if (c.lResult == STATUS_NOERROR) {
            kvxsim::SRequest write;
            ASSERT_TRUE(m_sim.WaitForRequest(kvxsim::SRequestFilter(kWrite), kReadWaitMs, &write));
            EXPECT_EQ(write.vData, (std::vector<uint8_t>{c.ucOption, 0x20}));
        } else {
            EXPECT_TRUE(Sent(kWrite).empty());
        }
    }
    EXPECT_STATUS(ERR_NOT_SUPPORTED, Ioctl(ulChannel, 0x04, nullptr, nullptr));  // FIVE_BAUD_INIT
}

// The five timing values go to the adapter as one record (T1, T2, T3, T4,
// T5), the rate and loopback as values of their own.
TEST_F(SciLibTest, ParametersGoToTheAdapterAndOnlyWhatItTookIsKept)
{
    uint32_t ulChannel = 0;
    ASSERT_STATUS(STATUS_NOERROR, ConnectLine(SCI_A_ENGINE, {15, 9}, 7812, &ulChannel)) << LastError();
    ExpectParameters(ulChannel,
                     {
                         {0x24, 70, STATUS_NOERROR, {0x02, 0x00, 0x14, 0x00, 0x64, 0x00, 0x46, 0x00, 0x14, 0x00, 0x64}},
                         {0x1D, 5, STATUS_NOERROR, {0x02, 0x00, 0x14, 0x00, 0x64, 0x00, 0x46, 0x00, 0x14, 0x00, 0x05}},
                         {0x1A, 0x10000, ERR_INVALID_IOCTL_VALUE, {}},
                         {0x01, 125000, STATUS_NOERROR, {0x01, 0x00, 0x01, 0xE8, 0x48}},
                         {0x01, 9600, ERR_NOT_SUPPORTED, {}},
                         {0x31, 1, STATUS_NOERROR, {0x03, 0x01}},
                     });
    ExpectRefusedValueNotKept(ulChannel, 0x1B, 7);
}

// The echo carries the link's id like every received message.
TEST_F(SciLibTest, OwnMessagesComeBackOnlyWithLoopback)
{
    uint32_t ulChannel = 0;
    ASSERT_STATUS(STATUS_NOERROR, ConnectLine(SCI_A_ENGINE, {14, 7}, 7813, &ulChannel)) << LastError();
    ExpectEchoOnlyWithLoopback(ulChannel, SCI_A_ENGINE, SCI_A_TRANS, ESerialKind::SciATrans, {0x10}, {0x11});
}

}  // namespace
