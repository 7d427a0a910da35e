// A test's own registry, Windows folder, shared-name namespace and router
// port, and small helpers around the Routehost program.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "platform/LocalServerMutex.h"
#include "platform/LocalServerSystem.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/SharedFlag.h"
#include "platform/Socket.h"
#include "platform/Time.h"
#include "routehost/RoutehostIds.h"
#include "routehost/RoutehostRegistrar.h"

namespace rhtest {

inline uint16_t FreePort()
{
    plat::CTcpSocket socket;
    if (!socket.Listen("127.0.0.1", 0)) {
        return 0;
    }
    return socket.LocalPort();
}

// Removes Routehost's registration from both registry roots, with the
// application's key that unregistration leaves. On Linux each test has a
// registry of its own; on Windows the registry is the system's, which
// outlives the test, so that every test starts and ends without it.
inline void RemoveRegistration()
{
    const plat::RegRoot aeRoots[] = {plat::RegRoot::CurrentUser, plat::RegRoot::LocalMachine};
    for (plat::RegRoot eRoot : aeRoots) {
        EXPECT_TRUE(CRoutehostRegistrar(eRoot, std::string()).Unregister());
        plat::CRegKey appIds;
        plat::CRegKey appId;
        if (appIds.Open(eRoot, std::string(CRoutehostRegistrar::kClassesKey) + "\\AppID") &&
            appIds.OpenSubKey(routehost::kAppId, appId)) {
            appId.Close();
            EXPECT_TRUE(appIds.DeleteSubKeyTree(routehost::kAppId));
        }
    }
}

// Polls the condition every 20 ms for at most ulTimeoutMs.
inline bool WaitFor(const std::function<bool()>& fnCondition, uint32_t ulTimeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ulTimeoutMs);
    for (;;) {
        if (fnCondition()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        plat::SleepMs(20);
    }
}

inline bool PortAnswers(uint16_t usPort)
{
    plat::CTcpSocket socket;
    return socket.Connect("127.0.0.1", usPort, 500);
}

inline std::string RoutehostPath()
{
    return KVX_ROUTEHOST_PATH;
}

inline plat::SProcessResult RunRoutehost(const std::string& strSwitch)
{
    return plat::RunProcess({RoutehostPath(), strSwitch}, 20000);
}

// The process id of the server that serves the class now; 0 when none.
inline uint32_t PublishedServer(const std::string& strClsid)
{
    plat::localserver::SServerRecord record;
    return plat::localserver::ReadServerRecord(strClsid, record) ? record.ulProcessId : 0;
}

class CRoutehostEnvironment : public ::testing::Test {
protected:
    void SetUp() override
    {
        static std::atomic<unsigned> s_uiNext{0};
        const std::string strId = std::to_string(plat::GetProcessId()) + "-" + std::to_string(s_uiNext++);
        m_root = std::filesystem::temp_directory_path() / ("kvx-routehost-" + strId);
        std::filesystem::remove_all(m_root);
        std::filesystem::create_directories(m_root / "windows");
        plat::SetSetting("KVX_REGISTRY_ROOT", (m_root / "registry").string());
        plat::SetSetting("KVX_WINDOWS_DIR", (m_root / "windows").string());
        plat::SetSetting("KVX_IPC_NAMESPACE", "kvx-routehost-" + strId);
        m_strSharedFlag = "kvx-routehost-" + strId;
        plat::SetSetting("KVX_SHARED_FLAG_NAME", m_strSharedFlag);
        m_usRouterPort = FreePort();
        ASSERT_NE(m_usRouterPort, 0);
        plat::SetSetting("KVX_ROUTER_PORT", std::to_string(m_usRouterPort));
        plat::SetSetting("KVX_ROUTER_LIBRARY", "");
        RemoveRegistration();
    }

    void TearDown() override
    {
        // Servers started for this test end with their last client, and a
        // server holds the router mutex until its very end: once the mutex is
        // free, none of them runs any more and the shared names can go.
        {
            plat::CLocalServerMutex routerMutex("TRVMutex");
            EXPECT_NE(routerMutex.Wait(kServerEndMs), plat::WaitResult::Timeout)
                << "a Routehost of the test still runs";
        }
        RemoveRegistration();
        plat::localserver::RemoveNamespaceFiles();
        plat::CSharedFlag::Remove(m_strSharedFlag);
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }

    // How long a server may take to end after its last client has gone.
    static constexpr uint32_t kServerEndMs = 10000;

    std::filesystem::path m_root;
    std::string m_strSharedFlag;
    uint16_t m_usRouterPort = 0;
};

}  // namespace rhtest
