// Routehost as clients reach it: activation starts it once, Start answers
// once the router library serves the control channel, the server ends with
// its last client, and a second server waits on "TRVMutex".
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "RoutehostTestSupport.h"
#include "device/ComRouterManager.h"
#include "platform/LocalServer.h"
#include "platform/LocalServerMutex.h"
#include "platform/LocalServerProxy.h"
#include "platform/Registry.h"

namespace {

using rhtest::CRoutehostEnvironment;
using rhtest::PortAnswers;
using rhtest::PublishedServer;
using rhtest::WaitFor;

const std::string kClsid = "{72985842-BED4-44B8-A3B0-256B091D7FBA}";
const std::string kIid = "{60EDCEED-C2E9-499B-A49C-F3CE8AFF24DE}";
constexpr uint32_t kCreateMs = 10000;
constexpr uint32_t kCallMs = 21000;
constexpr uint32_t kEndMs = 10000;

class CRoutehostServerTest : public CRoutehostEnvironment {
protected:
    void Register()
    {
        const plat::SProcessResult result = rhtest::RunRoutehost("/RegServer");
        ASSERT_EQ(result.iExitCode, 0) << result.strOutput;
    }

    // Creates the object and calls Start, as the device layer does.
    void CreateAndStart(plat::CLocalServerProxy& proxy)
    {
        ASSERT_EQ(proxy.Create(kClsid, kIid, kCreateMs), plat::kLsOk);
        ASSERT_EQ(proxy.Invoke(1, kCallMs), plat::kLsOk);
    }

    // The server of the class has ended: it no longer publishes the class
    // and its router no longer answers.
    bool ServerEnded()
    {
        return WaitFor([this] { return PublishedServer(kClsid) == 0 && !PortAnswers(m_usRouterPort); }, kEndMs);
    }
};

TEST_F(CRoutehostServerTest, StartAnswersOnceTheRouterServesAndTheServerIsShared)
{
    Register();
    ASSERT_FALSE(PortAnswers(m_usRouterPort));

    plat::CLocalServerProxy first;
    ASSERT_NO_FATAL_FAILURE(CreateAndStart(first));
    EXPECT_TRUE(PortAnswers(m_usRouterPort));

    // A second client reaches the same server; Stop then Start on one object
    // answer at once, and an unknown method is refused.
    plat::CLocalServerProxy second;
    ASSERT_EQ(second.Create(kClsid, kIid, kCreateMs), plat::kLsOk);
    EXPECT_EQ(second.ServerProcessId(), first.ServerProcessId());
    EXPECT_EQ(second.Invoke(2, kCallMs), plat::kLsOk);
    EXPECT_EQ(second.Invoke(1, kCallMs), plat::kLsOk);
    EXPECT_EQ(second.Invoke(3, kCallMs), plat::kLsMemberNotFound);

    // The server stays while a client holds an object, and ends with the last.
    first.Release();
    plat::SleepMs(200);
    EXPECT_EQ(PublishedServer(kClsid), second.ServerProcessId());
    EXPECT_TRUE(PortAnswers(m_usRouterPort));
    second.Release();
    EXPECT_TRUE(ServerEnded());

    // The next client starts a new one.
    plat::CLocalServerProxy third;
    ASSERT_NO_FATAL_FAILURE(CreateAndStart(third));
    EXPECT_TRUE(PortAnswers(m_usRouterPort));
}

TEST_F(CRoutehostServerTest, ClientsActivatingTogetherShareOneServer)
{
    Register();
    constexpr int kClients = 4;
    plat::CLocalServerProxy aProxies[kClients];
    int32_t alResults[kClients] = {};
    std::vector<std::thread> vThreads;
    for (int i = 0; i < kClients; ++i) {
        vThreads.emplace_back([&, i] { alResults[i] = aProxies[i].Create(kClsid, kIid, kCreateMs); });
    }
    for (std::thread& thread : vThreads) {
        thread.join();
    }
    for (int i = 0; i < kClients; ++i) {
        ASSERT_EQ(alResults[i], plat::kLsOk) << i;
        EXPECT_EQ(aProxies[i].ServerProcessId(), aProxies[0].ServerProcessId()) << i;
    }
    EXPECT_EQ(aProxies[kClients - 1].Invoke(1, kCallMs), plat::kLsOk);
    EXPECT_TRUE(PortAnswers(m_usRouterPort));
}

// As the server is specified, Start reports success even when the router
// library did not load: the client learns of it only when its control
// connection fails.
TEST_F(CRoutehostServerTest, StartAnswersSuccessWhenTheRouterLibraryIsMissing)
{
    plat::SetSetting("KVX_ROUTER_LIBRARY", (m_root / "libXRB_Router_Thread_missing.so").string());
    Register();
    plat::CLocalServerProxy proxy;
    ASSERT_NO_FATAL_FAILURE(CreateAndStart(proxy));
    EXPECT_FALSE(PortAnswers(m_usRouterPort));
}

TEST_F(CRoutehostServerTest, SecondServerWaitsOnTheRouterMutexUntilTheFirstEnds)
{
    Register();
    plat::CLocalServerProxy client;
    ASSERT_NO_FATAL_FAILURE(CreateAndStart(client));
    const uint32_t ulFirst = client.ServerProcessId();

    plat::CChildProcess second;
    ASSERT_TRUE(second.Start({rhtest::RoutehostPath(), plat::kLocalServerEmbeddingSwitch}));
    // It blocks before it serves anything: the first keeps the class.
    plat::SleepMs(500);
    EXPECT_TRUE(second.IsRunning());
    EXPECT_EQ(PublishedServer(kClsid), ulFirst);

    client.Release();
    // Now it takes the mutex, loads the router itself and serves the class.
    ASSERT_TRUE(WaitFor([&] { return PublishedServer(kClsid) == static_cast<uint32_t>(second.Pid()); }, kEndMs));
    EXPECT_TRUE(PortAnswers(m_usRouterPort));
    plat::CLocalServerProxy later;
    ASSERT_EQ(later.Create(kClsid, kIid, kCreateMs), plat::kLsOk);
    EXPECT_EQ(later.ServerProcessId(), static_cast<uint32_t>(second.Pid()));
    later.Release();
    int iExit = -1;
    EXPECT_TRUE(second.Wait(kEndMs, &iExit));
    EXPECT_EQ(iExit, 0);
}

TEST_F(CRoutehostServerTest, MutexOfAServerThatDiedCountsAsAcquired)
{
    plat::CChildProcess server;
    ASSERT_TRUE(server.Start({rhtest::RoutehostPath(), plat::kLocalServerEmbeddingSwitch}));
    ASSERT_TRUE(WaitFor([&] { return PublishedServer(kClsid) == static_cast<uint32_t>(server.Pid()); }, kEndMs));
    plat::CLocalServerMutex mutex("TRVMutex");
    EXPECT_EQ(mutex.Wait(0), plat::WaitResult::Timeout);
    server.Stop(2000);  // killed: no clean-up of its own
    EXPECT_EQ(mutex.Wait(5000), plat::WaitResult::Abandoned);
    EXPECT_TRUE(mutex.Release());
    EXPECT_EQ(mutex.Wait(0), plat::WaitResult::Signaled);
}

// A server that was killed leaves its record behind; the next client passes
// it over and starts a server of its own.
TEST_F(CRoutehostServerTest, RecordOfAKilledServerIsPassedOver)
{
#if defined(KVX_ROUTEHOST_COM) && defined(KVX_TESTS_UNDER_WINE)
    GTEST_SKIP() << "Wine's COM service keeps a killed server's class object while programs run in the "
                    "prefix, so no activation reaches a new server";
#endif
    Register();
    plat::CChildProcess killed;
    ASSERT_TRUE(killed.Start({rhtest::RoutehostPath(), plat::kLocalServerEmbeddingSwitch}));
    const uint32_t ulKilled = static_cast<uint32_t>(killed.Pid());
    ASSERT_TRUE(WaitFor([&] { return PublishedServer(kClsid) == ulKilled; }, kEndMs));
    killed.Stop(2000);
    ASSERT_EQ(PublishedServer(kClsid), ulKilled);

    plat::CLocalServerProxy proxy;
    ASSERT_NO_FATAL_FAILURE(CreateAndStart(proxy));
    EXPECT_NE(proxy.ServerProcessId(), ulKilled);
    EXPECT_EQ(PublishedServer(kClsid), proxy.ServerProcessId());
    EXPECT_TRUE(PortAnswers(m_usRouterPort));
}

TEST_F(CRoutehostServerTest, ActivationFailures)
{
    plat::CLocalServerProxy proxy;
    EXPECT_EQ(proxy.Create(kClsid, kIid, kCreateMs), plat::kLsClassNotRegistered);

    plat::CRegKey key;
    ASSERT_TRUE(key.Create(plat::RegRoot::LocalMachine, plat::LocalServerClassKey(kClsid) + "\\LocalServer32"));
    ASSERT_TRUE(key.SetString("", "\"" + (m_root / "no such program").string() + "\""));
    EXPECT_EQ(proxy.Create(kClsid, kIid, kCreateMs), plat::kLsServerExecFailure);
    EXPECT_FALSE(proxy.IsValid());
    EXPECT_EQ(proxy.Invoke(1, kCallMs), plat::kLsDisconnected);
}

TEST_F(CRoutehostServerTest, DeviceLayerFactoryCreatesTheServerObject)
{
    EXPECT_EQ(CComRouterManager::Create(), nullptr);

    Register();
    std::unique_ptr<IRouterManager> pManager = CComRouterManager::Create();
    ASSERT_NE(pManager, nullptr);
    EXPECT_EQ(pManager->Start(), 0);
    EXPECT_TRUE(PortAnswers(m_usRouterPort));
    EXPECT_EQ(pManager->Stop(), 0);
    pManager.reset();
    EXPECT_TRUE(ServerEnded());
}

// A line of the demo's output that starts with the call's name and gives
// the status after the padding (and nothing after it).
bool HasCallLine(const std::string& strOutput, const std::string& strCall, const std::string& strStatus)
{
    size_t nLine = 0;
    while (nLine < strOutput.size()) {
        size_t nEnd = strOutput.find('\n', nLine);
        if (nEnd == std::string::npos) {
            nEnd = strOutput.size();
        }
        // Windows programs end their lines with "\r\n".
        const size_t nLength = (nEnd > nLine && strOutput[nEnd - 1] == '\r') ? nEnd - 1 - nLine : nEnd - nLine;
        const std::string strLine = strOutput.substr(nLine, nLength);
        if (strLine.compare(0, strCall.size() + 1, strCall + " ") == 0) {
            const size_t nStatus = strLine.find_first_not_of(' ', strCall.size());
            if (nStatus != std::string::npos && strLine.compare(nStatus, std::string::npos, strStatus) == 0) {
                return true;
            }
        }
        nLine = nEnd + 1;
    }
    return false;
}

// The demo, as a new user runs it: the library starts Routehost, which loads
// the router library, and everything has ended when the demo has (TearDown
// finds the router mutex free).
TEST_F(CRoutehostServerTest, DemoGoesThroughTheWholeStartUpAndLeavesNothingRunning)
{
    const plat::SProcessResult demo = plat::RunProcess(
        {KVX_DEMO_PATH, KVX_PASSBRIDGE_PATH, rhtest::RoutehostPath(), (m_root / "demo").string()}, 120000);
    ASSERT_TRUE(demo.bStarted);
    EXPECT_EQ(demo.iExitCode, 0) << demo.strOutput;
    EXPECT_TRUE(HasCallLine(demo.strOutput, "PassThruOpen", "STATUS_NOERROR")) << demo.strOutput;
    EXPECT_NE(demo.strOutput.find("frame  7E8  02 41 00"), std::string::npos) << "the engine controller answered";
    EXPECT_TRUE(HasCallLine(demo.strOutput, "PassThruLogicalConnect", "STATUS_NOERROR"));
    EXPECT_NE(demo.strOutput.find("vehicle identification number: KVXSIM0ZV12345678"), std::string::npos)
        << "the multi-frame answer was reassembled";
    EXPECT_TRUE(HasCallLine(demo.strOutput, "PassThruDisconnect", "STATUS_NOERROR"));
    EXPECT_NE(demo.strOutput.find("Routehost has ended"), std::string::npos) << demo.strOutput;
    EXPECT_EQ(PublishedServer(kClsid), 0u);
    EXPECT_FALSE(PortAnswers(m_usRouterPort));
}

}  // namespace
