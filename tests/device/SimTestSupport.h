// Helpers of the tests that drive a device object against the simulator,
// whichever build the device is of: a folder and settings of its own per
// test, a simulator on an ephemeral control port that the device layer is
// pointed at, and polling waits.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/NamedEvent.h"
#include "platform/Process.h"
#include "platform/SharedFlag.h"
#include "sim/AdapterSim.h"

namespace devicetest {

// Polls until fnDone answers true; false when ulTimeoutMs passed first.
inline bool WaitUntil(const std::function<bool()>& fnDone, uint32_t ulTimeoutMs = 5000)
{
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(ulTimeoutMs);
    while (!fnDone()) {
        if (std::chrono::steady_clock::now() > tEnd) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A folder of its own with the settings of this test process pointed into it.
class CTestFolder {
public:
    CTestFolder()
    {
        static int s_iNext = 0;
        m_strId = std::to_string(plat::GetProcessId()) + "-" + std::to_string(s_iNext++);
        m_path = std::filesystem::temp_directory_path() / ("kvx-device-" + m_strId);
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path / "registry");
        std::filesystem::create_directories(m_path / "windows");
        std::filesystem::create_directories(m_path / "logs");
        plat::SetSetting("KVX_REGISTRY_ROOT", (m_path / "registry").string());
        plat::SetSetting("KVX_WINDOWS_DIR", (m_path / "windows").string());
        plat::SetSetting("KVX_IPC_NAMESPACE", "devicetest-" + m_strId);
        plat::SetSetting("KVX_SHARED_FLAG_NAME", FlagName());
    }
    ~CTestFolder()
    {
        plat::CNamedEvent::RemoveNamespace();
        plat::CSharedFlag::Remove(FlagName());
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    CTestFolder(const CTestFolder&) = delete;
    CTestFolder& operator=(const CTestFolder&) = delete;

    std::string Path(const std::string& strName) const { return (m_path / strName).string(); }
    std::string FlagName() const { return "devicetest-flag-" + m_strId; }

private:
    std::string m_strId;
    std::filesystem::path m_path;
};

// The simulator with the device layer's router port set to it.
inline void StartSimulator(kvxsim::CAdapterSim& sim)
{
    ASSERT_TRUE(sim.Start(0));
    plat::SetSetting("KVX_ROUTER_PORT", std::to_string(sim.ControlPort()));
}

inline kvxsim::SAdapterConfig Adapter(uint8_t ucPortType, const std::string& strPort, const std::string& strSerial,
                                      bool bOpenable = true)
{
    kvxsim::SAdapterConfig adapter;
    adapter.ucPortType = ucPortType;
    adapter.strPortName = strPort;
    adapter.strSerialNumber = strSerial;
    adapter.bOpenable = bOpenable;
    return adapter;
}

inline std::string ReadFile(const std::string& strPath)
{
    std::ifstream file(strPath, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace devicetest
