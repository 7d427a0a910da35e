/*
 * Turns the command line into a single action and carries it out: write or delete the
 * registration, for the machine or the current user, or serve the class. Run takes the action from
 * ParseCommandLine and passes on the result of UpdateRegistry or RunServer as the exit code.
 * Nothing is kept between calls; the library holder and the host live on RunServer's stack.
 */
#include "routehost/RoutehostModule.h"

#include <cstdio>
#include <memory>

#include "platform/LocalServer.h"
#include "platform/LocalServerHost.h"
#include "platform/Process.h"
#include "routehost/RoutehostIds.h"
#include "routehost/RoutehostRegistrar.h"
#include "routehost/RouterLibraryHolder.h"
#include "routehost/Zel_RouterManager.h"

namespace {

// Any address inside the program names the program's file.
void ModuleAnchor() {}

}  // namespace

CRoutehostModule::EAction CRoutehostModule::ParseCommandLine(const std::vector<std::string>& vArgs)
{
    static const struct {
        const char* pszSwitch;
        EAction eAction;
    } s_aSwitches[] = {
        {"UnregServer", EAction::UnregServer},
        {"RegServer", EAction::RegServer},
        {"UnregServerPerUser", EAction::UnregServerPerUser},
        {"RegServerPerUser", EAction::RegServerPerUser},
    };
    for (const std::string& strArg : vArgs) {
        if (strArg.size() < 2 || (strArg[0] != '-' && strArg[0] != '/')) {
            continue;
        }
        // "/regserver" becomes "regserver" and matches, while "--RegServer" leaves "-RegServer",
        // matches no entry and is passed over.
        const std::string strName = strArg.substr(1);
        for (const auto& entry : s_aSwitches) {
            if (plat::SameTextNoCase(strName, entry.pszSwitch)) {
                return entry.eAction;
            }
        }
    }
    // An unknown switch also ends here, such as the "-Embedding" that COM adds when it starts a
    // local server for a client.
    return EAction::RunServer;
}

int CRoutehostModule::Run(const std::vector<std::string>& vArgs)
{
    switch (ParseCommandLine(vArgs)) {
    case EAction::RegServer:
        return UpdateRegistry(true, false);
    case EAction::UnregServer:
        return UpdateRegistry(false, false);
    case EAction::RegServerPerUser:
        return UpdateRegistry(true, true);
    case EAction::UnregServerPerUser:
        return UpdateRegistry(false, true);
    case EAction::RunServer:
    default:
        return RunServer();
    }
}

int CRoutehostModule::UpdateRegistry(bool bRegister, bool bPerUser)
{
    // This path is written into the registry, so a program moved to another folder has to be
    // registered again.
    const std::string strModulePath = plat::GetModulePath(reinterpret_cast<const void*>(&ModuleAnchor));
    CRoutehostRegistrar registrar(bPerUser ? plat::RegRoot::CurrentUser : plat::RegRoot::LocalMachine, strModulePath);
    const bool bOk = bRegister ? registrar.Register() : registrar.Unregister();
    if (!bOk) {
        std::fprintf(stderr, "%s: %s failed\n", routehost::kProjectName, bRegister ? "registration" : "unregistration");
        return 1;
    }
    return 0;
}

int CRoutehostModule::RunServer()
{
    // The holder comes first: the class is served only once this process
    // holds the router mutex and has tried to load the router library.
    CRouterLibraryHolder holder;
    // A failed load is only reported: the class is still served, and Start still answers success.
    if (!holder.IsLibraryLoaded()) {
        std::fprintf(stderr, "%s: router library %s not loaded: %s\n", routehost::kProjectName,
                     CRouterLibraryHolder::RouterLibraryName().c_str(), holder.LoadError().c_str());
    }
    // The factory and its objects refer to holder, which must therefore be declared before host:
    // locals go in reverse order, so the host is gone before the library is unloaded and the mutex
    // given up.
    plat::CLocalServerHost host(routehost::kClsidZel_RouterManager, routehost::kIidIZel_RouterManager,
                                [&holder]() -> std::unique_ptr<plat::ILocalServerObject> {
                                    return std::make_unique<CZel_RouterManager>(holder);
                                });
    if (!host.Run(kIdleMs)) {
        std::fprintf(stderr, "%s: cannot serve the class\n", routehost::kProjectName);
        return 1;
    }
    return 0;
}
