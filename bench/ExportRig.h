// The rig of the export benchmarks: the adapter simulator of this process on
// loopback, the built libpassbridge.so loaded by path as an application
// loads it, pointed at the simulator through a registry and Windows folder of
// its own, and the device opened; plus the percentile of a set of samples.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "J2534TestSupport.h"
#include "common/J2534Defs.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "sim/AdapterSim.h"

namespace benchrig {

using FnScan = int32_t (*)(uint32_t*);
using FnOpen = int32_t (*)(void*, uint32_t*);
using FnClose = int32_t (*)(uint32_t);
using FnConnect = int32_t (*)(uint32_t, uint32_t, uint32_t, uint32_t, RESOURCE_STRUCT, uint32_t*);
using FnDisconnect = int32_t (*)(uint32_t);
using FnReadMsgs = int32_t (*)(uint32_t, PASSTHRU_MSG*, uint32_t*, uint32_t);
using FnQueueMsgs = int32_t (*)(uint32_t, PASSTHRU_MSG*, uint32_t*);
using FnLastError = int32_t (*)(char*);
using FnStartFilter = int32_t (*)(uint32_t, uint32_t, PASSTHRU_MSG*, PASSTHRU_MSG*, uint32_t*);
using FnLogicalConnect = int32_t (*)(uint32_t, uint32_t, uint32_t, void*, uint32_t*);
using FnLogicalDisconnect = int32_t (*)(uint32_t);

constexpr uint32_t kMaxChannels = 4;
// The J1962 pin pairs of the CAN channels, each its own bus on the adapter.
constexpr uint8_t kPins[kMaxChannels][2] = {{6, 14}, {3, 11}, {12, 13}, {2, 10}};

// The percentile p (0..100) of unsorted samples; 0 when there are none.
inline double Percentile(std::vector<uint64_t> vecSamples, double dPercent)
{
    if (vecSamples.empty()) {
        return 0.0;
    }
    const size_t nRank = static_cast<size_t>(dPercent / 100.0 * static_cast<double>(vecSamples.size() - 1));
    std::nth_element(vecSamples.begin(), vecSamples.begin() + static_cast<std::ptrdiff_t>(nRank), vecSamples.end());
    return static_cast<double>(vecSamples[nRank]);
}

// The simulator, the library loaded by path and the device opened on the
// simulator's adapter; made once for the whole program.
class CRig {
public:
    bool Open()
    {
        if (!m_sim.Start(0)) {
            return Failed("simulator start");
        }
        plat::SetSetting("KVX_ROUTER_PORT", std::to_string(m_sim.ControlPort()));
        j2534test::WriteDeviceKey(j2534test::kDeviceKeyPath, "KVX ZV", "Zel Technologies", 0, m_env.Path("logs"));
        plat::CRegKey key;
        if (!key.Open(plat::RegRoot::LocalMachine, j2534test::kDeviceKeyPath)) {
            return Failed("device key");
        }
        key.SetString("FunctionLibrary", PASSBRIDGE_PATH);
        if (!m_library.Load(PASSBRIDGE_PATH)) {
            return Failed(m_library.Error().c_str());
        }
        Connect = Export<FnConnect>("PassThruConnect");
        Disconnect = Export<FnDisconnect>("PassThruDisconnect");
        ReadMsgs = Export<FnReadMsgs>("PassThruReadMsgs");
        QueueMsgs = Export<FnQueueMsgs>("PassThruQueueMsgs");
        StartFilter = Export<FnStartFilter>("PassThruStartMsgFilter");
        LogicalConnect = Export<FnLogicalConnect>("PassThruLogicalConnect");
        LogicalDisconnect = Export<FnLogicalDisconnect>("PassThruLogicalDisconnect");
        const auto Scan = Export<FnScan>("PassThruScanForDevices");
        const auto OpenDevice = Export<FnOpen>("PassThruOpen");
        uint32_t ulCount = 0;
        if (Scan == nullptr || Scan(&ulCount) != STATUS_NOERROR || ulCount != 1) {
            return Failed("scan");
        }
        if (OpenDevice == nullptr || OpenDevice(const_cast<char*>("KVX ZV"), &m_ulDeviceID) != STATUS_NOERROR) {
            return Failed("open");
        }
        m_bOpen = true;
        return Connect != nullptr && Disconnect != nullptr && ReadMsgs != nullptr && QueueMsgs != nullptr &&
               StartFilter != nullptr;
    }
    void Close()
    {
        if (m_bOpen) {
            Export<FnClose>("PassThruClose")(m_ulDeviceID);
            m_bOpen = false;
        }
        m_sim.Stop();
    }

    // A CAN channel at 500 kbit/s on channel ulIndex's pins, passing every frame.
    bool ConnectCan(uint32_t ulIndex, uint32_t* pulChannelID)
    {
        if (ulIndex >= kMaxChannels) {
            return false;
        }
        uint32_t aulPins[2] = {kPins[ulIndex][0], kPins[ulIndex][1]};
        RESOURCE_STRUCT stResource{1, 2, aulPins};
        const int32_t lConnect = Connect(m_ulDeviceID, CAN, 0, 500000, stResource, pulChannelID);
        if (lConnect != STATUS_NOERROR) {
            std::fprintf(stderr, "connect %u: %d %s\n", ulIndex, lConnect, LastError().c_str());
            return false;
        }
        uint8_t aucZero[4] = {};
        PASSTHRU_MSG stMask{CAN, 0, 0, 0, 0, 4, 0, aucZero, 4};
        PASSTHRU_MSG stPattern = stMask;
        uint32_t ulFilterID = 0;
        const int32_t lFilter = StartFilter(*pulChannelID, PASS_FILTER, &stMask, &stPattern, &ulFilterID);
        if (lFilter != STATUS_NOERROR) {
            std::fprintf(stderr, "filter %u: %d %s\n", ulIndex, lFilter, LastError().c_str());
            return false;
        }
        return true;
    }
    std::string LastError()
    {
        char szText[80] = {0};
        Export<FnLastError>("PassThruGetLastError")(szText);
        return szText;
    }

    kvxsim::CAdapterSim& Sim() { return m_sim; }
    uint32_t DeviceID() const { return m_ulDeviceID; }

    FnConnect Connect = nullptr;
    FnDisconnect Disconnect = nullptr;
    FnReadMsgs ReadMsgs = nullptr;
    FnQueueMsgs QueueMsgs = nullptr;
    FnStartFilter StartFilter = nullptr;
    FnLogicalConnect LogicalConnect = nullptr;
    FnLogicalDisconnect LogicalDisconnect = nullptr;

private:
    template <typename Fn>
    Fn Export(const char* pszName)
    {
        return reinterpret_cast<Fn>(m_library.Symbol(pszName));
    }
    static bool Failed(const char* pszWhat)
    {
        std::fprintf(stderr, "rig: %s failed\n", pszWhat);
        return false;
    }

    j2534test::CTestEnvironment m_env;  // before the library: its settings are read at load
    kvxsim::CAdapterSim m_sim;
    plat::CLibrary m_library;
    uint32_t m_ulDeviceID = 0;
    bool m_bOpen = false;
};

}  // namespace benchrig
