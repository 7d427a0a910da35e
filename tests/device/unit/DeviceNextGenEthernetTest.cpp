// CDeviceNextGen's vehicle Ethernet: the IP, TCP and UDP connects, the
// Ethernet, IP and socket ioctls and the socket receive relay, against the
// adapter simulator and a vehicle-side peer across a virtual interface pair
// in a private network namespace (the adapter's USB network interface).
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "DeviceTestSupport.h"
#include "common/J2534Defs.h"
#include "device/DeviceNextGen.h"
#include "support/EthernetTestNet.h"
#include "support/FirmwareRequests.h"
#include "support/StatusNames.h"

namespace {

using devicetest::Bytes;
using ethtest::kAdapterInterface;
using kvxsim::SRequest;

// These IDs are what the tests pass to the connect as ulProtocolID. The messages of a socket
// channel carry other IDs: the TCP server relays under 0x8207, the TCP client under 0x8206.
constexpr uint32_t kIPv4 = 0x8203;
constexpr uint32_t kIPv6 = 0x8204;
constexpr uint32_t kUdpIPv4 = 0x12000;
constexpr uint32_t kUdpIPv6 = 0x12003;
constexpr uint32_t kTcpClientIPv4 = 0x12001;
constexpr uint32_t kTcpServerIPv4 = 0x12002;
constexpr uint32_t kEthernet = 0x8015;
constexpr uint8_t kTypeUdp = 0x21;
// The socket state and info values are ioctl IDs given to vIoctl directly. The two TTL values are
// parameters instead and travel inside an SCONFIG with GET_CONFIG or SET_CONFIG.
constexpr uint32_t kGetSocketState = 0x8023;
constexpr uint32_t kGetListeningSocketState = 0x8024;
constexpr uint32_t kGetIPv4Info = 0x8025;
constexpr uint32_t kGetIPv6Info = 0x8026;
constexpr uint32_t kIPv4Ttl = 0x806A;
constexpr uint32_t kIPv6Ttl = 0x806C;

// What the channels' receive callback was given.
std::mutex g_rxLock;
// Pairs of protocol ID and message bytes in order of arrival. The list is global because the
// callback's arguments offer no place for a test's own context. Hold g_rxLock for every access.
std::vector<std::pair<uint32_t, Bytes>> g_vecRx;

// Copies the bytes out of the message, so an entry does not depend on pucDataBuffer after the
// callback has returned.
void RxCallback(PASSTHRU_MSG* pMsg, CProtocolBase*)
{
    std::lock_guard<std::mutex> lock(g_rxLock);
    g_vecRx.emplace_back(pMsg->ulProtocolID, Bytes(pMsg->pucDataBuffer, pMsg->pucDataBuffer + pMsg->ulDataSize));
}

// Answers a copy made under the lock. A test can index it freely while more messages arrive, but
// must call again to see them.
std::vector<std::pair<uint32_t, Bytes>> Received()
{
    std::lock_guard<std::mutex> lock(g_rxLock);
    return g_vecRx;
}

// Builds the 20-byte IPv4 connect descriptor: mode in byte 0, wait time in milliseconds in bytes 4
// to 7, address in 8 to 11, mask in 12 to 15. The remaining bytes stay 0. The tests use mode 0
// with a fixed address and mode 2 for DHCP.
Bytes IPv4Descriptor(uint32_t ulMode, const char* pszAddress)
{
    Bytes vecDescriptor(20, 0);
    vecDescriptor[0] = static_cast<uint8_t>(ulMode);
    const uint32_t ulWaitMs = 2000;
    // The wait time is copied in the host's byte order, while the address and mask are stored as
    // they read, first octet first.
    std::memcpy(&vecDescriptor[4], &ulWaitMs, 4);
    plat::ParseNetAddress(pszAddress, false, &vecDescriptor[8]);
    const uint8_t aucMask[4] = {255, 255, 255, 0};
    std::memcpy(&vecDescriptor[12], aucMask, 4);
    return vecDescriptor;
}

// The 16 address bytes start at offset 4 and fill the 20-byte descriptor exactly to its end.
Bytes IPv6Descriptor(const char* pszAddress)
{
    Bytes vecDescriptor(20, 0);
    plat::ParseNetAddress(pszAddress, true, &vecDescriptor[4]);
    return vecDescriptor;
}

// Eight bytes: local port, remote port, IPv4 address. The ports are in host byte order, so on a
// little-endian PC 13401 (0x3459) is stored as 59 34.
Bytes TcpDescriptor(uint16_t usLocalPort, uint16_t usRemotePort, const char* pszRemote)
{
    Bytes vecDescriptor(8, 0);
    std::memcpy(&vecDescriptor[0], &usLocalPort, 2);
    std::memcpy(&vecDescriptor[2], &usRemotePort, 2);
    plat::ParseNetAddress(pszRemote, false, &vecDescriptor[4]);
    return vecDescriptor;
}

// Gives each test an open device on a fresh virtual link. A test calls Connected() for the
// channels that must work and Connect() where the status itself is the subject.
class DeviceNextGenEthernetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        {
            // The list is global and outlives a test, so messages of an earlier test in the same
            // process would otherwise satisfy the next one's wait.
            std::lock_guard<std::mutex> lock(g_rxLock);
            g_vecRx.clear();
        }
        // The namespace comes first: the simulator then listens inside it.
        ETH_TEST_NET_START(m_net);
        // Set before the device is opened, and again for each test, because the test without an
        // interface leaves this process-wide setting empty.
        plat::SetSetting("KVX_ETH_INTERFACE", kAdapterInterface);
        devicetest::StartSimulator(m_sim);
        ASSERT_TRUE(m_trace.Open(m_folder.Path("logs/trace.csv"), 0xF, "", 4096));
        uint32_t ulResult = 0;
        // The device keeps working with the trace log whose address it is given here, so m_trace
        // has to stay alive and open until the device is gone.
        m_pDevice = devicetest::OpenNamedDevice(&m_trace, nullptr, &ulResult);
        ASSERT_STATUS(STATUS_NOERROR, ulResult);
        // Without this wait the first connect of a test could meet a link that is still coming up
        // and get ERR_LINK_DOWN.
        ASSERT_TRUE(ethtest::WaitFor([] { return Get_Link_State(kAdapterInterface) == IPM_LINK_UP; }));
    }
    // The device goes first because it holds a pointer to the trace log. The router manager is
    // shut down last, when no device is left to use it.
    void TearDown() override
    {
        m_pDevice.reset();
        m_trace.Close();
        CRouterManagerThread::Shutdown();
    }

    // The descriptor is taken by value because the connect wants a pointer to writable bytes. The
    // index is set to 0 beforehand, so a test can see whether a failed connect touched it.
    uint32_t Connect(uint32_t ulProtocolID, Bytes vecDescriptor, uint32_t* pulIndex)
    {
        *pulIndex = 0;
        // An empty descriptor is passed as a real null pointer; data() of an empty vector need not
        // be null.
        return m_pDevice->vConnectProtocol(ulProtocolID, 0, 0, 0, 0, nullptr, &RxCallback, nullptr, pulIndex,
                                           vecDescriptor.empty() ? nullptr : vecDescriptor.data());
    }
    // For channels a test depends on. A failed connect is recorded with its protocol ID in hex but
    // does not stop the test, so a caller that needs the index must check it.
    uint32_t Connected(uint32_t ulProtocolID, Bytes vecDescriptor)
    {
        uint32_t ulIndex = 0;
        EXPECT_STATUS(STATUS_NOERROR, Connect(ulProtocolID, std::move(vecDescriptor), &ulIndex))
            << std::hex << ulProtocolID;
        return ulIndex;
    }
    // The parameter is preset with 0xDEADBEEF, so a read that reports success without writing a
    // value shows up in the comparison. The caller's value is overwritten on failure too.
    uint32_t GetConfig(uint32_t ulIndex, uint32_t ulParameter, uint32_t* pulValue)
    {
        SCONFIG stConfig{ulParameter, 0xDEADBEEF};
        const uint32_t ulStatus = m_pDevice->vIoctl(ulIndex, GET_CONFIG, &stConfig, nullptr);
        *pulValue = stConfig.ulValue;
        return ulStatus;
    }
    // Passes a single SCONFIG as the ioctl's input, the same shape GetConfig() uses, and not a
    // counted list.
    uint32_t SetConfig(uint32_t ulIndex, uint32_t ulParameter, uint32_t ulValue)
    {
        SCONFIG stConfig{ulParameter, ulValue};
        return m_pDevice->vIoctl(ulIndex, SET_CONFIG, &stConfig, nullptr);
    }
    // Expects success on every call. Used as the condition of a wait, a single refused poll
    // therefore fails the test even if a later poll sees the desired state.
    uint32_t SocketState(uint32_t ulIndex, uint32_t ulIoctl = kGetSocketState)
    {
        uint32_t ulState = 0xFFFF;
        EXPECT_STATUS(STATUS_NOERROR, m_pDevice->vIoctl(ulIndex, ulIoctl, nullptr, &ulState));
        return ulState;
    }

    // Members are destroyed in reverse order, so the network namespace declared first outlives the
    // simulator that listens inside it.
    ethtest::CEthernetTestNet m_net;
    devicetest::CTestFolder m_folder;
    kvxsim::CAdapterSim m_sim;
    CTraceLogFile m_trace;
    std::unique_ptr<CDeviceNextGen> m_pDevice;
};

TEST_F(DeviceNextGenEthernetTest, LinkDownRefusesConnectsAndIoctlsOfTheLogicalChannels)
{
    // Both channels are opened while the link is up. Their indexes are valid later on, so the
    // refusals below come from the link and not from a bad index.
    const uint32_t ulIPv4 = Connected(kIPv4, IPv4Descriptor(0, ethtest::kAdapterIpv4));
    const uint32_t ulServer = Connected(kTcpServerIPv4, TcpDescriptor(0, 0, "0.0.0.0"));
    ASSERT_TRUE(m_net.SetPeerLink(false));
    // Taking down the peer's end reaches the adapter's interface with a delay; the checks start
    // once Get_Link_State has seen it.
    ASSERT_TRUE(ethtest::WaitFor([] { return Get_Link_State(kAdapterInterface) != IPM_LINK_UP; }));

    struct SCase {
        uint32_t ulProtocolID;
        Bytes vecDescriptor;
    };
    // The first and last entries repeat connects that succeeded above with the same descriptors,
    // so the link is the one thing that has changed.
    const SCase aConnects[] = {{kIPv4, IPv4Descriptor(0, ethtest::kAdapterIpv4)},
                               {kIPv6, IPv6Descriptor(ethtest::kAdapterIpv6)},
                               {kTcpClientIPv4, TcpDescriptor(0, ethtest::kPeerPort, ethtest::kPeerIpv4)},
                               {kTcpServerIPv4, TcpDescriptor(0, 0, "0.0.0.0")}};
    for (const SCase& c : aConnects) {
        uint32_t ulIndex = 0;
        EXPECT_STATUS(ERR_LINK_DOWN, Connect(c.ulProtocolID, c.vecDescriptor, &ulIndex)) << std::hex << c.ulProtocolID;
    }
    uint32_t ulValue = 0;
    EXPECT_STATUS(ERR_LINK_DOWN, GetConfig(ulIPv4, kIPv4Ttl, &ulValue));
    // Thirteen bytes hold the whole IPv4 record; the next test puts a guard byte directly behind
    // them.
    uint8_t aucInfo[13] = {};
    EXPECT_STATUS(ERR_LINK_DOWN, m_pDevice->vIoctl(ulIPv4, kGetIPv4Info, nullptr, aucInfo));
    EXPECT_STATUS(ERR_LINK_DOWN, m_pDevice->vIoctl(ulServer, kGetSocketState, nullptr, &ulValue));
    EXPECT_STATUS(ERR_LINK_DOWN, m_pDevice->vIoctl(ulServer, kGetListeningSocketState, nullptr, &ulValue));
}

TEST_F(DeviceNextGenEthernetTest, IPv4ConnectSetsTheAddressAndTheDisconnectUndoesIt)
{
    const uint32_t ulIndex = Connected(kIPv4, IPv4Descriptor(0, ethtest::kAdapterIpv4));
    ASSERT_NE(0u, ulIndex);
    uint8_t aucInfo[14] = {};
    aucInfo[13] = 0xA5;  // past the record
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vIoctl(ulIndex, kGetIPv4Info, nullptr, aucInfo));
    // The record starts with the four address bytes, followed by the four mask bytes at offset 4.
    // The mask is the one IPv4Descriptor() wrote.
    EXPECT_EQ(ethtest::kAdapterIpv4, plat::NetAddressText(false, aucInfo));
    EXPECT_EQ("255.255.255.0", plat::NetAddressText(false, aucInfo + 4));
    EXPECT_EQ(0xA5, aucInfo[13]);

    uint32_t ulValue = 0;
    ASSERT_STATUS(STATUS_NOERROR, GetConfig(ulIndex, kIPv4Ttl, &ulValue));
    EXPECT_EQ(64u, ulValue) << "the connect sets the TTL";
    // This parameter can be read but not set: the attempt below gets ERR_NOT_SUPPORTED, whereas a
    // bad value for a settable parameter gets ERR_FAILED and an error text.
    ASSERT_STATUS(STATUS_NOERROR, GetConfig(ulIndex, 0x8069, &ulValue));
    EXPECT_EQ(0u, ulValue);
    EXPECT_STATUS(ERR_NOT_SUPPORTED, SetConfig(ulIndex, 0x8069, 1));
    EXPECT_STATUS(ERR_FAILED, SetConfig(ulIndex, kIPv4Ttl, 0)) << "a TTL of 0 is refused";
    EXPECT_EQ("Internal Ioctl Error.", devicetest::LastError());

    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vDisconnectProtocol(ulIndex));
    // Asks the system about the interface and not the device, since the channel no longer exists.
    // The answer must be that no configured address is found.
    IPV4_ADDRESS_ANSWER stAnswer;
    EXPECT_FALSE(FindAdapterInfo(kAdapterInterface, stAnswer)) << "the interface is automatic again";
}

TEST_F(DeviceNextGenEthernetTest, IPv4ConnectThatCannotHoldItsAddressFails)
{
    uint32_t ulIndex = 0;
    // DHCP, and nobody answers on the link.
    Bytes vecDescriptor = IPv4Descriptor(2, "0.0.0.0");
    // Replaces the 2000 ms that IPv4Descriptor() wrote at the same offset, so the unanswered DHCP
    // attempt gives up after 200 ms.
    const uint32_t ulWaitMs = 200;
    std::memcpy(&vecDescriptor[4], &ulWaitMs, 4);
    EXPECT_STATUS(ERR_FAILED, Connect(kIPv4, vecDescriptor, &ulIndex));
    EXPECT_STATUS(ERR_FAILED, Connect(kIPv4, Bytes(), &ulIndex)) << "no descriptor";
}

TEST_F(DeviceNextGenEthernetTest, TtlIsSharedByBothFamilies)
{
    const uint32_t ulIPv4 = Connected(kIPv4, IPv4Descriptor(0, ethtest::kAdapterIpv4));
    const uint32_t ulIPv6 = Connected(kIPv6, IPv6Descriptor(ethtest::kAdapterIpv6));
    // Set after both connects, because the IPv4 connect itself sets the TTL to 64. The value 100
    // differs from that, so reading the default back cannot pass.
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(ulIPv4, kIPv4Ttl, 100));
    uint32_t ulValue = 0;
    ASSERT_STATUS(STATUS_NOERROR, GetConfig(ulIPv6, kIPv6Ttl, &ulValue));
    EXPECT_EQ(100u, ulValue);
}

TEST_F(DeviceNextGenEthernetTest, IPv6RecordIsWrittenWithinTheCallersRoom)
{
    const uint32_t ulIndex = Connected(kIPv6, IPv6Descriptor(ethtest::kAdapterIpv6));
    // The interface holds a manual and a link-local address; room for one.
    std::vector<uint8_t> vecRecord(4 + 24 + 24, 0xA5);
    // The leading count works in both directions: on entry it says how many 24-byte entries fit,
    // on return how many were written.
    const uint32_t ulRoom = 1;
    std::memcpy(vecRecord.data(), &ulRoom, 4);
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vIoctl(ulIndex, kGetIPv6Info, nullptr, vecRecord.data()));
    uint32_t ulCount = 0;
    std::memcpy(&ulCount, vecRecord.data(), 4);
    EXPECT_EQ(1u, ulCount);
    // With room for one entry the record ends at 4 + 24 = 28, so the 24 bytes from there on must
    // still hold their 0xA5 filling.
    EXPECT_EQ(Bytes(24, 0xA5), Bytes(vecRecord.begin() + 28, vecRecord.end())) << "nothing past the room";

    std::vector<uint8_t> vecFull(4 + 5 * 24, 0);
    const uint32_t ulFive = 5;
    std::memcpy(vecFull.data(), &ulFive, 4);
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vIoctl(ulIndex, kGetIPv6Info, nullptr, vecFull.data()));
    std::memcpy(&ulCount, vecFull.data(), 4);
    bool bManual = false;
    // Entry i starts at 4 + i * 24 with the 16 address bytes and has its kind at offset 20. For i
    // = 1 that is the address at 28 and the kind at 48. The loop searches, so the order of the
    // manual and link-local addresses does not matter.
    for (uint32_t i = 0; i < ulCount; ++i) {
        uint32_t ulKind = 0;
        std::memcpy(&ulKind, &vecFull[4 + i * 24 + 20], 4);
        bManual = bManual || (ulKind == IPV6_KIND_MANUAL &&
                              plat::NetAddressText(true, &vecFull[4 + i * 24]) == ethtest::kAdapterIpv6);
    }
    EXPECT_TRUE(bManual) << ulCount << " entries";
}

TEST_F(DeviceNextGenEthernetTest, TcpServerRelaysThePeersDataAndReportsItsState)
{
    // The socket channel needs an IPv4 address on the interface first. The index is not kept
    // because the test has no further use for this channel.
    Connected(kIPv4, IPv4Descriptor(0, ethtest::kAdapterIpv4));
    const uint16_t usPort = 13401;
    const uint32_t ulIndex = Connected(kTcpServerIPv4, TcpDescriptor(usPort, 0, "0.0.0.0"));
    // Checked with ASSERT because the wait below dereferences the module on every poll.
    ASSERT_NE(nullptr, m_pDevice->SocketModule(ulIndex));
    ASSERT_TRUE(
        ethtest::WaitFor([&] { return m_pDevice->SocketModule(ulIndex)->LocalState() == SOCKET_STATE_LISTENING; }));
    // This state describes the connection to a peer and not the listener, so it reads closed
    // although the server is listening.
    EXPECT_EQ(SOCKET_STATE_CLOSED, SocketState(ulIndex)) << "no peer yet";

    // Declared outside the lambda, so the connection is still open when the states are checked
    // further down.
    plat::CNetSocket peer;
    // The calls inside do not check their results; a failed connect or send shows as the wait for
    // received data running out.
    ASSERT_TRUE(m_net.RunOnPeer([&] {
        peer.Open(false, false);
        peer.Connect(ethtest::kAdapterIpv4, usPort, ethtest::kWaitMs);
        peer.Send("\x02\xFD\x80\x01", 4);
    }));
    ASSERT_TRUE(ethtest::WaitFor([&] { return !Received().empty(); }));
    EXPECT_EQ(0x8207u, Received()[0].first);
    EXPECT_EQ((Bytes{0x02, 0xFD, 0x80, 0x01}), Received()[0].second);
    EXPECT_EQ(SOCKET_STATE_CONNECTED, SocketState(ulIndex));
    EXPECT_EQ(SOCKET_STATE_CONNECTED, SocketState(ulIndex, kGetListeningSocketState));

    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vDisconnectProtocol(ulIndex));
    EXPECT_EQ(nullptr, m_pDevice->SocketModule(ulIndex));
}

TEST_F(DeviceNextGenEthernetTest, TcpClientConnectsToThePeerAndReceivesItsEcho)
{
    Connected(kIPv4, IPv4Descriptor(0, ethtest::kAdapterIpv4));
    const uint32_t ulIndex = Connected(kTcpClientIPv4, TcpDescriptor(0, ethtest::kPeerPort, ethtest::kPeerIpv4));
    // The connect may return before the TCP connection stands, so the state is polled before
    // anything is written.
    ASSERT_TRUE(ethtest::WaitFor([&] { return SocketState(ulIndex) == SOCKET_STATE_CONNECTED; }));
    uint32_t ulState = 0;
    EXPECT_STATUS(ERR_INVALID_IOCTL_ID, m_pDevice->vIoctl(ulIndex, kGetListeningSocketState, nullptr, &ulState))
        << "a client has no listening socket";
    uint8_t aucData[] = {0x10, 0x03};
    PASSTHRU_MSG stMsg{};
    stMsg.ulProtocolID = 0x8206;
    stMsg.ulDataSize = sizeof(aucData);
    stMsg.pucDataBuffer = aucData;
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vWriteMsgs(ulIndex, &stMsg, nullptr));
    ASSERT_TRUE(ethtest::WaitFor([&] { return !Received().empty(); }));
    EXPECT_EQ(0x8206u, Received()[0].first);
    EXPECT_EQ((Bytes{0x10, 0x03}), Received()[0].second);

    // The peer goes away: the write fails and the state says closed.
    ASSERT_TRUE(m_net.SetPeerLink(false));
    // The same message was accepted above. Waiting for the link to read down makes the link state
    // the reason for the refusal that follows.
    ASSERT_TRUE(ethtest::WaitFor([] { return Get_Link_State(kAdapterInterface) != IPM_LINK_UP; }));
    EXPECT_STATUS(ERR_LINK_DOWN, m_pDevice->vWriteMsgs(ulIndex, &stMsg, nullptr));
}

TEST_F(DeviceNextGenEthernetTest, TcpWriteBeforeThePeerIsAcceptedFails)
{
    Connected(kIPv4, IPv4Descriptor(0, ethtest::kAdapterIpv4));
    // Nobody connects to this server, so its port does not matter and is left at 0.
    const uint32_t ulIndex = Connected(kTcpServerIPv4, TcpDescriptor(0, 0, "0.0.0.0"));
    uint8_t aucData[] = {0x01};
    PASSTHRU_MSG stMsg{};
    stMsg.ulProtocolID = 0x8207;
    stMsg.ulDataSize = sizeof(aucData);
    stMsg.pucDataBuffer = aucData;
    // The link is up here, so the write is refused for lack of a peer, with ERR_FAILED and a text,
    // and not with ERR_LINK_DOWN.
    EXPECT_STATUS(ERR_FAILED, m_pDevice->vWriteMsgs(ulIndex, &stMsg, nullptr));
    EXPECT_EQ("Socket Failed", devicetest::LastError());
}

// The same client connect works in the echo test, where an IPv4 channel has set the address first.
// That step is left out here.
TEST_F(DeviceNextGenEthernetTest, TcpConnectWithoutAddressOnTheInterfaceFails)
{
    uint32_t ulIndex = 0;
    EXPECT_STATUS(ERR_FAILED,
                  Connect(kTcpClientIPv4, TcpDescriptor(0, ethtest::kPeerPort, ethtest::kPeerIpv4), &ulIndex));
    EXPECT_EQ(0u, ulIndex);
}

TEST_F(DeviceNextGenEthernetTest, UdpChannelsShareTheUdpServerAndWriteThroughIt)
{
    const uint16_t usPort = 13400;
    // The UDP descriptor is just the two raw bytes of the local port in host byte order: 13400
    // (0x3458) gives 58 34 on a little-endian PC.
    const Bytes vecPort(reinterpret_cast<const uint8_t*>(&usPort), reinterpret_cast<const uint8_t*>(&usPort) + 2);
    const uint32_t ulFirst = Connected(kUdpIPv4, vecPort);
    const uint8_t ucServerId = m_pDevice->ServerId(kTypeUdp, 0);
    ASSERT_NE(0, ucServerId) << "the UDP server is open and recorded";
    // The second channel uses the other address family with the same port, and the recorded server
    // ID must not change.
    const uint32_t ulSecond = Connected(kUdpIPv6, vecPort);
    EXPECT_EQ(ucServerId, m_pDevice->ServerId(kTypeUdp, 0));
    size_t nOpens = 0;
    for (const SRequest& request : m_sim.Requests()) {
        // The size is tested before the first byte is read, since a request may carry no data.
        // Counting covers all requests since the simulator started, so an open by either connect
        // is seen.
        nOpens += request.ucCommand == fwreq::kServerOpen && request.vData.size() >= 1 && request.vData[0] == kTypeUdp
                      ? 1u
                      : 0u;
    }
    EXPECT_EQ(1u, nOpens) << "opened once, then shared";

    // Forgets the open requests, so that a match below comes from traffic after this point.
    m_sim.ClearRequests();
    Bytes vecData = {0x02, 0xFD, 0x00, 0x05};
    PASSTHRU_MSG stMsg{};
    stMsg.ulProtocolID = 0x8205;
    stMsg.ulDataSize = static_cast<uint32_t>(vecData.size());
    stMsg.pucDataBuffer = vecData.data();
    // Written through the second channel, the one that opened no server of its own.
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vWriteMsgs(ulSecond, &stMsg, nullptr));
    bool bWritten = false;
    for (const SRequest& request : m_sim.Requests()) {
        bWritten = bWritten || request.ucDest == ucServerId;
    }
    EXPECT_TRUE(bWritten) << "the write went to the UDP server";
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vDisconnectProtocol(ulFirst));
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vDisconnectProtocol(ulSecond));
}

TEST_F(DeviceNextGenEthernetTest, EthernetChannelIoctlsReachTheEthernetServer)
{
    uint32_t ulIndex = 0;
    // Called directly because the Connect() helper passes 0 for the rate, and this channel is
    // opened with 100000000, which parameter 1 reads back below.
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vConnectProtocol(kEthernet, 0, 100000000, 1, 0, nullptr, nullptr, nullptr,
                                                              &ulIndex, nullptr));
    const uint8_t ucServerId = m_pDevice->Connection(ulIndex).u1ServerId;
    ASSERT_NE(0, ucServerId);
    uint32_t ulValue = 0;
    ASSERT_STATUS(STATUS_NOERROR, GetConfig(ulIndex, 1, &ulValue));
    EXPECT_EQ(100000000u, ulValue);
    uint8_t aucMac[6] = {};
    SBYTE_ARRAY stMac{sizeof(aucMac), aucMac};
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vIoctl(ulIndex, 0x8021, nullptr, &stMac));
    EXPECT_EQ((Bytes{0x02, 0x00, 0x5E, 0x10, 0x00, 0x01}), Bytes(aucMac, aucMac + 6));

    // The rate and the MAC address go to the adapter and are read back from it.
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(ulIndex, 1, 10000000));
    ASSERT_STATUS(STATUS_NOERROR, GetConfig(ulIndex, 1, &ulValue));
    EXPECT_EQ(10000000u, ulValue);
    ASSERT_STATUS(STATUS_NOERROR, GetConfig(ulIndex, 0x8068, &ulValue));
    EXPECT_EQ(1u, ulValue) << "reported inverted";
    uint8_t aucNewMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    SBYTE_ARRAY stNewMac{sizeof(aucNewMac), aucNewMac};
    // The set ioctl takes the byte array as input and the get ioctl (0x8021) as output. The second
    // read reuses stMac, so the old address in aucMac has to be overwritten for the comparison to
    // pass.
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vIoctl(ulIndex, 0x8020, &stNewMac, nullptr));
    plat::SNET_INTERFACE stInterface;
    ASSERT_TRUE(plat::FindNetInterface(kAdapterInterface, stInterface));
    EXPECT_TRUE(stInterface.bEnabled) << "the PC's interface was reset and is up again";
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vIoctl(ulIndex, 0x8021, nullptr, &stMac));
    EXPECT_EQ(Bytes(aucNewMac, aucNewMac + 6), Bytes(aucMac, aucMac + 6));

    // No link: the rate is 0.
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(ulIndex, 1, 0));
    EXPECT_STATUS(ERR_LINK_STATE_INCORRECT, GetConfig(ulIndex, 1, &ulValue));
    EXPECT_EQ("Invalid.", devicetest::LastError());

    struct SCase {
        uint32_t ulValue;
        Bytes vecSent;
    };
    // The value goes out as its low 16 bits, high byte first, behind a constant first byte: 4700
    // is 0x125C and gives 12 5C, 510 is 0x01FE and gives 01 FE. 0xFFFFFFFF becomes FF FF.
    const SCase aPullUps[] = {{4700, {0x03, 0x12, 0x5C}}, {0xFFFFFFFF, {0x03, 0xFF, 0xFF}}, {510, {0x03, 0x01, 0xFE}}};
    for (const SCase& c : aPullUps) {
        // Cleared for each case, so a request of an earlier value cannot satisfy this one.
        m_sim.ClearRequests();
        uint32_t ulPullUp = c.ulValue;
        ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vIoctl(ulIndex, 0x8022, &ulPullUp, nullptr));
        bool bSent = false;
        for (const SRequest& request : m_sim.Requests()) {
            bSent = bSent || (request.ucDest == ucServerId && request.vData == c.vecSent);
        }
        EXPECT_TRUE(bSent) << c.ulValue;
    }
}

// Stands outside the fixture because SetUp() would name the interface. The empty setting has to be
// in place before the device is opened.
TEST(DeviceNextGenEthernetNoInterface, LogicalChannelsNeedANamedInterface)
{
    devicetest::CTestFolder folder;
    plat::SetSetting("KVX_ETH_INTERFACE", "");
    kvxsim::CAdapterSim sim;
    devicetest::StartSimulator(sim);
    CTraceLogFile trace;
    uint32_t ulResult = 0;
    std::unique_ptr<CDeviceNextGen> pDevice = devicetest::OpenNamedDevice(&trace, nullptr, &ulResult);
    ASSERT_STATUS(STATUS_NOERROR, ulResult);
    Bytes vecDescriptor = IPv4Descriptor(0, "10.9.9.9");
    uint32_t ulIndex = 0;
    // A missing interface name is reported just like a link that is down. The open itself
    // succeeded, so only the logical channel is affected.
    EXPECT_STATUS(ERR_LINK_DOWN, pDevice->vConnectProtocol(kIPv4, 0, 0, 0, 0, nullptr, nullptr, nullptr, &ulIndex,
                                                           vecDescriptor.data()));
    pDevice.reset();
    CRouterManagerThread::Shutdown();
}

}  // namespace
