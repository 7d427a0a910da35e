/*
 * Exercises CTcpSocket against real loopback connections: delivery of data, time-outs, closing,
 * shutdown from another thread, failing sends and rival accepts. The fixture builds a connected
 * pair on one thread before each of its tests, while the plain tests open their own listeners.
 * Ports are requested as 0 and read back with LocalPort(), so no fixed port has to be free on the
 * machine.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/Event.h"
#include "platform/Socket.h"

using plat::CTcpSocket;

namespace {

// A listener on an ephemeral loopback port with one accepted peer.
class SocketPair : public ::testing::Test {
protected:
    // Connect can finish before Accept is called because the system completes the handshake for a
    // listening socket and queues the connection. A failed ASSERT here keeps the test body from
    // running, so the tests may use m_pServer without a null check.
    void SetUp() override
    {
        ASSERT_TRUE(m_listener.Listen("127.0.0.1", 0));
        m_usPort = m_listener.LocalPort();
        ASSERT_NE(m_usPort, 0);
        ASSERT_TRUE(m_client.Connect("127.0.0.1", m_usPort, 2000));
        m_pServer = m_listener.Accept(2000);
        ASSERT_NE(m_pServer, nullptr);
    }

    CTcpSocket m_listener;
    uint16_t m_usPort = 0;
    CTcpSocket m_client;
    std::unique_ptr<CTcpSocket> m_pServer;
};

}  // namespace

TEST_F(SocketPair, SendAndReceiveBothWays)
{
    // The array is 12 bytes long: 5 letters, the embedded zero, 5 letters and the terminator.
    // Comparing all 12 shows that the length governs the transfer and not a zero byte.
    const char acHello[] = "hello\0world";
    ASSERT_TRUE(m_client.SendAll(acHello, sizeof(acHello)));
    char acIn[sizeof(acHello)] = {};
    ASSERT_EQ(m_pServer->RecvAll(acIn, sizeof(acIn), 2000), sizeof(acHello));
    EXPECT_EQ(std::string(acIn, sizeof(acIn)), std::string(acHello, sizeof(acHello)));

    const uint8_t aucReply[3] = {0, 0xFF, 7};
    ASSERT_TRUE(m_pServer->SendAll(aucReply, sizeof(aucReply)));
    ASSERT_TRUE(m_client.WaitReadable(2000));
    uint8_t aucIn[16] = {};
    // TCP is a byte stream, so one Recv may return fewer than the 3 bytes sent; only the first
    // byte is certain here. RecvAll is the call that gathers a full count.
    const int iRead = m_client.Recv(aucIn, sizeof(aucIn), 2000);
    ASSERT_GE(iRead, 1);
    EXPECT_EQ(aucIn[0], 0);
}

TEST_F(SocketPair, RecvTimesOutThenSeesClose)
{
    char c = 0;
    // The silent peer is tested while it is still open, since after the close below a read reports
    // the end of the stream instead of a time-out.
    EXPECT_EQ(m_client.Recv(&c, 1, 30), CTcpSocket::kRecvTimeout);
    EXPECT_FALSE(m_client.WaitReadable(0));
    char acIn[4];
    EXPECT_EQ(m_client.RecvAll(acIn, sizeof(acIn), 30), 0u);

    m_pServer->Close();
    EXPECT_EQ(m_client.Recv(&c, 1, 2000), CTcpSocket::kRecvClosed);
    EXPECT_FALSE(m_pServer->IsOpen());
    // Reading from a socket closed on this side is an error, whereas the peer's close above is
    // reported as kRecvClosed.
    EXPECT_EQ(m_pServer->Recv(&c, 1, 0), CTcpSocket::kRecvError);
}

TEST_F(SocketPair, ShutdownUnblocksBlockedRecv)
{
    plat::CEvent done(true, false);
    int iResult = 1;
    std::thread reader([&] {
        char c;
        iResult = m_client.Recv(&c, 1, 10000);
        done.Set();
    });
    EXPECT_EQ(done.Wait(50), plat::WaitResult::Timeout) << "still blocked";
    m_client.Shutdown();
    // The 5 s limit is shorter than the reader's 10 s receive time-out, so a signal within it
    // comes from the shutdown and not from the receive expiring.
    EXPECT_EQ(done.Wait(5000), plat::WaitResult::Signaled);
    reader.join();
    // The plain int may be read here because the join orders the reader's write before it.
    EXPECT_EQ(iResult, CTcpSocket::kRecvClosed);
}

TEST_F(SocketPair, SendToClosedPeerFailsWithoutSignal)
{
    m_pServer->Close();
    std::vector<uint8_t> vData(64 * 1024, 0x55);
    bool bOk = true;
    size_t nSent = 0;
    // Early sends may succeed because they only fill system buffers before the peer's refusal
    // arrives. The loop therefore offers up to 50 blocks of 65536 bytes, 3276800 in all, and stops
    // at the first failure.
    for (int i = 0; i < 50 && bOk; ++i) {
        nSent = 1;
        bOk = m_client.SendAll(vData.data(), vData.size(), &nSent);
        if (bOk) {
            EXPECT_EQ(nSent, vData.size());
        }
    }
    EXPECT_FALSE(bOk);  // and the process is still alive
    EXPECT_LT(nSent, vData.size()) << "the failed send reports what went out before it failed";
}

TEST_F(SocketPair, HandleNamesEachOpenSocket)
{
    // All bits set is the value Handle() must give for a socket that is not open.
    const uintptr_t kClosed = ~static_cast<uintptr_t>(0);
    EXPECT_NE(m_client.Handle(), kClosed);
    EXPECT_NE(m_pServer->Handle(), kClosed);
    EXPECT_NE(m_client.Handle(), m_pServer->Handle());
    EXPECT_NE(m_client.Handle(), m_listener.Handle());
    m_client.Close();
    EXPECT_EQ(m_client.Handle(), kClosed);
}

TEST(Socket, ConnectFailsWhereNobodyListensAndAcceptTimesOut)
{
    CTcpSocket listener;
    ASSERT_TRUE(listener.Listen("127.0.0.1", 0));
    EXPECT_EQ(listener.Accept(20), nullptr);
    // The port is read while the listener is still open; after the close it serves as a port where
    // nothing listens.
    const uint16_t usPort = listener.LocalPort();
    listener.Close();
    CTcpSocket client;
    EXPECT_FALSE(client.Connect("127.0.0.1", usPort, 1000));
    EXPECT_FALSE(client.IsOpen());
    EXPECT_FALSE(client.SendAll("x", 1));
    // Starts at 1 so that the 0 expected below proves the failed send wrote the count.
    size_t nSent = 1;
    EXPECT_FALSE(client.SendAll("x", 1, &nSent));
    EXPECT_EQ(nSent, 0u);
}

TEST(Socket, Ipv6LoopbackAndTtl)
{
    CTcpSocket listener;
    if (!listener.Listen("::1", 0)) {
        GTEST_SKIP() << "no IPv6 loopback";
    }
    CTcpSocket client;
    ASSERT_TRUE(client.Connect("::1", listener.LocalPort(), 2000));
    // A limit of one hop is enough for loopback, which crosses no router, so the data below still
    // arrives.
    EXPECT_TRUE(client.SetTtl(1));
    auto pServer = listener.Accept(2000);
    ASSERT_NE(pServer, nullptr);
    ASSERT_TRUE(client.SendAll("ab", 2));
    char ac[2];
    EXPECT_EQ(pServer->RecvAll(ac, 2, 2000), 2u);
}

// Several threads wait on one listener and one peer comes: every waiter sees
// the listener readable, one takes the peer, and the others must still end
// at their time-out rather than stay in the accept.
TEST(Socket, AcceptersThatLoseThePeerStillTimeOut)
{
    CTcpSocket listener;
    ASSERT_TRUE(listener.Listen("127.0.0.1", 0));
    const int kWaiters = 4;
    std::atomic<int> iAccepted{0};
    std::atomic<int> iEnded{0};
    plat::CEvent allEnded(true, false);
    std::vector<std::thread> vWaiters;
    for (int i = 0; i < kWaiters; ++i) {
        vWaiters.emplace_back([&] {
            if (listener.Accept(1000) != nullptr) {
                ++iAccepted;
            }
            // The increment that reaches 4 belongs to the last waiter to finish, so the event is
            // set once, after every accept has returned.
            if (++iEnded == kWaiters) {
                allEnded.Set();
            }
        });
    }
    CTcpSocket client;
    ASSERT_TRUE(client.Connect("127.0.0.1", listener.LocalPort(), 2000));
    const bool bEnded = allEnded.Wait(10000) == plat::WaitResult::Signaled;
    if (!bEnded) {
        listener.Shutdown();  // frees a waiter stuck in the accept, so the test ends
    }
    // The threads use the listener and counters by reference, and destroying a joinable
    // std::thread ends the process, so all are joined before any result is checked.
    for (std::thread& t : vWaiters) {
        t.join();
    }
    EXPECT_TRUE(bEnded) << "a waiter stayed in the accept past its time-out";
    EXPECT_EQ(iAccepted.load(), 1);
}
