/*
 * Maintains the PassThruSupport tree in the registry, where vendor keys hold a Devices key with
 * one subkey per device. Both public registration calls go through Register, which first removes
 * the old entry of the same name, then finds or creates a vendor and a device key and hands that
 * key to WriteValues. WriteValues combines fixed values with those from the driver INI and the
 * version reported by the library. Vendors and devices are recognised by their "Name" value, while
 * key names serve only for enumeration and for choosing free numbers.
 */
#include "config/core/LegacyEntries.h"

#include "config/core/ConfigPaths.h"
#include "config/core/DriverIni.h"
#include "config/core/FamilyLibrary.h"
#include "config/core/MessageBox.h"

#include <vector>

namespace {

const char* const kDevices = "Devices";
const uint32_t kMaxFreeNumber = 100000;

bool NameIs(const plat::CRegKey& key, const std::string& strExpected)
{
    std::string strName;
    // A key without a readable "Name" value matches nothing.
    return key.QueryString("Name", strName) && strName == strExpected;
}

bool StartsWith(const std::string& strText, const std::string& strPrefix)
{
    // The comparison is case-sensitive, and a text shorter than the prefix does not match.
    return strText.compare(0, strPrefix.size(), strPrefix) == 0;
}

// Creates parent\<name>\Devices\Device1 for a new vendor and answers the
// device key.
bool CreateVendor(const plat::CRegKey& parent, const std::string& strVendorKey, const char* pszVendorName,
                  plat::CRegKey& device)
{
    plat::CRegKey vendor;
    if (!vendor.Create(plat::RegRoot::LocalMachine, parent.Path() + "\\" + strVendorKey)) {
        return false;
    }
    vendor.SetString("Name", pszVendorName);
    vendor.SetDword("Id", CLegacyEntries::kVendorId);
    // Creating the full path also brings the Devices level into being, and Device1 is free because
    // the vendor is new.
    return device.Create(plat::RegRoot::LocalMachine, vendor.Path() + "\\" + kDevices + "\\Device1");
}

}  // namespace

uint32_t CLegacyEntries::FreeKeyNumber(const plat::CRegKey& parent, const std::string& strPrefix)
{
    // A number is free when no subkey of that name opens: the order in which
    // the subkeys enumerate does not matter.
    uint32_t ulNumber = 1;
    plat::CRegKey existing;
    // With Device1 and Device3 present, 1 opens, 2 does not, and the answer is 2. Gaps are
    // therefore filled before higher numbers are used.
    while (ulNumber < kMaxFreeNumber && parent.OpenSubKey(strPrefix + std::to_string(ulNumber), existing)) {
        ++ulNumber;
    }
    return ulNumber;
}

int CLegacyEntries::RegisterLegacyDevice(const std::string& strDeviceName)
{
    return Register(EEntry::Device, strDeviceName);
}

int CLegacyEntries::RegisterLegacyCorvid(const std::string& strDeviceName)
{
    return Register(EEntry::Corvid, strDeviceName);
}

// Returns 0 only when the tree had to be built from nothing and that failed. A result of 1 does
// not prove that an entry was written, since the later early exits also return it.
int CLegacyEntries::Register(EEntry eEntry, const std::string& strDeviceName)
{
    const char* const pszEntryName = eEntry == EEntry::Device ? kDeviceName : kCorvidName;
    // Clearing the entry under both vendor names first prevents duplicates. It can also delete the
    // whole root when this was the last entry, so the root may be opened only afterwards.
    RemoveLegacyDevice(kZelVendor, pszEntryName);
    RemoveLegacyDevice(kLegacyVendor, pszEntryName);
    // For "CorvidQ" with an empty name this looks for "KVX ZV", and that device key is then
    // overwritten and renamed instead of a second one being added.
    const std::string strLookFor = strDeviceName.empty() ? kDeviceName : strDeviceName;
    const std::string strRootPath = CConfigPaths::RegistryPath(kRoot);

    plat::CRegKey root;
    if (!root.Open(plat::RegRoot::LocalMachine, strRootPath)) {
        // A tree from nothing: the "CorvidQ" writer names its vendor after us.
        if (!root.Create(plat::RegRoot::LocalMachine, strRootPath)) {
            return 0;
        }
        plat::CRegKey device;
        if (!CreateVendor(root, "Vendor1", eEntry == EEntry::Device ? kLegacyVendor : kZelVendor, device)) {
            return 0;
        }
        WriteValues(eEntry, device);
        return 1;
    }

    bool bAnyVendor = false;
    std::string strSubKey;
    plat::CRegKey vendor;
    for (uint32_t ulIndex = 0; root.EnumSubKey(ulIndex, strSubKey); ++ulIndex) {
        if (!StartsWith(strSubKey, "Vendor")) {
            continue;
        }
        // Records that some vendor key exists, even one of another vendor; this decides the name
        // given to a new vendor below.
        bAnyVendor = true;
        plat::CRegKey candidate;
        if (!root.OpenSubKey(strSubKey, candidate)) {
            return 1;
        }
        if (NameIs(candidate, kLegacyVendor)) {
            vendor = candidate;
            break;
        }
    }
    // No vendor has the expected name, so a new one is added beside those present. With Vendor1
    // and Vendor2 taken it becomes Vendor3.
    if (!vendor.IsOpen()) {
        const std::string strVendorKey = "Vendor" + std::to_string(FreeKeyNumber(root, "Vendor"));
        // The second vendor name is used only for "CorvidQ" in a root without vendor keys, which
        // matches the case above where the root itself was missing.
        const char* const pszVendorName = (!bAnyVendor && eEntry == EEntry::Corvid) ? kZelVendor : kLegacyVendor;
        plat::CRegKey device;
        if (CreateVendor(root, strVendorKey, pszVendorName, device)) {
            WriteValues(eEntry, device);
        }
        return 1;
    }

    plat::CRegKey devices;
    if (!vendor.OpenSubKey(kDevices, devices)) {
        return 1;
    }
    plat::CRegKey target;
    for (uint32_t ulIndex = 0; devices.EnumSubKey(ulIndex, strSubKey); ++ulIndex) {
        plat::CRegKey candidate;
        if (!devices.OpenSubKey(strSubKey, candidate)) {
            return 1;
        }
        if (NameIs(candidate, strLookFor)) {
            target = candidate;
            break;
        }
    }
    // No device carries the name, so a new key with the smallest free number is made under the
    // existing vendor.
    if (!target.IsOpen()) {
        const std::string strDeviceKey = "Device" + std::to_string(FreeKeyNumber(devices, "Device"));
        if (!target.Create(plat::RegRoot::LocalMachine, devices.Path() + "\\" + strDeviceKey)) {
            return 1;
        }
    }
    WriteValues(eEntry, target);
    return 1;
}

// Serves new and existing keys alike: values of the same name are replaced, and values not listed
// here stay in an existing key.
void CLegacyEntries::WriteValues(EEntry eEntry, plat::CRegKey& key)
{
    CDriverIni driverIni;
    driverIni.Read();
    if (driverIni.NamesLogFolder() && !driverIni.SizeText().empty()) {
        key.SetDword("LoggingSizeMaxKB", driverIni.SizeNumber());
    }
    key.SetString("LoggingDirectory", driverIni.LogFolder());
    key.SetString("ConfigApplication", driverIni.ConfigApplication());
    key.SetDword("DeviceId", kDeviceId);
    // Writing the name is what turns a device found under another name into this entry.
    key.SetString("Name", eEntry == EEntry::Device ? kDeviceName : kCorvidName);
    key.SetString("ProtocolsSupported", "CAN, ISO9141, ISO14230, ISO15765");
    key.SetString("APIVersion", "03.05");
    // Stands until the library reports its own version at the end, and remains if that query
    // fails.
    key.SetString("ProductVersion", "1.00");
    key.SetString("Vendor", kLegacyVendor);
    if (eEntry == EEntry::Corvid) {
        key.SetString("CommPort", "COM1");
        key.SetString("Corvid Type", "RS232");
    }
    key.SetDword("Logging", 0);
    key.SetDword("LoggingSizeMaxKB", 524288);
    const std::string strLibrary = CConfigPaths::InSystemFolder(CConfigPaths::kLegacyLibrary);
    key.SetString("FunctionLibrary", strLibrary);

    std::string strVersion;
    // The query comes after the other values are written, so a missing library leads to a message
    // but the entry stays in the registry.
    switch (CFamilyLibrary::QueryVersion(strLibrary, strVersion)) {
    case EVersionQuery::LibraryMissing:
        m_msgBox.Show("Driver not installed properly", "Error", EMsgButtons::Ok, EMsgIcon::None, nullptr);
        break;
    case EVersionQuery::TooSmall:
        m_msgBox.Show("strVersion too small", "Error", EMsgButtons::Ok, EMsgIcon::None, nullptr);
        break;
    case EVersionQuery::Done:
        key.SetString("ProductVersion", strVersion);
        break;
    }
}

void CLegacyEntries::RemoveLegacyDevice(const std::string& strVendor, const std::string& strDevice)
{
    const std::string strRootPath = CConfigPaths::RegistryPath(kRoot);
    plat::CRegKey root;
    if (!root.Open(plat::RegRoot::LocalMachine, strRootPath)) {
        return;
    }
    std::string strSubKey;
    for (uint32_t ulIndex = 0; root.EnumSubKey(ulIndex, strSubKey); ++ulIndex) {
        plat::CRegKey vendor;
        if (!root.OpenSubKey(strSubKey, vendor)) {
            return;
        }
        // Only the first vendor with this name is handled, as the loop ends with the return after
        // its removal.
        if (!NameIs(vendor, strVendor)) {
            continue;
        }
        // Every device key counts, whatever its name or number: a vendor
        // keeps its key while any device is left below it.
        plat::CRegKey devices;
        uint32_t ulLeft = 0;
        if (vendor.OpenSubKey(kDevices, devices)) {
            // Names are gathered first and deleted afterwards, because deleting during the
            // enumeration would shift the indexes and skip keys.
            std::vector<std::string> vToDelete;
            std::string strDeviceKey;
            for (uint32_t ulDevice = 0; devices.EnumSubKey(ulDevice, strDeviceKey); ++ulDevice) {
                plat::CRegKey device;
                if (devices.OpenSubKey(strDeviceKey, device) && NameIs(device, strDevice)) {
                    vToDelete.push_back(strDeviceKey);
                } else {
                    // A device key that does not open is also counted as left, so its vendor is
                    // kept.
                    ++ulLeft;
                }
            }
            for (const std::string& strName : vToDelete) {
                devices.DeleteSubKeyTree(strName);
            }
        }
        // A vendor with no Devices key also arrives here with 0 and is removed. If Device1 matches
        // and Device2 does not, the count is 1 and the vendor stays.
        if (ulLeft == 0) {
            vendor.DeleteSubKeyTree(kDevices);
            root.DeleteSubKeyTree(strSubKey);
            // The root is shared with other vendors: it goes only when
            // nothing at all is left below it.
            std::string strAny;
            if (!root.EnumSubKey(0, strAny)) {
                // The handle is closed before the key it refers to is deleted by its path.
                root.Close();
                plat::DeleteKeyTree(plat::RegRoot::LocalMachine, strRootPath);
            }
        }
        return;
    }
}

// Looks only below the first vendor named kLegacyVendor, so an entry under kZelVendor is not
// found. The key is assigned only when the answer is true.
bool CLegacyEntries::FindLegacyDeviceKey(plat::CRegKey& key)
{
    plat::CRegKey root;
    if (!root.Open(plat::RegRoot::LocalMachine, CConfigPaths::RegistryPath(kRoot))) {
        return false;
    }
    std::string strSubKey;
    plat::CRegKey vendor;
    for (uint32_t ulIndex = 0; root.EnumSubKey(ulIndex, strSubKey); ++ulIndex) {
        plat::CRegKey candidate;
        if (!root.OpenSubKey(strSubKey, candidate)) {
            return false;
        }
        if (NameIs(candidate, kLegacyVendor)) {
            vendor = candidate;
            break;
        }
    }
    plat::CRegKey devices;
    if (!vendor.IsOpen() || !vendor.OpenSubKey(kDevices, devices)) {
        return false;
    }
    for (uint32_t ulIndex = 0; devices.EnumSubKey(ulIndex, strSubKey); ++ulIndex) {
        plat::CRegKey candidate;
        if (!devices.OpenSubKey(strSubKey, candidate)) {
            return false;
        }
        // Either name is accepted, and the first match in enumeration order wins.
        if (NameIs(candidate, kDeviceName) || NameIs(candidate, kCorvidName)) {
            key = candidate;
            return true;
        }
    }
    return false;
}
