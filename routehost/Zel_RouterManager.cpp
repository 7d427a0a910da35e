/*
 * Maps the dispatch ids to Start and Stop, which share the object's lock, so a Stop called during
 * Start's wait blocks until that wait ends.
 */
#include "routehost/Zel_RouterManager.h"

#include "platform/LocalServer.h"
#include "routehost/RoutehostIds.h"
#include "routehost/RouterLibraryHolder.h"

int32_t CZel_RouterManager::Start()
{
    std::lock_guard<std::mutex> lock(m_cs);
    // The holder signals before the class is served, even after a failed load.
    m_holder.WaitReady(kStartWaitMs);  // success even when the wait timed out
    return plat::kLsOk;
}

int32_t CZel_RouterManager::Stop()
{
    std::lock_guard<std::mutex> lock(m_cs);
    return plat::kLsOk;
}

int32_t CZel_RouterManager::Invoke(uint32_t ulDispId)
{
    switch (ulDispId) {
    case routehost::kDispIdStart:
        return Start();
    case routehost::kDispIdStop:
        return Stop();
    default:
        return plat::kLsMemberNotFound;
    }
}
