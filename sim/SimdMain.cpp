// kvx_simd: serves the simulated adapter's control channel for manual use and
// for the demo, until it is asked to end (SIGINT or SIGTERM, on Windows also a
// console break or CChildProcess::Stop of the program that started it).
//
//   kvx_simd [--port N] [--adapters LIST] [--no-node] [--quiet]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Event.h"
#include "platform/Process.h"
#include "sim/AdapterSim.h"

namespace {

void PrintUsage()
{
    std::printf(
        "usage: kvx_simd [--port N] [--adapters LIST] [--quiet]\n"
        "  --port N         control-channel port on 127.0.0.1 (default %u; 0 picks a free one)\n"
        "  --adapters LIST  the adapter ports, e.g. \"usb:COM5,bt:rfcomm0:0000777:closed\"\n"
        "                   (default: the setting KVX_ROUTER_ADAPTERS, else one USB port COM5)\n"
        "  --no-node        no engine controller answering diagnostic requests, no J1939 node,\n"
        "                   on the CAN buses\n"
        "                   (also when the setting KVX_SIM_NODE is \"none\")\n"
        "  --quiet          print nothing but errors\n",
        static_cast<unsigned>(kvxsim::kDefaultControlPort));
}

bool ParsePort(const char* pszText, uint16_t& usPort)
{
    char* pszEnd = nullptr;
    const unsigned long ulValue = std::strtoul(pszText, &pszEnd, 10);
    // Refuses text without digits, text with a rest such as "80x", and values that the cast below
    // would cut, so 65536 does not become port 0.
    if (pszEnd == pszText || *pszEnd != '\0' || ulValue > 65535) {
        return false;
    }
    usPort = static_cast<uint16_t>(ulValue);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    uint16_t usPort = kvxsim::kDefaultControlPort;
    bool bQuiet = false;
    // The two settings are read before the arguments, so the options override them. The node is
    // off for the exact value "none", and no option turns it back on.
    bool bNode = plat::GetSetting("KVX_SIM_NODE", "obd") != "none";
    std::string strAdapters = plat::GetSetting("KVX_ROUTER_ADAPTERS", "");
    for (int i = 1; i < argc; ++i) {
        const std::string strArg = argv[i];
        // An option that needs a value but stands last fails this test and ends in the usage text
        // with exit code 2.
        if (strArg == "--port" && i + 1 < argc) {
            if (!ParsePort(argv[++i], usPort)) {
                std::fprintf(stderr, "kvx_simd: bad port \"%s\"\n", argv[i]);
                return 2;
            }
        } else if (strArg == "--adapters" && i + 1 < argc) {
            strAdapters = argv[++i];
        } else if (strArg == "--no-node") {
            bNode = false;
        } else if (strArg == "--quiet") {
            bQuiet = true;
        } else if (strArg == "--help" || strArg == "-h") {
            PrintUsage();
            return 0;
        } else {
            PrintUsage();
            return 2;
        }
    }

    // Stays at one default adapter when neither the setting nor the option gives a list.
    std::vector<kvxsim::SAdapterConfig> vAdapters{kvxsim::SAdapterConfig()};
    if (!strAdapters.empty() && !kvxsim::ParseAdapterList(strAdapters, vAdapters)) {
        std::fprintf(stderr, "kvx_simd: bad adapter list \"%s\"\n", strAdapters.c_str());
        return 2;
    }

    // Set up before the simulator starts, so that a stop request during the start is noticed by
    // the wait below. Exit code 1 marks failures at run time, 2 bad arguments.
    if (!plat::WatchStopRequest()) {
        std::fprintf(stderr, "kvx_simd: cannot watch for a stop request\n");
        return 1;
    }

    kvxsim::CAdapterSim sim;
    // Adapters and node are in place before Start, so the first host to connect already finds
    // them.
    sim.SetAdapters(vAdapters);
    if (bNode) {
        sim.SetUdsNode();
    }
    if (!sim.Start(usPort)) {
        std::fprintf(stderr, "kvx_simd: cannot listen on 127.0.0.1:%u\n", static_cast<unsigned>(usPort));
        return 1;
    }
    if (!bQuiet) {
        // Asks the simulator for the port, because with --port 0 the real one is known after
        // Start, while usPort is still 0.
        std::printf("kvx_simd: control channel on 127.0.0.1:%u, %zu adapter(s)\n",
                    static_cast<unsigned>(sim.ControlPort()), vAdapters.size());
        // Output to a pipe is buffered in blocks; without the flush a program reading this line
        // would not get it while the simulator runs.
        std::fflush(stdout);
    }
    plat::WaitForStopRequest(plat::kInfinite);
    sim.Stop();
    if (!bQuiet) {
        std::printf("kvx_simd: stopped (%s)\n", plat::StopRequestCause().c_str());
    }
    return 0;
}
