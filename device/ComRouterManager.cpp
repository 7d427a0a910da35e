/*
 * Forwards Start and Stop to a router manager in a separate server process through one proxy, each
 * call with its own wait limit. Create binds the proxy first and hands out the manager only when
 * that worked, so both calls find a created object.
 */
#include "device/ComRouterManager.h"

#include "device/RouterManagerThread.h"
#include "platform/LocalServer.h"
#include "routehost/RoutehostIds.h"

// The router-manager thread sees a stop once Start has returned.
static_assert(CComRouterManager::kCreateWaitMs + CComRouterManager::kStartCallWaitMs <=
                  CRouterManagerThread::kStopWaitMs,
              "a stop must find the router-manager thread past Start");

std::unique_ptr<IRouterManager> CComRouterManager::Create()
{
    // std::make_unique cannot reach the private constructor, hence the plain new.
    std::unique_ptr<CComRouterManager> pManager(new CComRouterManager());
    if (pManager->m_proxy.Create(routehost::kClsidZel_RouterManager, routehost::kIidIZel_RouterManager,
                                 kCreateWaitMs) != plat::kLsOk) {
        return nullptr;
    }
    return pManager;
}

int32_t CComRouterManager::Start()
{
    return m_proxy.Invoke(routehost::kDispIdStart, kStartCallWaitMs);
}

int32_t CComRouterManager::Stop()
{
    return m_proxy.Invoke(routehost::kDispIdStop, kStopCallWaitMs);
}
