// Helpers of the device tests: a folder and settings of its own per test, a
// simulator on an ephemeral control port that the device layer is pointed
// at, and a router manager whose start and stop the test controls.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SimTestSupport.h"
#include "common/TraceLogFile.h"
#include "device/DeviceNextGen.h"
#include "device/DeviceRecords.h"
#include "device/RouterManager.h"
#include "device/RouterManagerThread.h"
#include "j2534/LastError.h"
#include "platform/NamedEvent.h"
#include "platform/Process.h"
#include "platform/SharedFlag.h"
#include "sim/AdapterSim.h"

namespace devicetest {

using Bytes = std::vector<uint8_t>;

// The library's last-error text as it stands.
inline std::string LastError()
{
    char szText[120] = {0};
    CopyLastErrorText(szText, sizeof(szText));
    return szText;
}

// A device opened by name on the simulator's adapter, as PassThruOpen opens it.
inline std::unique_ptr<CDeviceNextGen> OpenNamedDevice(CTraceLogFile* pTraceLog, CDataLogFile* pDataLog,
                                                       uint32_t* pulResult)
{
    auto pRequest = std::make_unique<SOPEN_DEVICE_REQUEST>();
    std::memset(pRequest.get(), 0, sizeof(SOPEN_DEVICE_REQUEST));
    pRequest->lModelSelector = 1;
    std::strcpy(pRequest->szDeviceName, "KVX ZV");
    auto pDevice = std::make_unique<CDeviceNextGen>(pTraceLog, pDataLog);
    *pulResult = pDevice->vOpenDevice(pRequest.get());
    return pDevice;
}

// A fixture with a simulator, a trace log and a device opened on the
// simulator's adapter (m_pDevice), taken down in that order's reverse.
class COpenDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        StartSimulator(m_sim);
        ASSERT_TRUE(m_trace.Open(m_folder.Path("logs/trace.csv"), 0xF, "", 4096));
        uint32_t ulOpen = 0;
        m_pDevice = OpenNamedDevice(&m_trace, nullptr, &ulOpen);
        ASSERT_EQ(ulOpen, 0u);
    }
    void TearDown() override
    {
        m_sim.SetRequestHook(nullptr);
        m_pDevice.reset();
        m_trace.Close();
        CRouterManagerThread::Shutdown();
    }
    // The trace so far; the device goes first, so that all it wrote is in.
    std::string TraceText()
    {
        m_pDevice.reset();
        m_trace.Close();
        return ReadFile(m_folder.Path("logs/trace.csv"));
    }

    CTestFolder m_folder;
    kvxsim::CAdapterSim m_sim;
    CTraceLogFile m_trace;
    std::unique_ptr<CDeviceNextGen> m_pDevice;
};

// What the fake router managers did, shared by all objects of a test.
struct SRouterRecord {
    std::atomic<int> iCreated{0};
    std::atomic<int> iStarted{0};
    std::atomic<int> iStopped{0};
    std::atomic<int> iDestroyed{0};
};

class CFakeRouterManager : public IRouterManager {
public:
    CFakeRouterManager(SRouterRecord& record, uint32_t ulStartDelayMs) : m_record(record), m_ulDelay(ulStartDelayMs)
    {
        ++m_record.iCreated;
    }
    ~CFakeRouterManager() override { ++m_record.iDestroyed; }
    int32_t Start() override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(m_ulDelay));
        ++m_record.iStarted;
        return 0;
    }
    int32_t Stop() override
    {
        ++m_record.iStopped;
        return 0;
    }

private:
    SRouterRecord& m_record;
    uint32_t m_ulDelay;
};

// Installs a factory of fakes; bFail makes every creation fail.
inline void UseFakeRouterManager(SRouterRecord& record, uint32_t ulStartDelayMs, bool bFail = false)
{
    SetRouterManagerFactory([&record, ulStartDelayMs, bFail]() -> std::unique_ptr<IRouterManager> {
        if (bFail) {
            ++record.iCreated;
            return nullptr;
        }
        return std::make_unique<CFakeRouterManager>(record, ulStartDelayMs);
    });
}

}  // namespace devicetest
