// The network-interface service and the vehicle-Ethernet sockets against a
// real network path: a virtual interface pair in a private namespace.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/NetInterface.h"
#include "platform/NetSocket.h"
#include "support/EthernetTestNet.h"

namespace {

using ethtest::kAdapterInterface;

// The fixture all TEST_F cases here share. Nothing about the adapter is kept between calls: tests
// change it through the plat functions and look at it again with Adapter().
class NetInterfaceTest : public ::testing::Test {
protected:
    void SetUp() override { ETH_TEST_NET_START(m_net); }

    // Looks the adapter up anew on each call, so the result is a snapshot that does not follow
    // later changes. EXPECT is used because ASSERT would need a function returning void.
    plat::SNET_INTERFACE Adapter()
    {
        plat::SNET_INTERFACE stInterface;
        EXPECT_TRUE(plat::FindNetInterface(kAdapterInterface, stInterface));
        return stInterface;
    }

    // Gives the adapter an IPv4 address with a fixed mask and gateway. A failed ASSERT leaves only
    // this helper, while the calling test goes on.
    void SetAdapterIpv4(const char* pszAddress)
    {
        uint8_t aucAddress[4] = {};
        ASSERT_TRUE(plat::ParseNetAddress(pszAddress, false, aucAddress));
        const uint8_t aucMask[4] = {255, 255, 255, 0};
        // StaticIpv4IsReadBackWithMaskAndGateway expects this gateway and the mask above as text,
        // so a change here must be made there too.
        const uint8_t aucGateway[4] = {10, 77, 0, 254};
        ASSERT_EQ(plat::ENetResult::Ok, plat::SetNetIpv4Static(kAdapterInterface, aucAddress, aucMask, aucGateway));
    }

    ethtest::CEthernetTestNet m_net;
};

TEST(NetAddressText, TextFormsOfBothFamilies)
{
    struct SCase {
        const char* pszText;
        bool bIpv6;
        bool bValid;
    };
    // Valid texts are also compared after a round trip, so they must be written in the form
    // NetAddressText gives. The flag decides the family, not the text: fe80::1 passes as IPv6 and
    // is refused as IPv4. 256 does not fit one byte.
    const SCase aCases[] = {
        {"192.168.0.10", false, true},   {"fe80::1", true, true},   {"fd77::2", true, true},
        {"192.168.0.256", false, false}, {"fe80::1", false, false}, {"", true, false},
    };
    for (const SCase& c : aCases) {
        // Sixteen bytes hold either family; an IPv4 address fills the first four.
        uint8_t aucAddress[16] = {};
        ASSERT_EQ(c.bValid, plat::ParseNetAddress(c.pszText, c.bIpv6, aucAddress)) << c.pszText;
        if (c.bValid) {
            EXPECT_EQ(c.pszText, plat::NetAddressText(c.bIpv6, aucAddress));
        }
    }
}

TEST(NetInterfaceNames, OnlyAnExplicitlyNamedInterfaceIsTouched)
{
    // Neither an empty name nor a name that would add arguments to a command
    // line reaches the system.
    const char* apszNames[] = {"", "lo\" dhcp", "../lo", "no-such-interface0", "a name with blanks"};
    // Address and mask are well formed, so the name is what gets the calls refused. NoInterface
    // also differs from Failed, which stands for a command that did not succeed.
    const uint8_t aucAddress[4] = {10, 1, 2, 3};
    const uint8_t aucMask[4] = {255, 0, 0, 0};
    const uint8_t aucGateway[4] = {};
    for (const char* pszName : apszNames) {
        plat::SNET_INTERFACE stInterface;
        EXPECT_FALSE(plat::FindNetInterface(pszName, stInterface)) << pszName;
        EXPECT_EQ(plat::ENetResult::NoInterface, plat::SetNetIpv4Static(pszName, aucAddress, aucMask, aucGateway))
            << pszName;
        EXPECT_EQ(plat::ENetResult::NoInterface, plat::SetNetInterfaceEnabled(pszName, false)) << pszName;
        EXPECT_EQ(plat::ENetResult::NoInterface, plat::SetNetRouterDiscovery(pszName, true)) << pszName;
    }
}

TEST_F(NetInterfaceTest, StaticIpv4IsReadBackWithMaskAndGateway)
{
    SetAdapterIpv4(ethtest::kAdapterIpv4);
    // One snapshot serves all checks up to the second address.
    const plat::SNET_INTERFACE stInterface = Adapter();
    ASSERT_TRUE(stInterface.bHasIpv4);
    EXPECT_EQ(ethtest::kAdapterIpv4, plat::NetAddressText(false, stInterface.aucIpv4));
    EXPECT_EQ("255.255.255.0", plat::NetAddressText(false, stInterface.aucMask));
    EXPECT_EQ("10.77.0.254", plat::NetAddressText(false, stInterface.aucGateway));
    // The test knows no fixed MAC to compare with, so one nonzero byte among the six is enough.
    const uint8_t aucZero[6] = {};
    EXPECT_NE(0, std::memcmp(aucZero, stInterface.aucMac, 6)) << "the MAC is read";

    // A second static address replaces the first.
    SetAdapterIpv4("10.77.0.9");
    // A new lookup is needed, as stInterface still holds the first address.
    EXPECT_EQ("10.77.0.9", plat::NetAddressText(false, Adapter().aucIpv4));
}

TEST_F(NetInterfaceTest, MaskWithHolesIsRefused)
{
    const uint8_t aucAddress[4] = {10, 77, 0, 1};
    // A mask must be one run of set bits followed by clear ones. Here the third byte sets bits
    // again after the second cleared them.
    const uint8_t aucMask[4] = {255, 0, 255, 0};
    const uint8_t aucGateway[4] = {};
    EXPECT_EQ(plat::ENetResult::BadRequest, plat::SetNetIpv4Static(kAdapterInterface, aucAddress, aucMask, aucGateway));
    // The refusal must come before any change, so the adapter still has no address.
    EXPECT_FALSE(Adapter().bHasIpv4);
}

// The flag of SetNetIpv4Automatic decides what follows the static address: with false the adapter
// is left without one, with true it gets a link-local one.
TEST_F(NetInterfaceTest, AutomaticIpv4DropsStaticAddressAndIsIdempotent)
{
    SetAdapterIpv4(ethtest::kAdapterIpv4);
    ASSERT_EQ(plat::ENetResult::Ok, plat::SetNetIpv4Automatic(kAdapterInterface, false));
    EXPECT_FALSE(Adapter().bHasIpv4);
    // Already automatic: still success.
    EXPECT_EQ(plat::ENetResult::Ok, plat::SetNetIpv4Automatic(kAdapterInterface, false));

    ASSERT_EQ(plat::ENetResult::Ok, plat::SetNetIpv4Automatic(kAdapterInterface, true));
    const plat::SNET_INTERFACE stInterface = Adapter();
    ASSERT_TRUE(stInterface.bHasIpv4);
    // 169.254 is the IPv4 link-local range. The last two bytes are not fixed, so they are not
    // checked.
    EXPECT_EQ(169, stInterface.aucIpv4[0]);
    EXPECT_EQ(254, stInterface.aucIpv4[1]);
    EXPECT_EQ(plat::ENetResult::Ok, plat::SetNetIpv4Automatic(kAdapterInterface, true));
}

TEST_F(NetInterfaceTest, Ipv6RecordsTellManualFromLinkLocal)
{
    uint8_t aucAddress[16] = {};
    ASSERT_TRUE(plat::ParseNetAddress(ethtest::kAdapterIpv6, true, aucAddress));
    ASSERT_EQ(plat::ENetResult::Ok, plat::AddNetIpv6Address(kAdapterInterface, aucAddress, 64));
    bool bManual = false;
    bool bLinkLocal = false;
    // A new IPv6 address is tentative until duplicate address detection ends, so the preferred
    // state may come only after some polls.
    ASSERT_TRUE(ethtest::WaitFor([&] {
        // Both flags start over at each poll, so that they must hold in the same snapshot and not
        // in two different ones.
        bManual = false;
        bLinkLocal = false;
        for (const plat::SNET_IPV6_ADDRESS& stAddress : Adapter().vecIpv6) {
            if (stAddress.ulOrigin == plat::NET_ORIGIN_MANUAL &&
                std::memcmp(stAddress.aucAddress, aucAddress, 16) == 0) {
                bManual = stAddress.ulPrefixLength == 64 && stAddress.ulDadState == plat::NET_DAD_PREFERRED;
            }
            if (stAddress.ulOrigin == plat::NET_ORIGIN_LINK_LOCAL) {
                bLinkLocal = stAddress.aucAddress[0] == 0xFE && stAddress.aucAddress[1] == 0x80;
            }
        }
        return bManual && bLinkLocal;
    })) << "manual "
        << bManual << ", link-local " << bLinkLocal;

    ASSERT_EQ(plat::ENetResult::Ok, plat::DeleteNetIpv6Address(kAdapterInterface, aucAddress, 64));
    // There is no wait here: the address must be gone when the delete call returns. The loop keeps
    // the temporary snapshot alive, because its range is a data member of it.
    for (const plat::SNET_IPV6_ADDRESS& stAddress : Adapter().vecIpv6) {
        EXPECT_NE(plat::NET_ORIGIN_MANUAL, stAddress.ulOrigin);
    }
    // Deleting what is not there is a failure of the command.
    EXPECT_EQ(plat::ENetResult::Failed, plat::DeleteNetIpv6Address(kAdapterInterface, aucAddress, 64));
}

// Keeps two states apart: bLinkUp follows the carrier, bEnabled the interface's own switch. Losing
// the peer clears only the first, disabling the interface clears both.
TEST_F(NetInterfaceTest, LinkFollowsThePeerAndTheInterfaceState)
{
    // The link must be up first, otherwise the wait for a lost carrier could succeed without the
    // peer having done anything.
    ASSERT_TRUE(ethtest::WaitFor([&] { return Adapter().bLinkUp; }));
    ASSERT_TRUE(m_net.SetPeerLink(false));
    EXPECT_TRUE(ethtest::WaitFor([&] { return !Adapter().bLinkUp; })) << "carrier lost";
    EXPECT_TRUE(Adapter().bEnabled);
    ASSERT_TRUE(m_net.SetPeerLink(true));
    EXPECT_TRUE(ethtest::WaitFor([&] { return Adapter().bLinkUp; })) << "carrier back";

    // Going down is expected at once, while coming back up needs a wait for the carrier.
    ASSERT_EQ(plat::ENetResult::Ok, plat::SetNetInterfaceEnabled(kAdapterInterface, false));
    EXPECT_FALSE(Adapter().bEnabled);
    EXPECT_FALSE(Adapter().bLinkUp);
    ASSERT_EQ(plat::ENetResult::Ok, plat::SetNetInterfaceEnabled(kAdapterInterface, true));
    EXPECT_TRUE(ethtest::WaitFor([&] { return Adapter().bLinkUp; }));
}

TEST_F(NetInterfaceTest, RouterDiscoverySwitch)
{
    EXPECT_EQ(plat::ENetResult::Ok, plat::SetNetRouterDiscovery(kAdapterInterface, false));
    EXPECT_EQ(plat::ENetResult::Ok, plat::SetNetRouterDiscovery(kAdapterInterface, true));
}

TEST_F(NetInterfaceTest, TcpClientBoundToTheInterfaceReachesThePeer)
{
    SetAdapterIpv4(ethtest::kAdapterIpv4);
    plat::CNetSocket socket;
    // The first flag selects IPv6 and the second UDP, as the other tests' calls show, so this is
    // TCP over IPv4.
    ASSERT_TRUE(socket.Open(false, false));
    ASSERT_TRUE(socket.SetReuseAddress());
    // Port 0 lets the system choose a free local port; the address ties the socket to the adapter.
    ASSERT_TRUE(socket.Bind(ethtest::kAdapterIpv4, 0));
    ASSERT_TRUE(socket.SetHopLimit(64));
    ASSERT_EQ(plat::ENetConnect::Ok, socket.Connect(ethtest::kPeerIpv4, ethtest::kPeerPort, ethtest::kWaitMs));
    const char acData[] = "diagnostic request";
    // sizeof counts the terminator, so 18 characters make 19 bytes. The echoed terminator ends the
    // text that is compared below.
    ASSERT_EQ(static_cast<long>(sizeof(acData)), socket.Send(acData, sizeof(acData)));
    char acEcho[64] = {};
    size_t nRead = 0;
    // TCP is a byte stream, so the echo may arrive in pieces. Each pass appends after what is
    // already there, until all 19 bytes are in. A result of zero or less ends the test, as nRead
    // would otherwise not advance.
    while (nRead < sizeof(acData)) {
        const int iRead = socket.Receive(acEcho + nRead, sizeof(acEcho) - nRead, ethtest::kWaitMs);
        ASSERT_GT(iRead, 0);
        nRead += static_cast<size_t>(iRead);
    }
    EXPECT_STREQ(acData, acEcho);
}

TEST_F(NetInterfaceTest, ConnectFailuresAreToldApart)
{
    SetAdapterIpv4(ethtest::kAdapterIpv4);
    plat::CNetSocket refused;
    ASSERT_TRUE(refused.Open(false, false));
    // The peer is reachable but nothing listens on port 1, so its system answers with a refusal at
    // once.
    EXPECT_EQ(plat::ENetConnect::Refused, refused.Connect(ethtest::kPeerIpv4, 1, ethtest::kWaitMs));

    // Nobody holds this address: no answer at all.
    plat::CNetSocket silent;
    ASSERT_TRUE(silent.Open(false, false));
    EXPECT_EQ(plat::ENetConnect::TimedOut, silent.Connect("10.77.0.99", ethtest::kPeerPort, 300));
    EXPECT_EQ(plat::CNetSocket::kErrorTimedOut, silent.LastError());
}

TEST_F(NetInterfaceTest, ServerAcceptsThePeerOverIpv6)
{
    uint8_t aucAddress[16] = {};
    ASSERT_TRUE(plat::ParseNetAddress(ethtest::kAdapterIpv6, true, aucAddress));
    ASSERT_EQ(plat::ENetResult::Ok, plat::AddNetIpv6Address(kAdapterInterface, aucAddress, 64));
    plat::CNetSocket listener;
    ASSERT_TRUE(listener.Open(true, false));
    // Binding can fail while the new address is still tentative, so it is repeated until it
    // succeeds.
    ASSERT_TRUE(ethtest::WaitFor([&] { return listener.Bind(ethtest::kAdapterIpv6, 0); }));
    ASSERT_TRUE(listener.Listen());
    // The bind asked for port 0, so the real port is known only now; the client needs it.
    const uint16_t usPort = listener.LocalPort();
    plat::CNetSocket peer;
    // Accept gives 0 when the time runs out and 1 when a connection was taken.
    EXPECT_EQ(0, listener.Accept(peer, 50)) << "nobody connected yet";

    // Starts as Failed, so that only a connect that really ran can satisfy the check below.
    plat::ENetConnect eConnect = plat::ENetConnect::Failed;
    plat::CNetSocket client;  // lives on the peer's side
    // The system completes the handshake for a listening socket, so the client can connect and
    // send before Accept is called. The client is declared outside the lambda, which keeps the
    // connection open until the data is read.
    ASSERT_TRUE(m_net.RunOnPeer([&] {
        client.Open(true, false);
        eConnect = client.Connect(ethtest::kAdapterIpv6, usPort, ethtest::kWaitMs);
        client.Send("hi", 2);
    }));
    ASSERT_EQ(plat::ENetConnect::Ok, eConnect);
    ASSERT_EQ(1, listener.Accept(peer, ethtest::kWaitMs));
    // Two bytes are received into four zeroed ones, which leaves a terminator for the text
    // comparison.
    char acData[4] = {};
    EXPECT_EQ(2, peer.Receive(acData, sizeof(acData), ethtest::kWaitMs));
    EXPECT_STREQ("hi", acData);
}

TEST_F(NetInterfaceTest, UdpDatagramIsEchoedByThePeer)
{
    SetAdapterIpv4(ethtest::kAdapterIpv4);
    plat::CNetSocket socket;
    ASSERT_TRUE(socket.Open(false, true));
    ASSERT_TRUE(socket.Bind(ethtest::kAdapterIpv4, 0));
    // The data holds a zero byte, so it is compared by length and not as text.
    const uint8_t aucData[] = {0x02, 0xFD, 0x00, 0x01};
    ASSERT_EQ(4, socket.SendTo(aucData, sizeof(aucData), ethtest::kPeerIpv4, ethtest::kPeerPort));
    uint8_t aucEcho[16] = {};
    std::string strFrom;
    uint16_t usFrom = 0;
    // A datagram arrives whole, so one call is enough, unlike the loop for TCP. The sender must be
    // the address and port the data was sent to.
    ASSERT_EQ(4, socket.ReceiveFrom(aucEcho, sizeof(aucEcho), ethtest::kWaitMs, &strFrom, &usFrom));
    EXPECT_EQ(0, std::memcmp(aucData, aucEcho, 4));
    EXPECT_EQ(ethtest::kPeerIpv4, strFrom);
    EXPECT_EQ(ethtest::kPeerPort, usFrom);
}

}  // namespace
