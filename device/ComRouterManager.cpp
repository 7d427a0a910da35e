#include "device/ComRouterManager.h"

#include <atomic>

#include "platform/LocalServer.h"

namespace {

std::atomic<int32_t> g_lLastCreateResult{0};

}  // namespace

std::unique_ptr<IRouterManager> CComRouterManager::Create()
{
    std::unique_ptr<CComRouterManager> pManager(new CComRouterManager());
    const int32_t lResult = pManager->m_proxy.Create(kClsid, kIid, kCreateWaitMs);
    g_lLastCreateResult = lResult;
    if (lResult != plat::kLsOk) {
        return nullptr;
    }
    return pManager;
}

int32_t CComRouterManager::Start()
{
    return m_proxy.Invoke(kDispIdStart, kStartCallWaitMs);
}

int32_t CComRouterManager::Stop()
{
    return m_proxy.Invoke(kDispIdStop, kStopCallWaitMs);
}

int32_t CComRouterManager::LastCreateResult()
{
    return g_lLastCreateResult;
}
