// The router-library form of the simulator: loading the shared object starts
// the control channel on the port of the setting KVX_ROUTER_PORT (default
// 7501; 0 picks a free port), with the adapters of the setting
// KVX_ROUTER_ADAPTERS (see ParseAdapterList; default one USB port), and
// unloading it stops everything. An engine controller answers diagnostic
// requests on the CAN buses (CUdsNode), and a J1939 node (CJ1939Node) claims
// its address and answers requests, unless KVX_SIM_NODE is "none".
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/PlatformDefs.h"
#include "platform/Process.h"
#include "sim/AdapterSim.h"

namespace kvxsim {

class CRouterLibrary {
public:
    CRouterLibrary()
    {
        const std::string strPort = plat::GetSetting("KVX_ROUTER_PORT", std::to_string(kDefaultControlPort));
        char* pszEnd = nullptr;
        const unsigned long ulPort = std::strtoul(strPort.c_str(), &pszEnd, 10);
        const uint16_t usPort = (pszEnd != strPort.c_str() && *pszEnd == '\0' && ulPort <= 65535)
                                    ? static_cast<uint16_t>(ulPort)
                                    : kDefaultControlPort;
        const std::string strAdapters = plat::GetSetting("KVX_ROUTER_ADAPTERS", "");
        std::vector<SAdapterConfig> vAdapters;
        if (!strAdapters.empty()) {
            if (ParseAdapterList(strAdapters, vAdapters)) {
                m_sim.SetAdapters(vAdapters);
            } else {
                std::fprintf(stderr, "kvx_router_sim: bad adapter list \"%s\"\n", strAdapters.c_str());
            }
        }
        if (plat::GetSetting("KVX_SIM_NODE", "obd") != "none") {
            m_sim.SetUdsNode();
        }
        if (!m_sim.Start(usPort)) {
            std::fprintf(stderr, "kvx_router_sim: cannot listen on 127.0.0.1:%u\n", static_cast<unsigned>(usPort));
        }
    }
    ~CRouterLibrary() { m_sim.Stop(); }
    CRouterLibrary(const CRouterLibrary&) = delete;
    CRouterLibrary& operator=(const CRouterLibrary&) = delete;

    uint16_t Port() const { return m_sim.ControlPort(); }

private:
    CAdapterSim m_sim;
};

namespace {
CRouterLibrary g_routerLibrary;
}  // namespace

}  // namespace kvxsim

// The control-channel port being served (0 when the start failed); lets a
// loader that asked for a free port find it.
KVX_EXPORT uint16_t KVX_API kvx_router_sim_port()
{
    return kvxsim::g_routerLibrary.Port();
}
