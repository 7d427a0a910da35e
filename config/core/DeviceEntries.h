// The adapter's J2534 device entries "Zel Technologies - KVX ZV" under
// Software\PassThruSupport.04.04 and .05.00 (HKEY_LOCAL_MACHINE), and the
// logging update that keeps Logging of every entry and the vendor INI's
// debug settings in step.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Registry.h"

class IMessageBox;

enum class EApiVersion { V0404, V0500 };

class CDeviceEntries {
public:
    static constexpr const char* kRoot0404 = "Software\\PassThruSupport.04.04";
    static constexpr const char* kRoot0500 = "Software\\PassThruSupport.05.00";
    static constexpr const char* kDeviceKeyName = "Zel Technologies - KVX ZV";
    static constexpr const char* kDeviceName = "KVX ZV";
    static constexpr const char* kVendorName = "Zel Technologies";
    static constexpr const char* kNoBluetooth = "None";

    // Logging masks: bit 0 error, 1 trace, 2 data, 3 firmware error, 31 append.
    static constexpr uint32_t kLogError = 0x1;
    static constexpr uint32_t kLogTrace = 0x2;
    static constexpr uint32_t kLogData = 0x4;
    static constexpr uint32_t kLogFirmwareError = 0x8;
    static constexpr uint32_t kLogAppend = 0x80000000U;
    static constexpr uint32_t kLoggingAtRegistration = kLogAppend | kLogError | kLogTrace | kLogData;
    static constexpr uint32_t kLoggingSwitchedOn = kLogError | kLogTrace | kLogData | kLogFirmwareError;
    static constexpr uint32_t kLoggingSizeMaxKB = 524288;

    explicit CDeviceEntries(IMessageBox& msgBox) : m_msgBox(msgBox) {}

    // Registration ("create"): asks the family library for its version, then
    // writes the 04.04 entry, the vendor INI's debug settings and the 05.00
    // entry. 1 when it went through, 0 when it stopped for the library.
    int CreateDeviceEntries();
    // Removal ("delete") of both entries; a PassThruSupport key left without
    // subkeys goes too.
    void RemoveDeviceEntries();

    // Opens (full access) the adapter's device key of that version: plain
    // path first, then its WOW6432Node form; false when there is none.
    static bool FindDeviceKey(EApiVersion eVersion, plat::CRegKey& key);
    // The logging update for mask ulMask: Logging into each open key (04.04,
    // legacy, 05.00, in this order; a key that is not open is skipped), then
    // the vendor INI's DebugLevel and DebugMode.
    static void UpdateLogging(uint32_t ulMask, plat::CRegKey* pKey0404, plat::CRegKey* pKeyLegacy,
                              plat::CRegKey* pKey0500);
    // BTCommPort of the 04.04 key cut at its last comma (the adapter's name),
    // or "None" when it cannot be read.
    static std::string ConfiguredBluetoothDevice(const plat::CRegKey& key0404);
    // Stores a Bluetooth choice: BTCommPort into the 04.04 key (when open)
    // and the vendor INI's device 160 and Devices lists.
    static void StoreBluetoothChoice(plat::CRegKey& key0404, const std::string& strBTCommPort);

private:
    void Write0404Values(plat::CRegKey& key, const std::string& strVersion);
    void Write0500Values(plat::CRegKey& key, const std::string& strVersion);

    IMessageBox& m_msgBox;
};
