/*
 * Writes, finds and removes the adapter's registry entries and passes logging and Bluetooth
 * changes on to the vendor INI. Registration needs the family library's version first; each entry
 * is then built from a common head, its own values and a common tail, with log settings taken from
 * the driver INI. FindDeviceKey later recognises an entry by the Name and Vendor values that the
 * tail wrote, not by its key name, so writer and finder must keep using the same constants.
 */
#include "config/core/DeviceEntries.h"

#include "config/core/ConfigPaths.h"
#include "config/core/DriverIni.h"
#include "config/core/FamilyLibrary.h"
#include "config/core/MessageBox.h"
#include "config/core/VendorIni.h"

namespace {

// The protocol values of the 04.04 entry, in the order written.
struct SProtocolValue {
    const char* pszName;
    uint32_t ulValue;
};

// FT_CAN_PS and FT_ISO15765_PS stand twice with the same value 1; the second write leaves the
// entry as it was.
const SProtocolValue kProtocolValues[] = {
    {"CAN", 1},
    {"CAN_CH1", 1},
    {"CAN_CH2", 1},
    {"CAN_CH3", 1},
    {"CAN_CH4", 1},
    {"CAN_CH5", 1},
    {"ISO14230", 1},
    {"ISO9141", 1},
    {"ISO14230_PS", 1},
    {"ISO9141_PS", 1},
    {"J1850PWM", 1},
    {"J1850VPW", 1},
    {"ISO15765", 1},
    {"ISO15765_CH1", 1},
    {"ISO15765_CH2", 1},
    {"ISO15765_CH3", 1},
    {"ISO15765_CH4", 1},
    {"ISO15765_CH5", 1},
    {"J1708_PS", 1},
    {"J1708_CH1", 1},
    {"SW_CAN_PS", 1},
    {"SW_ISO15765_PS", 1},
    {"SW_CAN_CAN_CH1", 1},
    {"SW_CAN_ISO15765_CH1", 1},
    {"FT_CAN_PS", 1},
    {"FT_ISO15765_PS", 1},
    {"FT_CAN_CH1", 1},
    {"FT_ISO15765_CH1", 1},
    {"FT_CAN_CH2", 1},
    {"FT_ISO15765_CH2", 1},
    {"FD_CAN_CH1", 1},
    {"FD_ISO15765_CH1", 1},
    {"FD_CAN_CH2", 1},
    {"FD_ISO15765_CH2", 1},
    {"FD_CAN_CH3", 1},
    {"FD_ISO15765_CH3", 1},
    {"J1939_CH1", 1},
    {"J1939_CH2", 1},
    {"J1939_CH3", 1},
    {"J1939_CH4", 1},
    {"J1939_CH5", 1},
    {"GM_UART_PS", 1},
    {"CAN_PS", 4},
    {"ISO15765_PS", 4},
    {"J1939_PS", 4},
    {"FD_CAN_PS", 2},
    {"FD_ISO15765_PS", 2},
    {"FT_CAN_PS", 1},
    {"FT_ISO15765_PS", 1},
};

const char* const kDriverNotInstalled = "Driver not installed properly";
const char* const kVersionTooSmall = "strVersion too small";

// The values that both entries begin with, up to FunctionLibrary.
void WriteHead(plat::CRegKey& key, const char* pszApiVersion, const CDriverIni& driverIni, const char* pszLibrary)
{
    key.SetString("APIVersion", pszApiVersion);
    // Without a size in the driver INI nothing is written here, and WriteTail switches Logging off
    // by the same test.
    if (!driverIni.SizeText().empty()) {
        key.SetDword("LoggingSizeMaxKB", driverIni.SizeNumber());
    }
    key.SetString("LoggingDirectory", driverIni.LogFolder());
    key.SetString("ConfigApplication", driverIni.ConfigApplication());
    key.SetString("FunctionLibrary", CConfigPaths::InSystemFolder(pszLibrary));
}

// The values that both entries end with, from Logging.
void WriteTail(plat::CRegKey& key, const CDriverIni& driverIni, const std::string& strVersion)
{
    // With a size present this is 0x80000007: append, error, trace and data. The firmware error
    // bit stays off.
    key.SetDword("Logging", driverIni.SizeText().empty() ? 0 : CDeviceEntries::kLoggingAtRegistration);
    // Written after the head, so this fixed size replaces the one taken from the driver INI.
    key.SetDword("LoggingSizeMaxKB", CDeviceEntries::kLoggingSizeMaxKB);
    key.SetString("Name", CDeviceEntries::kDeviceName);
    key.SetString("ProductVersion", strVersion);
    key.SetString("Vendor", CDeviceEntries::kVendorName);
}

}  // namespace

void CDeviceEntries::Write0404Values(plat::CRegKey& key, const std::string& strVersion)
{
    CDriverIni driverIni;
    driverIni.Read();
    WriteHead(key, "04.04", driverIni, CConfigPaths::kFamilyLibrary);
    for (const SProtocolValue& protocol : kProtocolValues) {
        key.SetDword(protocol.pszName, protocol.ulValue);
    }
    // Registering again therefore resets an earlier Bluetooth choice in this key to "None".
    key.SetString("BTCommPort", kNoBluetooth);
    WriteTail(key, driverIni, strVersion);
}

// This entry has neither protocol values nor BTCommPort, and it names the Passbridge library
// instead of the family library.
void CDeviceEntries::Write0500Values(plat::CRegKey& key, const std::string& strVersion)
{
    CDriverIni driverIni;
    driverIni.Read();
    WriteHead(key, "05.00", driverIni, CConfigPaths::kPassbridgeLibrary);
    WriteTail(key, driverIni, strVersion);
}

int CDeviceEntries::CreateDeviceEntries()
{
    // The version comes from the family library by its full path in the
    // system folder, never through a library search.
    std::string strVersion;
    // The version is asked for before the first write, so a missing library or a version that does
    // not fit leaves registry and INI as they were.
    switch (CFamilyLibrary::QueryVersion(CConfigPaths::FamilyLibraryPath(), strVersion)) {
    case EVersionQuery::LibraryMissing:
        m_msgBox.Show(kDriverNotInstalled, "Error", EMsgButtons::Ok, EMsgIcon::None, nullptr);
        return 0;
    case EVersionQuery::TooSmall:
        m_msgBox.Show(kVersionTooSmall, "Error", EMsgButtons::Ok, EMsgIcon::None, nullptr);
        return 0;
    case EVersionQuery::Done:
        break;
    }

    plat::CRegKey root0404;
    // Without the 04.04 root the vendor INI and the 05.00 entry are not written either. The answer
    // is still 1, because 0 stands only for a stop at the library.
    if (!root0404.Create(plat::RegRoot::LocalMachine, CConfigPaths::RegistryPath(kRoot0404))) {
        return 1;
    }
    CDriverIni driverIni;
    driverIni.Read();
    plat::CRegKey device0404;
    // A device key that cannot be created is skipped; the INI and the 05.00 entry still follow.
    if (device0404.Create(plat::RegRoot::LocalMachine, root0404.Path() + "\\" + kDeviceKeyName)) {
        Write0404Values(device0404, strVersion);
    }
    device0404.Close();
    root0404.Close();

    CVendorIni::WriteRegistration(driverIni.LogFolder());

    plat::CRegKey device0500;
    if (device0500.Create(plat::RegRoot::LocalMachine, CConfigPaths::RegistryPath(kRoot0500) + "\\" + kDeviceKeyName)) {
        Write0500Values(device0500, strVersion);
    }
    return 1;
}

void CDeviceEntries::RemoveDeviceEntries()
{
    for (const char* pszRoot : {kRoot0404, kRoot0500}) {
        const std::string strRoot = CConfigPaths::RegistryPath(pszRoot);
        plat::CRegKey root;
        // Should Create have to make an absent root, that root has no subkeys and is deleted again
        // below.
        if (!root.Create(plat::RegRoot::LocalMachine, strRoot)) {
            continue;
        }
        root.DeleteSubKeyTree(kDeviceKeyName);
        std::string strFirst;
        // Failing to list subkey 0 is taken as an empty root. Any other device's entry keeps the
        // root alive.
        if (!root.EnumSubKey(0, strFirst)) {
            // The root's own handle is closed before the key is deleted by its path.
            root.Close();
            plat::DeleteKeyTree(plat::RegRoot::LocalMachine, strRoot);
        }
    }
}

bool CDeviceEntries::FindDeviceKey(EApiVersion eVersion, plat::CRegKey& key)
{
    const std::string strPath = eVersion == EApiVersion::V0404 ? kRoot0404 : kRoot0500;
    plat::CRegKey root;
    // The WOW6432Node form is tried only when the plain root cannot be opened, not when that root
    // is there but lacks the adapter.
    if (!root.Open(plat::RegRoot::LocalMachine, strPath) &&
        !root.Open(plat::RegRoot::LocalMachine, CConfigPaths::WowPath(strPath))) {
        return false;
    }
    std::string strSubKey;
    for (uint32_t ulIndex = 0; root.EnumSubKey(ulIndex, strSubKey); ++ulIndex) {
        plat::CRegKey candidate;
        // A subkey that cannot be opened ends the whole search, even if the adapter's key would
        // come later.
        if (!root.OpenSubKey(strSubKey, candidate)) {
            return false;
        }
        std::string strName;
        std::string strVendor;
        // Both values must match exactly. The caller's key is assigned only on a match, so it is
        // untouched when the answer is false.
        if (candidate.QueryString("Name", strName) && strName == kDeviceName &&
            candidate.QueryString("Vendor", strVendor) && strVendor == kVendorName) {
            key = candidate;
            return true;
        }
    }
    return false;
}

void CDeviceEntries::UpdateLogging(uint32_t ulMask, plat::CRegKey* pKey0404, plat::CRegKey* pKeyLegacy,
                                   plat::CRegKey* pKey0500)
{
    for (plat::CRegKey* pKey : {pKey0404, pKeyLegacy, pKey0500}) {
        if (pKey != nullptr && pKey->IsOpen()) {
            pKey->SetDword("Logging", ulMask);
        }
    }
    // The INI is written even when none of the three keys is open.
    CVendorIni::WriteLogging(ulMask);
}

std::string CDeviceEntries::ConfiguredBluetoothDevice(const plat::CRegKey& key0404)
{
    std::string strValue;
    if (!key0404.QueryString("BTCommPort", strValue)) {
        return kNoBluetooth;
    }
    // Cutting at the last comma keeps commas inside the name: "A,B,COM5" gives "A,B". A text
    // without a comma, such as "None", comes back whole.
    const size_t nComma = strValue.rfind(',');
    return nComma == std::string::npos ? strValue : strValue.substr(0, nComma);
}

void CDeviceEntries::StoreBluetoothChoice(plat::CRegKey& key0404, const std::string& strBTCommPort)
{
    if (key0404.IsOpen()) {
        key0404.SetString("BTCommPort", strBTCommPort);
    }
    // The INI takes the choice whether or not the 04.04 key is open.
    CVendorIni::WriteBluetoothDevice(strBTCommPort);
}
