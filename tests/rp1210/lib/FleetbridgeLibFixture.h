// The fixture of the tests through the loaded library: a folder of the test's
// own whose Windows folder holds the vendor INI "Fleetbridge.ini", an adapter
// simulator on ports of its own (the USB adapter that device 1 discovers and
// the Bluetooth port that device 160 names), and libfleetbridge.so loaded by
// path after the INI is written, with its thirteen exports as typed function
// pointers (null for a name the library does not export). The library is
// unloaded at the end of each test, so that each test's INI is read afresh.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device/SimTestSupport.h"
#include "platform/Process.h"
#include "platform/Profile.h"
#include "sim/AdapterSim.h"

namespace fleetbridgelibtest {

using FnClientConnect = int16_t (*)(void*, int16_t, char*, int32_t, int32_t, int16_t);
using FnClientDisconnect = int16_t (*)(int16_t);
using FnSendMessage = int16_t (*)(int16_t, char*, int16_t, int16_t, int16_t);
using FnReadMessage = int16_t (*)(int16_t, char*, int16_t, int16_t);
using FnSendCommand = int16_t (*)(int16_t, int16_t, char*, int16_t);
using FnReadVersion = void (*)(char*, char*, char*, char*);
using FnGetErrorMsg = int16_t (*)(int16_t, char*);
using FnGetHardwareStatus = int16_t (*)(int16_t, char*, int16_t, int16_t);
using FnGetHardwareStatusEx = int16_t (*)(int16_t, char*);
using FnReadDetailedVersion = int16_t (*)(int16_t, char*, char*, char*);
using FnGetLastErrorMsg = int16_t (*)(int16_t, int32_t*, char*);
using FnIoctl = int16_t (*)(int16_t, int32_t, void*, void*);
using FnReadSerialNumber = int16_t (*)(int16_t, char*);

// The thirteen exports in ordinal order.
inline const char* const kExportNames[] = {
    "RP1210_ClientConnect",       "RP1210_ClientDisconnect",    "RP1210_SendMessage",     "RP1210_ReadMessage",
    "RP1210_SendCommand",         "RP1210_ReadVersion",         "RP1210_GetErrorMsg",     "RP1210_GetHardwareStatus",
    "RP1210_GetHardwareStatusEx", "RP1210_ReadDetailedVersion", "RP1210_GetLastErrorMsg", "RP1210_Ioctl",
    "RP1210_ReadSerialNumber",
};

// The USB adapter's port and the Bluetooth port of device 160.
constexpr const char* kUsbPort = "COM5";
constexpr const char* kBluetoothPort = "KVXBT01";
constexpr const char* kVendorIni = "Fleetbridge.ini";
constexpr const char* kVendorSection = "VendorInformation";

// RP1210_SendCommand's command numbers that the library tests send.
namespace command {
constexpr int16_t kResetDevice = 0;           // Reset_Device
constexpr int16_t kPassAll = 3;               // Set_All_Filters_States_to_Pass
constexpr int16_t kCanFilters = 5;            // Set_Message_Filtering_For_CAN
constexpr int16_t kPassFilters = 9;           // Set_Message_Filtering_For_ISO15765
constexpr int16_t kEcho = 16;                 // Echo_Transmitted_Messages
constexpr int16_t kDiscardAll = 17;           // Set_All_Filters_States_to_Discard
constexpr int16_t kCanBroadcast = 21;         // Set_Broadcast_For_CAN
constexpr int16_t kCanFilterType = 26;        // Set_CAN_Filter_Type
constexpr int16_t kDisallowConnections = 29;  // Disallow_Further_Connections
constexpr int16_t kFlowControl = 34;          // Set_ISO15765_Flow_Control
constexpr int16_t kClearFlowControl = 35;     // Clear_ISO15765_Flow_Control
constexpr int16_t kIsoBaud = 38;              // Set_ISO15765_Baud
constexpr int16_t kConnectionSpeed = 45;      // Get_Protocol_Connection_Speed
constexpr int16_t kGlobalStatus = 48;         // Get_Global_Status
constexpr int16_t kBlockTimeout = 215;        // Set_BlockTimeout
}  // namespace command

class FleetbridgeLibFixture : public ::testing::Test {
protected:
    // A test that needs other vendor INI values sets them in its constructor
    // (or in SetUp before calling this one): m_mapVendorIni is written
    // before the library is loaded.
    void SetUp() override
    {
        devicetest::StartSimulator(m_sim);
        ASSERT_TRUE(kvxsim::ParseAdapterList(std::string("usb:") + kUsbPort + ",bt:" + kBluetoothPort, m_vecAdapters));
        m_sim.SetAdapters(m_vecAdapters);
        WriteVendorIni();
        LoadLibrary();
    }
    void TearDown() override { UnloadLibrary(); }

    // Writes m_mapVendorIni into the vendor INI of the test's Windows folder.
    void WriteVendorIni()
    {
        for (const auto& entry : m_mapVendorIni) {
            ASSERT_TRUE(plat::WriteProfileText(kVendorSection, entry.first.c_str(), entry.second.c_str(), kVendorIni));
        }
    }
    // Loads the library (its application object reads the INI now) and
    // resolves the exports.
    void LoadLibrary()
    {
        m_pLibrary = std::make_unique<plat::CLibrary>();
        ASSERT_TRUE(m_pLibrary->Load(FLEETBRIDGE_PATH)) << m_pLibrary->Error();
        ClientConnect = Export<FnClientConnect>("RP1210_ClientConnect");
        ClientDisconnect = Export<FnClientDisconnect>("RP1210_ClientDisconnect");
        SendMessage = Export<FnSendMessage>("RP1210_SendMessage");
        ReadMessage = Export<FnReadMessage>("RP1210_ReadMessage");
        SendCommand = Export<FnSendCommand>("RP1210_SendCommand");
        ReadVersion = Export<FnReadVersion>("RP1210_ReadVersion");
        GetErrorMsg = Export<FnGetErrorMsg>("RP1210_GetErrorMsg");
        GetHardwareStatus = Export<FnGetHardwareStatus>("RP1210_GetHardwareStatus");
        GetHardwareStatusEx = Export<FnGetHardwareStatusEx>("RP1210_GetHardwareStatusEx");
        ReadDetailedVersion = Export<FnReadDetailedVersion>("RP1210_ReadDetailedVersion");
        GetLastErrorMsg = Export<FnGetLastErrorMsg>("RP1210_GetLastErrorMsg");
        Ioctl = Export<FnIoctl>("RP1210_Ioctl");
        ReadSerialNumber = Export<FnReadSerialNumber>("RP1210_ReadSerialNumber");
    }
    // Unloads the library: its application object disconnects every client
    // that is still connected.
    void UnloadLibrary()
    {
        if (m_pLibrary) {
            m_pLibrary->Unload();
            m_pLibrary.reset();
        }
    }

    // The export of that name, or null when the library has none.
    template <typename Fn>
    Fn Export(const char* pszName) const
    {
        return reinterpret_cast<Fn>(m_pLibrary->Symbol(pszName));
    }
    // A connect with the protocol string copied into a buffer of the test's
    // own (the library must not write into it) and the default buffer sizes.
    int16_t Connect(const std::string& strProtocol, int16_t nDeviceID = 1)
    {
        std::vector<char> vProtocol(strProtocol.begin(), strProtocol.end());
        vProtocol.push_back('\0');
        return ClientConnect(nullptr, nDeviceID, vProtocol.data(), 0, 0, 0);
    }

    devicetest::CTestFolder m_folder;  // first: the settings point into it before anything reads them
    kvxsim::CAdapterSim m_sim;
    std::vector<kvxsim::SAdapterConfig> m_vecAdapters;  // the simulated adapters: USB, then Bluetooth
    std::map<std::string, std::string> m_mapVendorIni{{"DebugFile", ""}, {"DebugLevel", "0"}};
    std::unique_ptr<plat::CLibrary> m_pLibrary;

    FnClientConnect ClientConnect = nullptr;
    FnClientDisconnect ClientDisconnect = nullptr;
    FnSendMessage SendMessage = nullptr;
    FnReadMessage ReadMessage = nullptr;
    FnSendCommand SendCommand = nullptr;
    FnReadVersion ReadVersion = nullptr;
    FnGetErrorMsg GetErrorMsg = nullptr;
    FnGetHardwareStatus GetHardwareStatus = nullptr;
    FnGetHardwareStatusEx GetHardwareStatusEx = nullptr;
    FnReadDetailedVersion ReadDetailedVersion = nullptr;
    FnGetLastErrorMsg GetLastErrorMsg = nullptr;
    FnIoctl Ioctl = nullptr;
    FnReadSerialNumber ReadSerialNumber = nullptr;
};

}  // namespace fleetbridgelibtest
