// Helpers of the J2534 tests: a folder per test that also holds the test's
// registry, Windows folder and shared names, and writers of the device key
// and the recorder INI.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "common/J2534Defs.h"
#include "platform/NamedEvent.h"
#include "platform/Process.h"
#include "platform/Profile.h"
#include "platform/Registry.h"
#include "platform/SharedFlag.h"

namespace j2534test {

inline const char* const kDeviceKeyPath = "Software\\PassThruSupport.05.00\\Zel Technologies - KVX ZV";

// A folder of its own with the settings of this test process pointed into it.
class CTestEnvironment {
public:
    CTestEnvironment()
    {
        static int s_iNext = 0;
        const std::string strId = std::to_string(plat::GetProcessId()) + "-" + std::to_string(s_iNext++);
        m_path = std::filesystem::temp_directory_path() / ("kvx-j2534-" + strId);
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path / "registry");
        std::filesystem::create_directories(m_path / "windows");
        plat::SetSetting("KVX_REGISTRY_ROOT", (m_path / "registry").string());
        plat::SetSetting("KVX_WINDOWS_DIR", (m_path / "windows").string());
        plat::SetSetting("KVX_IPC_NAMESPACE", "j2534test-" + strId);
        m_strFlagName = "j2534test-flag-" + strId;
        plat::SetSetting("KVX_SHARED_FLAG_NAME", m_strFlagName);
    }
    // Removes what the test left in the system: its named events, its
    // device-open flag and its folder.
    ~CTestEnvironment()
    {
        plat::CNamedEvent::RemoveNamespace();
        plat::CSharedFlag::Remove(m_strFlagName);
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    CTestEnvironment(const CTestEnvironment&) = delete;
    CTestEnvironment& operator=(const CTestEnvironment&) = delete;

    std::string Path(const std::string& strName) const { return (m_path / strName).string(); }

private:
    std::filesystem::path m_path;
    std::string m_strFlagName;
};

// The device key as the configuration utility writes it.
inline void WriteDeviceKey(const std::string& strKeyPath, const std::string& strName, const std::string& strVendor,
                           uint32_t ulLogging, const std::string& strLoggingDirectory)
{
    plat::CRegKey key;
    key.Create(plat::RegRoot::LocalMachine, strKeyPath);
    key.SetString("Vendor", strVendor);
    key.SetString("Name", strName);
    key.SetString("ConfigApplication", "C:\\Program Files\\Bridgecfg.exe");
    key.SetString("FunctionLibrary", "C:\\Windows\\Passbridge.dll");
    key.SetString("APIVersion", "05.00");
    key.SetString("ProductVersion", "3.06");
    key.SetString("LoggingDirectory", strLoggingDirectory);
    key.SetDword("Logging", ulLogging);
}

inline void WriteIni(const char* pszSection, const char* pszKey, const std::string& strValue)
{
    plat::WriteProfileText(pszSection, pszKey, strValue.c_str(), "Orvane.ini");
}

inline std::string ReadAll(const std::string& strPath)
{
    std::ifstream file(strPath, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

inline size_t CountOf(const std::string& strText, const std::string& strWhat)
{
    size_t nCount = 0;
    for (size_t n = strText.find(strWhat); n != std::string::npos; n = strText.find(strWhat, n + 1)) {
        ++nCount;
    }
    return nCount;
}

// The resource record of the connect and programming-voltage exports.
inline RESOURCE_STRUCT Resources(uint32_t ulConnector, uint32_t ulCount, uint32_t* pulPins)
{
    RESOURCE_STRUCT st{};
    st.ulConnector = ulConnector;
    st.ulNumOfResources = ulCount;
    st.pulResourceListPtr = pulPins;
    return st;
}

// Polls a condition every millisecond for at most ulTimeoutMs.
inline bool WaitFor(const std::function<bool()>& fnDone, uint32_t ulTimeoutMs = 5000)
{
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(ulTimeoutMs);
    while (!fnDone()) {
        if (std::chrono::steady_clock::now() > tEnd) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace j2534test
