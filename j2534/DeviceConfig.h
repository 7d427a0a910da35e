// The device configuration: the adapter's J2534 device key in the registry
// (written by the configuration utility) and the recorder program's INI.
#pragma once

#include <cstdint>
#include <string>

#include "common/J2534Defs.h"
#include "common/RecorderIni.h"

namespace plat {
class CRegKey;
}

constexpr size_t kConfigTextSize = 1024;
constexpr int32_t kConfigKindJ2534v0500 = 2;

// Zeroed before use; each field that mirrors a registry or INI value bears
// that value's name.
struct SDEVICE_CONFIG {
    char Vendor[kConfigTextSize];
    char Name[kConfigTextSize];
    uint32_t CAN;
    uint32_t ISO15765;
    uint32_t J1850PWM;
    uint32_t J1850VPW;
    uint32_t ISO9141;
    uint32_t ISO14230;
    uint32_t SCI_A_ENGINE;
    uint32_t SCI_A_TRANS;
    uint32_t SCI_B_ENGINE;
    uint32_t SCI_B_TRANS;
    uint32_t SW_ISO15765_PS;
    uint32_t SW_CAN_PS;
    uint32_t GM_UART_PS;
    char ConfigApplication[kConfigTextSize];
    char FunctionLibrary[kConfigTextSize];
    char APIVersion[kConfigTextSize];
    char ProductVersion[kConfigTextSize];
    uint32_t Logging;
    char LoggingDirectory[kConfigTextSize];
    uint32_t LoggingSizeMaxKB;
    char Directory[kConfigTextSize];
    char FileName[kConfigTextSize];
    uint32_t MaxKB;
    uint32_t Append;
    uint32_t CANDefaultBaudRate;
    int32_t lConfigKind;                 // 2: the J2534 v05.00 device key
    char szBTPortName[kConfigTextSize];  // never filled; handed to the device at open
};

class CDeviceConfig {
public:
    static constexpr const char* kDeviceName = "KVX ZV";
    static constexpr const char* kVendorName = "Zel Technologies";
    static constexpr const char* kDeviceKey = "Software\\PassThruSupport.05.00";
    static constexpr const char* kDeviceKeyWow = "Software\\WOW6432Node\\PassThruSupport.05.00";
    static constexpr const char* kRecorderIni = kRecorderIniFile;
    static constexpr const char* kDefaultRecorderDir = kRecorderDefaultDirectory;
    static constexpr uint32_t kDefaultMaxKB = kRecorderDefaultMaxKB;

    // 0 when every required value was read; 1 for another configuration kind
    // or no device key; 2 for a null record; 4 when a required value is
    // missing, of another type, or does not fit its field.
    uint32_t ReadDeviceConfig(SDEVICE_CONFIG* pConfig);
    // Opens (read-only) the device subkey whose Name is strName and whose
    // Vendor is the adapter's vendor; false when there is none.
    bool FindDeviceKey(const std::string& strName, plat::CRegKey& key);
    // Fills Directory, FileName, MaxKB and Append; always leaves usable values.
    void ReadRecorderIni(SDEVICE_CONFIG* pConfig);
    // 0 when the values were written; 2 for a null record; 3 when the device
    // key could not be created, opened or written.
    uint32_t WriteDeviceConfig(const SDEVICE_CONFIG* pConfig);
    // Writes the values into an open key; false when a write failed.
    bool WriteDeviceValues(plat::CRegKey& key, const SDEVICE_CONFIG* pConfig);
    // One SDEVICE per subkey of the device key, at most ulCapacity of them;
    // answers 0.
    uint32_t ReadDeviceListFromRegistry(SDEVICE* pDevices, uint32_t ulCapacity, uint32_t* pulCount);
};
