#include "routehost/RouterLibraryHolder.h"

#include <filesystem>

#include "platform/Time.h"

namespace {

void ModuleAnchor() {}

}  // namespace

std::string CRouterLibraryHolder::RouterLibraryName()
{
    const std::string strSetting = plat::GetSetting("KVX_ROUTER_LIBRARY", "");
    if (!strSetting.empty()) {
        return strSetting;
    }
    const std::string strFileName = plat::LibraryFileName(kRouterLibraryBase);
    const std::string strProgram = plat::GetModulePath(reinterpret_cast<const void*>(&ModuleAnchor));
    if (!strProgram.empty()) {
        std::error_code ec;
        const std::filesystem::path beside = std::filesystem::path(strProgram).parent_path() / strFileName;
        if (std::filesystem::is_regular_file(beside, ec)) {
            return beside.string();
        }
    }
    return strFileName;
}

CRouterLibraryHolder::CRouterLibraryHolder() : m_mutex(kMutexName), m_readyEvent(true, false)
{
    // A mutex whose holder died with it counts as taken; one that cannot be
    // made at all leaves the server to run unguarded, as the load below
    // would fail anyway if another router held the port.
    m_mutex.Wait(plat::kInfinite);
    if (!m_library.IsLoaded()) {
        m_library.Load(RouterLibraryName());  // a failed load leaves it unloaded
    }
    m_readyEvent.Set();
}

CRouterLibraryHolder::~CRouterLibraryHolder()
{
    if (m_library.IsLoaded()) {
        m_library.Unload();
        plat::SleepMs(kUnloadPauseMs);
    }
    m_mutex.Release();
}
