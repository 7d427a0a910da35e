// The fixture of the channel tests through the loaded library: an adapter
// simulator of the test's own, the device key pointing at the built
// libpassbridge.so, the library loaded by path (and kept loaded until the
// process ends, as an application keeps it), and the adapter opened.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "J2534TestSupport.h"
#include "common/J2534Defs.h"
#include "device/DeviceTestSupport.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "support/StatusNames.h"

namespace j2534libtest {

using FnScan = int32_t (*)(uint32_t*);
using FnOpen = int32_t (*)(void*, uint32_t*);
using FnClose = int32_t (*)(uint32_t);
using FnLastError = int32_t (*)(char*);
using FnConnect = int32_t (*)(uint32_t, uint32_t, uint32_t, uint32_t, RESOURCE_STRUCT, uint32_t*);
using FnDisconnect = int32_t (*)(uint32_t);
using FnIoctl = int32_t (*)(uint32_t, uint32_t, void*, void*);
using FnProgrammingVoltage = int32_t (*)(uint32_t, RESOURCE_STRUCT, uint32_t);
using FnReadMsgs = int32_t (*)(uint32_t, PASSTHRU_MSG*, uint32_t*, uint32_t);
using FnQueueMsgs = int32_t (*)(uint32_t, PASSTHRU_MSG*, uint32_t*);
using FnStartFilter = int32_t (*)(uint32_t, uint32_t, PASSTHRU_MSG*, PASSTHRU_MSG*, uint32_t*);
using FnStopFilter = int32_t (*)(uint32_t, uint32_t);
using FnStartPeriodic = int32_t (*)(uint32_t, PASSTHRU_MSG*, uint32_t*, uint32_t);
using FnStopPeriodic = int32_t (*)(uint32_t, uint32_t);

// An export of the loaded library, typed as the caller calls it.
template <typename Fn>
Fn Export(plat::CLibrary& library, const char* pszName)
{
    void* pSymbol = library.Symbol(pszName);
    EXPECT_NE(pSymbol, nullptr) << pszName;
    return reinterpret_cast<Fn>(pSymbol);
}

// The library's text of its last error.
inline std::string LastError(plat::CLibrary& library)
{
    char szText[80] = {0};
    EXPECT_STATUS(STATUS_NOERROR, Export<FnLastError>(library, "PassThruGetLastError")(szText));
    return szText;
}

// The test's own simulator with one adapter, and the device key that names
// the built library, logging into the given folder.
inline void StartAdapterWithDeviceKey(kvxsim::CAdapterSim& sim, const std::string& strLogFolder)
{
    devicetest::StartSimulator(sim);
    sim.SetAdapters({devicetest::Adapter(1, "COM5", "000123456")});
    j2534test::WriteDeviceKey(j2534test::kDeviceKeyPath, "KVX ZV", "Zel Technologies", 0, strLogFolder);
    plat::CRegKey key;
    ASSERT_TRUE(key.Open(plat::RegRoot::LocalMachine, j2534test::kDeviceKeyPath));
    key.SetString("FunctionLibrary", PASSBRIDGE_PATH);
}

class LibChannelFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        StartAdapterWithDeviceKey(m_sim, m_env.Path("logs"));
        ASSERT_FALSE(HasFatalFailure());
        if (s_pLibrary == nullptr) {
            s_pLibrary = new plat::CLibrary();
        }
        if (!s_pLibrary->IsLoaded()) {
            ASSERT_TRUE(s_pLibrary->Load(PASSBRIDGE_PATH)) << s_pLibrary->Error();
        }
        Connect = Export<FnConnect>("PassThruConnect");
        Disconnect = Export<FnDisconnect>("PassThruDisconnect");
        Ioctl = Export<FnIoctl>("PassThruIoctl");
        ProgrammingVoltage = Export<FnProgrammingVoltage>("PassThruSetProgrammingVoltage");
        ReadMsgs = Export<FnReadMsgs>("PassThruReadMsgs");
        QueueMsgs = Export<FnQueueMsgs>("PassThruQueueMsgs");
        StartFilter = Export<FnStartFilter>("PassThruStartMsgFilter");
        StopFilter = Export<FnStopFilter>("PassThruStopMsgFilter");
        StartPeriodic = Export<FnStartPeriodic>("PassThruStartPeriodicMsg");
        StopPeriodic = Export<FnStopPeriodic>("PassThruStopPeriodicMsg");
        uint32_t ulCount = 0;
        ASSERT_STATUS(STATUS_NOERROR, Export<FnScan>("PassThruScanForDevices")(&ulCount));
        ASSERT_EQ(ulCount, 1u);
        ASSERT_STATUS(STATUS_NOERROR, Export<FnOpen>("PassThruOpen")(const_cast<char*>("KVX ZV"), &m_ulDeviceID))
            << LastError();
        m_sim.ClearRequests();
    }
    void TearDown() override
    {
        if (s_pLibrary != nullptr && m_ulDeviceID != 0) {
            EXPECT_STATUS(STATUS_NOERROR, Export<FnClose>("PassThruClose")(m_ulDeviceID));
        }
    }

    template <typename Fn>
    Fn Export(const char* pszName)
    {
        return j2534libtest::Export<Fn>(*s_pLibrary, pszName);
    }
    std::string LastError() { return j2534libtest::LastError(*s_pLibrary); }
    // One SET_CONFIG entry; the value of one GET_CONFIG entry.
    int32_t SetConfig(uint32_t ulChannelID, uint32_t ulParameter, uint32_t ulValue)
    {
        SCONFIG stConfig{ulParameter, ulValue};
        SCONFIG_LIST stList{1, &stConfig};
        return Ioctl(ulChannelID, SET_CONFIG, &stList, nullptr);
    }
    uint32_t GetConfig(uint32_t ulChannelID, uint32_t ulParameter)
    {
        SCONFIG stConfig{ulParameter, 0xDEADBEEF};
        SCONFIG_LIST stList{1, &stConfig};
        EXPECT_STATUS(STATUS_NOERROR, Ioctl(ulChannelID, GET_CONFIG, &stList, nullptr)) << LastError();
        return stConfig.ulValue;
    }
    // The ids of the open servers of one type.
    std::vector<uint8_t> Servers(uint8_t ucType) const
    {
        std::vector<uint8_t> vecIds;
        for (const kvxsim::SServerInfo& server : m_sim.OpenServers()) {
            if (server.ucType == ucType) {
                vecIds.push_back(server.ucId);
            }
        }
        return vecIds;
    }
    // The requests of one command that the adapter got since the last clear.
    std::vector<kvxsim::SRequest> Sent(uint8_t ucCommand) const
    {
        std::vector<kvxsim::SRequest> vecSent;
        for (const kvxsim::SRequest& request : m_sim.Requests()) {
            if (request.ucCommand == ucCommand) {
                vecSent.push_back(request);
            }
        }
        return vecSent;
    }

    devicetest::CTestFolder m_env;  // before the library: its settings are read at load
    kvxsim::CAdapterSim m_sim;
    static inline plat::CLibrary* s_pLibrary = nullptr;
    uint32_t m_ulDeviceID = 0;
    // The channel exports.
    FnConnect Connect = nullptr;
    FnDisconnect Disconnect = nullptr;
    FnIoctl Ioctl = nullptr;
    FnProgrammingVoltage ProgrammingVoltage = nullptr;
    FnReadMsgs ReadMsgs = nullptr;
    FnQueueMsgs QueueMsgs = nullptr;
    FnStartFilter StartFilter = nullptr;
    FnStopFilter StopFilter = nullptr;
    FnStartPeriodic StartPeriodic = nullptr;
    FnStopPeriodic StopPeriodic = nullptr;
};

}  // namespace j2534libtest
