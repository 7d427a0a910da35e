// Everything the dialogs need of the rest of the utility: the adapter's
// device entries, the logging update, the Bluetooth records, the port list
// and the family library. The dialogs hold no registry key themselves; the
// object behind this interface holds the 04.04, 05.00 and legacy device keys
// that the main dialog found, for as long as the main dialog lives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/dialogs/IFamilyLibrary.h"

// What the main dialog shows of the 04.04 device entry, and which of the
// three entries exist.
struct SDeviceEntries {
    bool bHas0404 = false;
    bool bHasLegacy = false;
    bool bHas0500 = false;
    uint32_t ulDeviceId = 0;  // DeviceId, 0 when absent
    std::string sVendor;
    std::string sName;
    std::string sConfigApplication;
    std::string sFunctionLibrary;
    std::string sProductVersion;
    uint32_t ulLogging = 0;   // Logging, 0 when absent
    uint32_t ulLanguage = 1;  // Language, 1 when absent
};

// One COM port as the port discovery reports it (after selecting the
// vendor and product texts).
struct SComPort {
    uint32_t ulBusKind = 0;  // 2: Bluetooth
    uint32_t ulIdentity = 0;
    std::string sVendor;
    std::string sProduct;
    std::string sBluetoothName;
    std::string sPortName;
};

constexpr uint32_t kBusKindBluetooth = 2;

class IConfigServices {
public:
    virtual ~IConfigServices() = default;

    // Finds the three device entries and reads the 04.04 one.
    virtual SDeviceEntries ReadDeviceEntries() = 0;
    // The logging update: Logging into the 04.04, legacy and 05.00 keys
    // (those that exist), then DebugLevel and DebugMode of the vendor INI.
    virtual void UpdateLogging(uint32_t ulMask) = 0;

    // BTCommPort of the 04.04 key, read with at most cbMax bytes; false when
    // it is absent or does not fit.
    virtual bool ReadBtCommPort(std::string& sValue, size_t cbMax) = 0;
    virtual void WriteBtCommPort(const std::string& sValue) = 0;
    // The vendor INI's Bluetooth records: ",160" appended to every non-empty
    // Devices list that lacks it ([VendorInformation], [ProtocolInformation0]
    // to [ProtocolInformation999]) and [DeviceInformation160] written with
    // DeviceParams = sDeviceParams.
    virtual void WriteBluetoothDeviceInformation(const std::string& sDeviceParams) = 0;

    // The machine's COM ports, in discovery order.
    virtual std::vector<SComPort> ListComPorts() = 0;

    // Full path of the family library in the system folder.
    virtual std::string FamilyLibraryPath() = 0;
    // Loads the library; nullptr when it does not load.
    virtual std::unique_ptr<IFamilyLibrary> LoadFamilyLibrary(const std::string& sPath) = 0;
};
