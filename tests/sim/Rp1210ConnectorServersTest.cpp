// The servers that the RP1210 device opens for the positions of the
// adapter's 9-pin J1939 connector (kind, position, 1), with the F or E byte
// of their Initialize and the host-mode IO_Control after it, and the
// multi-purpose server with its LED command.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/AdapterSim.h"
#include "sim/CanHost.h"

using kvxsim::CAdapterSim;
using kvxsim::SAdapterConfig;
using kvxsim::SCanPort;
using kvxsim::SServerInfo;

namespace {

using namespace simtest;

constexpr uint8_t kTypeIsoFd = 10;
constexpr uint8_t kTypeMultiPurpose = 0x16;
constexpr uint8_t kTypeJ1939Fd = 28;
constexpr uint8_t kTypeJ1708 = 0x1B;
constexpr uint8_t kMultiPurposeIoControl = 7;
constexpr uint8_t kFlagClaimed = 0x08;
constexpr uint8_t kFlagLost = 0x10;

class Rp1210ConnectorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_sim.SetAdapters({SAdapterConfig()});
        m_host.Connect();
    }

    CAdapterSim m_sim;
    CCanHost m_host{m_sim, 0};
};

// One position of a CAN-family server: its kind and position, the J1962
// pins that its bus sits on, the flags byte F of its Initialize and the
// host-mode IO_Control that follows.
struct SPosition {
    uint8_t ucKind;
    uint8_t ucPosition;
    SCanPort port;
    uint8_t ucFlags;  // F: 0x09, + 2 both widths, + 4 29-bit
    Bytes vHostMode;
};

const SPosition kPositions[] = {
    {kTypeCan, 1, SCanPort(0, 6, 14), 0x09, {0x0A, 1}},      {kTypeCan, 2, SCanPort(0, 3, 11), 0x0B, {0x0A, 1}},
    {kTypeCan, 3, SCanPort(0, 12, 13), 0x0F, {0x0A, 1}},     {kTypeCanFd, 1, SCanPort(0, 6, 14), 0x0B, {0x0A, 1}},
    {kTypeCanFd, 2, SCanPort(0, 12, 13), 0x09, {0x0A, 1}},   {kTypeIso15765, 1, SCanPort(0, 6, 14), 0x09, {0x12, 1}},
    {kTypeIso15765, 2, SCanPort(0, 3, 11), 0x0B, {0x12, 1}}, {kTypeIso15765, 3, SCanPort(0, 12, 13), 0x09, {0x12, 1}},
    {kTypeIsoFd, 1, SCanPort(0, 6, 14), 0x0B, {0x12, 1}},    {kTypeIsoFd, 2, SCanPort(0, 12, 13), 0x09, {0x12, 1}},
    {kTypeJ1939, 1, SCanPort(0, 6, 14), 0x0D, {0x0A, 1}},    {kTypeJ1939, 2, SCanPort(0, 3, 11), 0x0F, {0x0A, 1}},
    {kTypeJ1939, 3, SCanPort(0, 12, 13), 0x09, {0x0A, 1}},  // 29-bit all the same
};

}  // namespace

// Each position's server sits on the bus of its pins: an Initialize that
// asks for detection reports that bus's rate, the Initialize (8 bytes, 12
// for the FD kinds with the data-phase rate) and the host mode are
// recorded, and what it writes goes on that bus.
TEST_F(Rp1210ConnectorTest, PositionsOpenOnTheirBus)
{
    // A rate of its own for each bus, so that a wrong bus shows.
    m_sim.SetCanBusRate(SCanPort(0, 6, 14), 125000);
    m_sim.SetCanBusRate(SCanPort(0, 3, 11), 250000);
    m_sim.SetCanBusRate(SCanPort(0, 12, 13), 1000000);
    for (const SPosition& c : kPositions) {
        SCOPED_TRACE("kind " + std::to_string(c.ucKind) + " position " + std::to_string(c.ucPosition));
        const uint8_t ucId = m_host.Open(c.ucKind, c.ucPosition);
        ASSERT_NE(ucId, 0);
        const bool bFd = c.ucKind == kTypeCanFd || c.ucKind == kTypeIsoFd;
        Bytes vInit = InitData(c.ucFlags, 0xFFFFFFFF);
        if (bFd) {
            vInit = Cat(vInit, Be32(2000000));
        }
        const uint32_t ulBusRate = c.port.ucPinA == 6 ? 125000 : c.port.ucPinA == 3 ? 250000 : 1000000;
        EXPECT_EQ(m_host.Ok(kInitialize, ucId, vInit), Be32(ulBusRate));
        m_host.Ok(kIoControl, ucId, c.vHostMode);

        const SServerInfo info = ServerInfo(m_sim, ucId);
        EXPECT_EQ(info.ucChannel, c.ucPosition);
        EXPECT_TRUE(info.bInitialized);
        EXPECT_EQ(info.vInitialize, vInit);
        EXPECT_EQ(info.ulRate, ulBusRate);
        EXPECT_EQ(info.ulDataPhaseRate, bFd ? 2000000u : 0u);
        ASSERT_EQ(info.mapSettings.count(c.vHostMode[0]), 1u);
        EXPECT_EQ(info.mapSettings.at(c.vHostMode[0]), Bytes{1});

        // A 29-bit frame (F 0x0B, 0x0D and 0x0F take it, J1939 any F) or an 11-bit one.
        const bool b29Bit = c.ucKind == kTypeJ1939 || c.ucFlags != 0x09;
        const uint32_t ulId = b29Bit ? 0x18FEF1F9u : 0x7E0u;
        Bytes vWrite = Cat(Cat({0, static_cast<uint8_t>(b29Bit ? 1 : 0)}, Be32(ulId)), {0xFF, 1, 2});
        if (c.ucKind == kTypeIso15765 || c.ucKind == kTypeIsoFd) {
            vWrite = Cat(Cat({0, static_cast<uint8_t>(b29Bit ? 1 : 0), 0}, Be32(ulId)), {0xFF, 1, 2});
        }
        m_sim.ClearCanTraffic();
        m_host.Ok(kWrite, ucId, vWrite);
        SCanFrame sent;
        ASSERT_TRUE(m_sim.WaitForCanFrame([ucId](const SCanFrame& f) { return f.ucServerId == ucId; }, kWaitMs, &sent));
        EXPECT_EQ(sent.port.ucPinA, c.port.ucPinA);
        EXPECT_EQ(sent.port.ucPinB, c.port.ucPinB);
        EXPECT_EQ(sent.ulId, ulId);
        m_host.Ok(kServerClose, 0xFE, {ucId});
    }
}

// The J1708 position (kind 0x1B, position 0) initialises with the echo byte
// E and the rate, and sends on its own line.
TEST_F(Rp1210ConnectorTest, J1708PositionTakesTheEchoByte)
{
    for (const uint8_t ucEcho : {uint8_t{0}, uint8_t{1}}) {
        SCOPED_TRACE("echo " + std::to_string(ucEcho));
        const uint8_t ucId = m_host.Open(kTypeJ1708, 0);
        ASSERT_NE(ucId, 0);
        const Bytes vInit = InitData(ucEcho, 9600);
        m_host.Ok(kInitialize, ucId, vInit);
        const SServerInfo info = ServerInfo(m_sim, ucId);
        EXPECT_EQ(info.ucChannel, 0);
        EXPECT_EQ(info.vInitialize, vInit);
        EXPECT_EQ(info.ulRate, 9600u);

        m_sim.ClearSerialTraffic();
        m_host.Ok(kWrite, ucId, {0, 0x80, 0x00, 0x01});
        kvxsim::SSerialMessage sent;
        ASSERT_TRUE(m_sim.WaitForSerialMessage([ucId](const kvxsim::SSerialMessage& m) { return m.ucServerId == ucId; },
                                               kWaitMs, &sent));
        EXPECT_EQ(sent.line.ucChannel, 0);
        EXPECT_EQ(sent.line.eKind, kvxsim::ESerialKind::J1708);
        m_host.Ok(kServerClose, 0xFE, {ucId});
    }
}

// An address claimed on a position's J1939 server is defended on that
// position's bus: the claimed indication after the contention window, and
// the lost indication when a node there claims it with a lower NAME. A
// release of an address that was never claimed (its NAME all zero) is
// answered with success.
TEST_F(Rp1210ConnectorTest, J1939ClaimOnAPositionIsClaimedThenLost)
{
    const uint8_t ucId = m_host.Open(kTypeJ1939, 2);
    m_host.Ok(kInitialize, ucId, InitData(0x09, 250000));
    m_host.Ok(kIoControl, ucId, {0x0A, 1});
    const std::array<uint8_t, 8> aucName{1, 2, 3, 4, 5, 6, 7, 0x80};
    const std::array<uint8_t, 8> aucLower{1, 2, 3, 4, 5, 6, 7, 0x10};
    m_host.Ok(kIoControl, ucId, Cat({8, 0x81}, Bytes(aucName.begin(), aucName.end())));

    Bytes vEvent;
    ASSERT_TRUE(m_host.WaitEvent(ucId, vEvent));
    ASSERT_EQ(vEvent.size(), 16u);
    EXPECT_EQ(vEvent[2], kFlagClaimed);
    EXPECT_EQ(vEvent[7], 0x81);
    EXPECT_EQ(Bytes(vEvent.begin() + 8, vEvent.end()), Bytes(aucName.begin(), aucName.end()));

    // A contender on another position's bus changes nothing; on this one it wins.
    ASSERT_TRUE(m_sim.ClaimJ1939Address(SCanPort(0, 6, 14), 0x81, aucLower));
    m_host.Sync();
    EXPECT_TRUE(m_host.Take(ucId).empty()) << "a claim on another bus";
    ASSERT_TRUE(m_sim.ClaimJ1939Address(SCanPort(0, 3, 11), 0x81, aucLower));
    ASSERT_TRUE(m_host.WaitEvent(ucId, vEvent));
    ASSERT_EQ(vEvent.size(), 16u);
    EXPECT_EQ(vEvent[2], kFlagLost);
    EXPECT_EQ(vEvent[7], 0x81);

    m_host.Ok(kIoControl, ucId, Cat({9, 0x90}, Bytes(8, 0)));
}

// J1939 FD claims (07) and releases (08) in the same layout; a release with
// a NAME of zeros is answered with success.
TEST_F(Rp1210ConnectorTest, J1939FdClaimAndRelease)
{
    const uint8_t ucId = m_host.Open(kTypeJ1939Fd, 1);
    m_host.Ok(kInitialize, ucId, Cat(InitData(0x0D, 500000), Be32(2000000)));
    const Bytes vName{1, 2, 3, 4, 5, 6, 7, 0x80};
    m_host.Ok(kIoControl, ucId, Cat({7, 0x81}, vName));
    m_host.Ok(kIoControl, ucId, Cat({8, 0x81}, vName));
    m_host.Ok(kIoControl, ucId, Cat({8, 0x90}, Bytes(8, 0)));
    const SServerInfo info = ServerInfo(m_sim, ucId);
    ASSERT_EQ(info.mapSettings.count(8), 1u);
    EXPECT_EQ(info.mapSettings.at(8), Cat({0x90}, Bytes(8, 0)));
}

// The multi-purpose server: Initialize with one mode byte, IO_Control
// (request 7) with the one-byte setting or an LED command [3][bytes]; other
// forms are refused and change nothing; Uninitialize forgets the set-up.
TEST_F(Rp1210ConnectorTest, MultiPurposeServerKeepsItsModeSettingAndLedCommands)
{
    const uint8_t ucId = m_host.Open(kTypeMultiPurpose, 0);
    ASSERT_NE(ucId, 0);
    EXPECT_EQ(m_host.Request(kInitialize, ucId, {5, 0}).ucCmd, kErrorReply);
    EXPECT_EQ(m_host.Request(kInitialize, ucId, {}).ucCmd, kErrorReply);
    m_host.Ok(kInitialize, ucId, {5});
    m_host.Ok(kMultiPurposeIoControl, ucId, {2});
    m_host.Ok(kMultiPurposeIoControl, ucId, {3, 0x01, 0xFF, 0x00});
    m_host.Ok(kMultiPurposeIoControl, ucId, {3, 0x02});
    EXPECT_EQ(m_host.Request(kMultiPurposeIoControl, ucId, {4, 1}).ucCmd, kErrorReply) << "no LED command";
    EXPECT_EQ(m_host.Request(kMultiPurposeIoControl, ucId, {}).ucCmd, kErrorReply);

    SServerInfo info = ServerInfo(m_sim, ucId);
    EXPECT_EQ(info.ucType, kTypeMultiPurpose);
    EXPECT_TRUE(info.bInitialized);
    EXPECT_EQ(info.vInitialize, Bytes{5});
    EXPECT_EQ(info.iSetting, 2);
    ASSERT_EQ(info.vLedCommands.size(), 2u);
    EXPECT_EQ(info.vLedCommands[0], (Bytes{0x01, 0xFF, 0x00}));
    EXPECT_EQ(info.vLedCommands[1], Bytes{0x02});

    m_host.Ok(kUninitialize, ucId, {});
    info = ServerInfo(m_sim, ucId);
    EXPECT_FALSE(info.bInitialized);
    EXPECT_EQ(info.iSetting, -1);
    EXPECT_TRUE(info.vLedCommands.empty());
    m_host.Ok(kServerClose, 0xFE, {ucId});
}
