/*
 * Creates the router-manager object through a factory that callers may replace, or through
 * CComRouterManager when none is set.
 */
#include "device/RouterManager.h"

#include <mutex>

#include "device/ComRouterManager.h"

namespace {

std::mutex g_factoryLock;
FnRouterManagerFactory g_fnFactory;

}  // namespace

void SetRouterManagerFactory(FnRouterManagerFactory fnFactory)
{
    std::lock_guard<std::mutex> lock(g_factoryLock);
    g_fnFactory = std::move(fnFactory);
}

std::unique_ptr<IRouterManager> CreateRouterManager()
{
    FnRouterManagerFactory fnFactory;
    {
        // Copied under the lock but called outside it, so a factory may itself call
        // SetRouterManagerFactory.
        std::lock_guard<std::mutex> lock(g_factoryLock);
        fnFactory = g_fnFactory;
    }
    if (fnFactory) {
        return fnFactory();
    }
    return CComRouterManager::Create();
}
