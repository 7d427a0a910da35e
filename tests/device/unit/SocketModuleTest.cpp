// C_SocketModule against a vehicle-side peer across a virtual interface pair
// in a private network namespace.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "device/IPModule.h"
#include "device/SocketModule.h"
#include "support/EthernetTestNet.h"

namespace {

using ethtest::kAdapterInterface;
using Bytes = std::vector<uint8_t>;

// One call of the module's callback. The bytes are copied into the struct, so a test can look at
// them long after the call has returned.
struct SEVENT {
    uint32_t ulEvent;
    Bytes data;
};

// What the module's callback reported.
class CEventLog {
public:
    // The log itself travels as pUserData, which is why a static function can serve as the
    // callback. Tests hand over &m_log together with this function; any other pointer there would
    // make the cast below invalid.
    static void Callback(void* pUserData, C_SocketModule* /*pModule*/, uint32_t ulEvent, const uint8_t* pData,
                         uint32_t ulLength)
    {
        auto* pLog = static_cast<CEventLog*>(pUserData);
        std::lock_guard<std::mutex> lock(pLog->m_lock);
        pLog->m_vecEvents.push_back({ulEvent, Bytes(pData, pData + ulLength)});
    }

    // Returns a copy taken under the lock, so a caller can loop over it while further callbacks
    // append to the log.
    std::vector<SEVENT> Events()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_vecEvents;
    }

    // The bytes of every data event, in order.
    Bytes Data()
    {
        // TCP keeps the order of bytes but not the borders of sends, so the tests compare the
        // joined bytes and not single events.
        Bytes data;
        for (const SEVENT& event : Events()) {
            if (event.ulEvent == SOCKET_EVENT_DATA) {
                data.insert(data.end(), event.data.begin(), event.data.end());
            }
        }
        return data;
    }

    // Counts failure events whose data is exactly the one byte ucByte. A failure with another
    // code, or with more than one byte of data, does not count.
    size_t Failures(uint8_t ucByte)
    {
        size_t nCount = 0;
        for (const SEVENT& event : Events()) {
            nCount += event.ulEvent == SOCKET_EVENT_FAILURE && event.data == Bytes{ucByte} ? 1u : 0u;
        }
        return nCount;
    }

private:
    // Guards m_vecEvents, which the callback fills while the test thread polls it.
    std::mutex m_lock;
    std::vector<SEVENT> m_vecEvents;
};

// Gives the adapter interface a static IPv4 address and keeps the log and the error buffer. The
// tests create their modules as locals of the test body, so a module is destroyed before m_log, to
// which its callback holds a pointer.
class SocketModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ETH_TEST_NET_START(m_net);
        uint8_t aucAddress[4] = {};
        const uint8_t aucMask[4] = {255, 255, 255, 0};
        const uint8_t aucGateway[4] = {};
        ASSERT_TRUE(plat::ParseNetAddress(ethtest::kAdapterIpv4, false, aucAddress));
        ASSERT_EQ(IPM_OK, SetIPv4Address(aucAddress, aucMask, aucGateway, IPV4_MODE_STATIC, kAdapterInterface));
    }

    // Starts a client with local port 0, so the system picks the port. The defaults give IPv4; the
    // IPv6 tests pass 1 together with an IPv6 peer address. SM_OK does not mean connected: a
    // refused connection is reported later through the log.
    uint32_t StartClient(C_SocketModule& module, uint16_t usRemotePort, uint32_t ulIPVersion = 0,
                         const char* pszRemote = ethtest::kPeerIpv4)
    {
        return module.Initialize(SOCKET_ROLE_CLIENT, kAdapterInterface, ulIPVersion, pszRemote, usRemotePort, 0,
                                 &CEventLog::Callback, &m_log, m_szError, &m_ulErrorLength);
    }

    // Shares m_szError with the other calls of the fixture, so a test checks the text directly
    // after the call it belongs to.
    uint32_t State(C_SocketModule& module) { return module.GetState(m_szError, &m_ulErrorLength); }

    ethtest::CEthernetTestNet m_net;
    CEventLog m_log;
    char m_szError[64] = {};
    uint32_t m_ulErrorLength = 0;
};

TEST(SocketModuleUnset, ModuleWithoutRoleAnswersInvalidSocket)
{
    C_SocketModule module;
    char szError[64] = {};
    uint32_t ulLength = 0;
    const uint8_t aucData[] = {1, 2, 3};
    EXPECT_EQ(SM_NO_SOCKET, module.Send(aucData, sizeof(aucData), szError, &ulLength));
    EXPECT_STREQ("Invalid Socket", szError);
    EXPECT_EQ(std::strlen("Invalid Socket"), ulLength);
    // The arguments are checked before the socket: this module has no socket either, yet the
    // answer is about the parameters.
    EXPECT_EQ(SM_BAD_ARGUMENTS, module.Send(nullptr, 0, szError, &ulLength));
    EXPECT_STREQ("Invalid Parameters", szError);
    EXPECT_EQ(SM_NO_SOCKET, module.GetState(szError, &ulLength));
    EXPECT_EQ(SM_OK, module.Un_Initialize());
    // Without an interface name nothing is opened.
    EXPECT_EQ(SM_BAD_ARGUMENTS,
              module.Initialize(SOCKET_ROLE_CLIENT, "", 0, "10.0.0.1", 1, 0, nullptr, nullptr, szError, &ulLength));
}

TEST_F(SocketModuleTest, ClientExchangesDataWithThePeer)
{
    g_ulDefaultTTL = 64;
    C_SocketModule module;
    ASSERT_EQ(SM_OK, StartClient(module, ethtest::kPeerPort));
    EXPECT_EQ(ethtest::kAdapterIpv4, module.LocalAddress()) << "bound to the interface's address";
    // The connection is made after Initialize has returned, so the state has to be polled before
    // the first Send.
    ASSERT_TRUE(ethtest::WaitFor([&] { return State(module) == SOCKET_STATE_CONNECTED; }));

    Bytes request(3000);  // more than one receive block
    // Neighbouring bytes differ, for example 252 at index 36 and 3 at index 37 (259 cut to eight
    // bits), so a lost or swapped byte shows in the comparison.
    for (size_t i = 0; i < request.size(); ++i) {
        request[i] = static_cast<uint8_t>(i * 7);
    }
    ASSERT_EQ(SM_OK, module.Send(request.data(), static_cast<uint32_t>(request.size()), m_szError, &m_ulErrorLength));
    // The peer sends the request back, possibly in several pieces. Waiting for at least the full
    // size lets surplus bytes through to the comparison, which then fails.
    ASSERT_TRUE(ethtest::WaitFor([&] { return m_log.Data().size() >= request.size(); }));
    EXPECT_EQ(request, m_log.Data());
    for (const SEVENT& event : m_log.Events()) {
        EXPECT_LE(event.data.size(), C_SocketModule::kReceiveBlock);
    }
    EXPECT_EQ(SM_OK, module.Un_Initialize());
    // Checked without waiting: both threads must have ended by the time Un_Initialize returns.
    EXPECT_FALSE(module.IsReceiveRunning());
    EXPECT_FALSE(module.IsWorkerRunning());
}

TEST_F(SocketModuleTest, ClientOverIpv6)
{
    uint8_t aucAddress[16] = {};
    ASSERT_TRUE(plat::ParseNetAddress(ethtest::kAdapterIpv6, true, aucAddress));
    // SetUp has set only the IPv4 address, so the IPv6 one must be in place before the client
    // looks for an address to bind to.
    ASSERT_EQ(IPM_OK, SetIPv6Address(aucAddress, 0, IPV6_MODE_STATIC, kAdapterInterface));
    C_SocketModule module;
    ASSERT_EQ(SM_OK, StartClient(module, ethtest::kPeerPort, 1, ethtest::kPeerIpv6));
    EXPECT_EQ(ethtest::kAdapterIpv6, module.LocalAddress());
    ASSERT_TRUE(ethtest::WaitFor([&] { return State(module) == SOCKET_STATE_CONNECTED; }));
    const uint8_t aucData[] = {0x02, 0xFD, 0x80, 0x01};
    ASSERT_EQ(SM_OK, module.Send(aucData, sizeof(aucData), m_szError, &m_ulErrorLength));
    ASSERT_TRUE(ethtest::WaitFor([&] { return m_log.Data().size() >= sizeof(aucData); }));
    EXPECT_EQ(Bytes(aucData, aucData + sizeof(aucData)), m_log.Data());
}

TEST_F(SocketModuleTest, RefusedConnectIsAFailureEventAndClosesTheEndpoint)
{
    C_SocketModule module;
    // The test relies on nothing listening on the peer's port 1. Initialize still answers SM_OK,
    // and the refusal arrives as a failure event.
    ASSERT_EQ(SM_OK, StartClient(module, 1));
    ASSERT_TRUE(ethtest::WaitFor([&] { return m_log.Failures(SOCKET_FAIL_CONNECT) == 1; }));
    EXPECT_EQ(SOCKET_STATE_CLOSED, State(module));
    EXPECT_TRUE(m_log.Data().empty());
    const uint8_t aucData[] = {1};
    // The module has its role here, so the text differs from the "Invalid Socket" of a module that
    // was not initialized.
    EXPECT_EQ(SM_SEND_FAILED, module.Send(aucData, 1, m_szError, &m_ulErrorLength));
    EXPECT_STREQ("Socket Failed", m_szError);
}

TEST_F(SocketModuleTest, InterfaceWithoutAddressIsRefused)
{
    // Takes back the static address from SetUp, which leaves the interface without an IPv4
    // address.
    ASSERT_EQ(IPM_OK, SetIPv4Address(nullptr, nullptr, nullptr, IPV4_MODE_DHCP, kAdapterInterface));
    C_SocketModule module;
    EXPECT_EQ(SM_NO_ADAPTER_ADDRESS, StartClient(module, ethtest::kPeerPort));
    EXPECT_STREQ("Ivalid Adapter Address", m_szError);
    g_ulIPv6Mode = IPV6_MODE_ROUTER;  // no router-advertised address here
    // The same module is started a second time, so a failed Initialize must leave it able to take
    // another call.
    EXPECT_EQ(SM_NO_ADAPTER_ADDRESS, StartClient(module, ethtest::kPeerPort, 1, ethtest::kPeerIpv6));
}

TEST_F(SocketModuleTest, BindingIsTriedABoundedNumberOfTimes)
{
    // Port 0 lets the system choose a free port, which is then read back for the module. The
    // holder has to listen as well: on Linux, two sockets that both allow address reuse can share
    // a port as long as neither listens.
    plat::CNetSocket holder;  // holds the port, listening
    ASSERT_TRUE(holder.Open(false, false));
    ASSERT_TRUE(holder.Bind(ethtest::kAdapterIpv4, 0));
    ASSERT_TRUE(holder.Listen());
    C_SocketModule module;
    EXPECT_EQ(SM_BIND_FAILED, module.Initialize(SOCKET_ROLE_SERVER, kAdapterInterface, 0, "", 0, holder.LocalPort(),
                                                &CEventLog::Callback, &m_log, m_szError, &m_ulErrorLength));
    EXPECT_FALSE(module.IsWorkerRunning());
}

TEST_F(SocketModuleTest, ServerAcceptsOnePeer)
{
    C_SocketModule module;
    ASSERT_EQ(SM_OK, module.Initialize(SOCKET_ROLE_SERVER, kAdapterInterface, 0, "", 0, 0, &CEventLog::Callback, &m_log,
                                       m_szError, &m_ulErrorLength));
    // Initialize was given port 0, so the real port is known only from the module.
    const uint16_t usPort = module.LocalPort();
    ASSERT_NE(0, usPort);
    // A server has two endpoints: LocalState tells about the listening one, GetState about the
    // accepted peer.
    ASSERT_TRUE(ethtest::WaitFor([&] { return module.LocalState() == SOCKET_STATE_LISTENING; }));
    EXPECT_EQ(SOCKET_STATE_CLOSED, State(module)) << "the peer's endpoint, until one is accepted";
    const uint8_t aucReply[] = {0xAA, 0xBB};
    EXPECT_EQ(SM_SEND_FAILED, module.Send(aucReply, sizeof(aucReply), m_szError, &m_ulErrorLength));

    // Declared outside the lambdas so that the connections stay open from one RunOnPeer call to
    // the next.
    plat::CNetSocket first;
    plat::CNetSocket second;
    Bytes received;
    ASSERT_TRUE(m_net.RunOnPeer([&] {
        first.Open(false, false);
        first.Connect(ethtest::kAdapterIpv4, usPort, ethtest::kWaitMs);
        first.Send("one", 3);
    }));
    ASSERT_TRUE(ethtest::WaitFor([&] { return State(module) == SOCKET_STATE_CONNECTED; }));
    ASSERT_TRUE(ethtest::WaitFor([&] { return m_log.Data() == Bytes{'o', 'n', 'e'}; }));
    ASSERT_EQ(SM_OK, module.Send(aucReply, sizeof(aucReply), m_szError, &m_ulErrorLength));
    ASSERT_TRUE(m_net.RunOnPeer([&] {
        uint8_t aucBuffer[8] = {};
        const int iRead = first.Receive(aucBuffer, sizeof(aucBuffer), ethtest::kWaitMs);
        // A failed or timed-out receive gives zero or less. It is turned into an empty result,
        // which the comparison below reports.
        received.assign(aucBuffer, aucBuffer + (iRead > 0 ? iRead : 0));
        // A second client is queued by the system but never served.
        second.Open(false, false);
        second.Connect(ethtest::kAdapterIpv4, usPort, ethtest::kWaitMs);
        second.Send("two", 3);
    }));
    EXPECT_EQ(Bytes(aucReply, aucReply + sizeof(aucReply)), received);
    // Sent after "two" as a marker. Had the second client's bytes been handed on before it, the
    // log would grow from 3 to 6 and 7 bytes and the wait for 4 would fail.
    ASSERT_TRUE(m_net.RunOnPeer([&] { first.Send("!", 1); }));
    ASSERT_TRUE(ethtest::WaitFor([&] { return m_log.Data().size() == 4; }));
    EXPECT_EQ((Bytes{'o', 'n', 'e', '!'}), m_log.Data()) << "only the first peer's data arrive";

    // The peer closes: one failure event, the receive thread ends.
    ASSERT_TRUE(m_net.RunOnPeer([&] { first.Close(); }));
    ASSERT_TRUE(ethtest::WaitFor([&] { return m_log.Failures(SOCKET_FAIL_RECEIVE) == 1; }));
    EXPECT_TRUE(ethtest::WaitFor([&] { return !module.IsReceiveRunning(); }));
    EXPECT_EQ(SOCKET_STATE_CLOSED, State(module));
    // Counted again after the receive thread has ended, to show that the close was not reported a
    // second time.
    EXPECT_EQ(1u, m_log.Failures(SOCKET_FAIL_RECEIVE));
    EXPECT_EQ(0u, m_log.Failures(SOCKET_FAIL_LISTEN));
    EXPECT_EQ(SM_OK, module.Un_Initialize());
}

TEST_F(SocketModuleTest, ShutdownWhileWaitingForAPeerEndsTheWorkerQuietly)
{
    auto pModule = std::make_unique<C_SocketModule>();
    ASSERT_EQ(SM_OK, pModule->Initialize(SOCKET_ROLE_SERVER, kAdapterInterface, 0, "", 0, 0, &CEventLog::Callback,
                                         &m_log, m_szError, &m_ulErrorLength));
    ASSERT_TRUE(ethtest::WaitFor([&] { return pModule->LocalState() == SOCKET_STATE_LISTENING; }));
    EXPECT_EQ(SM_OK, pModule->Un_Initialize());
    EXPECT_FALSE(pModule->IsWorkerRunning());
    // The worker has ended by now, so no late event can slip in after this check.
    EXPECT_TRUE(m_log.Events().empty()) << "a shutdown is no failure of the connection";
    // Destroys the module after it has already been shut down, while the log is still alive.
    pModule.reset();
}

}  // namespace
