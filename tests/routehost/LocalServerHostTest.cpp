// The local-server host and proxy on their own, in one process.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "RoutehostTestSupport.h"
#include "platform/LocalServer.h"
#include "platform/LocalServerHost.h"
#include "platform/LocalServerProxy.h"

namespace {

using rhtest::CRoutehostEnvironment;
using rhtest::PublishedServer;
using rhtest::WaitFor;

// Both identifiers are made up for these tests, so the host publishes a class that is unrelated to
// Routehost's own.
const std::string kClsid = "{11111111-2222-3333-4444-555555555555}";
const std::string kIid = "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";

class CEchoObject : public plat::ILocalServerObject {
public:
    // The count belongs to the fixture and is held by reference; it is atomic because the test
    // polls it while the host runs on another thread.
    explicit CEchoObject(std::atomic<int>& iLive) : m_iLive(iLive) { ++m_iLive; }
    ~CEchoObject() override { --m_iLive; }
    // The answer is derived from the dispatch id, so a test sees that the id arrived and the
    // result came back: 7 gives 107.
    int32_t Invoke(uint32_t ulDispId) override { return static_cast<int32_t>(ulDispId) + 100; }

private:
    std::atomic<int>& m_iLive;
};

class CLocalServerHostTest : public CRoutehostEnvironment {
protected:
    // Run blocks until the host ends, so it gets a thread of its own; the helper then waits for
    // the class to be published, because a Create before that could find no server.
    void StartHost(uint32_t ulIdleMs)
    {
        m_pHost = std::make_unique<plat::CLocalServerHost>(
            kClsid, kIid, [this] { return std::unique_ptr<plat::ILocalServerObject>(new CEchoObject(m_iLive)); });
        m_thread = std::thread([this, ulIdleMs] {
            // The result is stored before m_bEnded is set, so a test that has seen m_bEnded may
            // read m_bServed.
            m_bServed = m_pHost->Run(ulIdleMs);
            m_bEnded = true;
        });
        ASSERT_TRUE(WaitFor([] { return PublishedServer(kClsid) != 0; }, 5000));
    }

    void TearDown() override
    {
        // The thread is not joinable when the test has joined it itself or never started a host,
        // and then m_pHost may be null. Otherwise End makes Run return, and the join must come
        // before the members are destroyed, since destroying a joinable std::thread terminates the
        // program.
        if (m_thread.joinable()) {
            m_pHost->End();
            m_thread.join();
        }
        CRoutehostEnvironment::TearDown();
    }

    std::unique_ptr<plat::CLocalServerHost> m_pHost;
    std::thread m_thread;
    std::atomic<int> m_iLive{0};
    std::atomic<bool> m_bServed{false};
    std::atomic<bool> m_bEnded{false};
};

TEST_F(CLocalServerHostTest, EachClientHasItsObjectAndTheHostEndsWithTheLast)
{
    StartHost(plat::kInfinite);
    plat::CLocalServerProxy wrongInterface;
    // The class is served here but the interface is not, and the refusal must leave the host
    // running for the two clients below.
    EXPECT_EQ(wrongInterface.Create(kClsid, "{00000000-0000-0000-0000-000000000001}", 2000), plat::kLsNoInterface);

    plat::CLocalServerProxy a;
    plat::CLocalServerProxy b;
    ASSERT_EQ(a.Create(kClsid, kIid, 2000), plat::kLsOk);
    ASSERT_EQ(b.Create(kClsid, kIid, 2000), plat::kLsOk);
    EXPECT_EQ(a.ServerProcessId(), plat::GetProcessId());
    EXPECT_EQ(a.Invoke(7, 2000), 107);
    // This id fills all four bytes, so a truncated id or result would show.
    EXPECT_EQ(b.Invoke(0x12345678, 2000), 0x12345678 + 100);
    EXPECT_TRUE(WaitFor([this] { return m_iLive == 2; }, 2000));

    a.Release();
    EXPECT_TRUE(WaitFor([this] { return m_iLive == 1; }, 2000));
    EXPECT_FALSE(m_bEnded);
    b.Release();
    ASSERT_TRUE(WaitFor([this] { return m_bEnded.load(); }, 5000));
    EXPECT_TRUE(m_bServed);
    EXPECT_EQ(m_iLive, 0);
    EXPECT_EQ(PublishedServer(kClsid), 0u);
    // Joining here leaves nothing for TearDown to end.
    m_thread.join();

    // The record is gone and nothing is registered: nobody serves the class.
    EXPECT_EQ(a.Create(kClsid, kIid, 2000), plat::kLsClassNotRegistered);
}

TEST_F(CLocalServerHostTest, HostThatNoClientReachesEndsAfterItsIdleTime)
{
    StartHost(300);
    ASSERT_TRUE(WaitFor([this] { return m_bEnded.load(); }, 5000));
    EXPECT_EQ(PublishedServer(kClsid), 0u);
}

TEST_F(CLocalServerHostTest, EndDropsTheClients)
{
    StartHost(plat::kInfinite);
    plat::CLocalServerProxy a;
    ASSERT_EQ(a.Create(kClsid, kIid, 2000), plat::kLsOk);
    // The client still holds its object, so this end comes from the host's side and not from a
    // release.
    m_pHost->End();
    ASSERT_TRUE(WaitFor([this] { return m_bEnded.load(); }, 5000));
    EXPECT_EQ(a.Invoke(1, 2000), plat::kLsDisconnected);
    EXPECT_FALSE(a.IsValid());
}

}  // namespace
