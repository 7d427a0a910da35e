// The RP1210 library's vendor INI "Fleetbridge.ini" in the Windows folder:
// the debug settings, the Bluetooth device 160 and the Devices lists.
#pragma once

#include <cstdint>
#include <string>

class CVendorIni {
public:
    static constexpr uint32_t kBluetoothDeviceId = 160;
    static constexpr uint32_t kProtocolSections = 1000;  // [ProtocolInformation0..999]

    // Registration: DebugFile = log folder + "\RP1210KVXZV.csv", DebugLevel
    // and DebugMode "0".
    static void WriteRegistration(const std::string& strLogFolder);
    // The logging update's part: DebugLevel and DebugMode from the mask.
    static void WriteLogging(uint32_t ulMask);
    // The Bluetooth choice: ",160" appended to every non-empty Devices list
    // that lacks it, then [DeviceInformation160] with strDeviceParams (the
    // BTCommPort text).
    static void WriteBluetoothDevice(const std::string& strDeviceParams);

    // DebugLevel of a logging mask: "4" data, else "2" trace, else "1" error
    // or firmware error, else "0".
    static std::string DebugLevelText(uint32_t ulMask);
    // DebugMode of a logging mask: "1" append (bit 31), else "0".
    static std::string DebugModeText(uint32_t ulMask);
    // A Devices list with ",160" appended when it is not empty and lacks it.
    static std::string WithBluetoothDevice(const std::string& strDevices);
};
