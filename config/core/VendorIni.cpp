/*
 * Brings the vendor INI in line with the registration, the logging mask and the Bluetooth choice,
 * with one Write helper that is bound to a single file. The text helpers touch no file and only
 * turn a mask or a list into the text to store. AddBluetoothToDevices reads a list, passes it
 * through WithBluetoothDevice and stores the result.
 */
#include "config/core/VendorIni.h"

#include "config/core/ConfigPaths.h"
#include "platform/Profile.h"

namespace {

const char* const kVendorSection = "VendorInformation";
const char* const kDevicesKey = "Devices";
const char* const kBluetoothTag = ",160";

void Write(const char* pszSection, const char* pszKey, const std::string& strValue)
{
    plat::WriteProfileText(pszSection, pszKey, strValue.c_str(), CConfigPaths::kVendorIni);
}

void AddBluetoothToDevices(const char* pszSection)
{
    char szDevices[1024] = {};
    plat::ReadProfileText(pszSection, kDevicesKey, "", szDevices, sizeof(szDevices), CConfigPaths::kVendorIni);
    const std::string strDevices = szDevices;
    const std::string strNew = CVendorIni::WithBluetoothDevice(strDevices);
    // An unchanged list is not written, so an empty one stays empty and a second run adds no
    // second tag.
    if (strNew != strDevices) {
        Write(pszSection, kDevicesKey, strNew);
    }
}

}  // namespace

void CVendorIni::WriteRegistration(const std::string& strLogFolder)
{
    // The separator is added here, so the folder comes without a trailing backslash: C:\Logs gives
    // C:\Logs\RP1210KVXZV.csv.
    Write(kVendorSection, "DebugFile", strLogFolder + "\\RP1210KVXZV.csv");
    Write(kVendorSection, "DebugLevel", "0");
    Write(kVendorSection, "DebugMode", "0");
}

void CVendorIni::WriteLogging(uint32_t ulMask)
{
    Write(kVendorSection, "DebugLevel", DebugLevelText(ulMask));
    Write(kVendorSection, "DebugMode", DebugModeText(ulMask));
}

void CVendorIni::WriteBluetoothDevice(const std::string& strDeviceParams)
{
    AddBluetoothToDevices(kVendorSection);
    // The loop does not ask which sections exist: one without a Devices list reads as the empty
    // default and is left alone.
    for (uint32_t ulSection = 0; ulSection < kProtocolSections; ++ulSection) {
        const std::string strSection = "ProtocolInformation" + std::to_string(ulSection);
        AddBluetoothToDevices(strSection.c_str());
    }
    const char* const pszSection = "DeviceInformation160";
    Write(pszSection, "DeviceID", std::to_string(kBluetoothDeviceId));
    Write(pszSection, "DeviceDescription", "KVX ZV Bluetooth, Wireless");
    Write(pszSection, "DeviceName", "KVX ZV Bluetooth");
    Write(pszSection, "DeviceParams", strDeviceParams);
    Write(pszSection, "MultiCANChannels", "4");
    Write(pszSection, "MultiJ1939Channels", "4");
    Write(pszSection, "MultiISO15765Channels", "4");
}

std::string CVendorIni::DebugLevelText(uint32_t ulMask)
{
    // The tests run from the highest level down and the first hit wins, so mask 0x7 gives "4", 0x3
    // gives "2" and 0x8 gives "1".
    if ((ulMask & 0x4U) != 0) {
        return "4";
    }
    if ((ulMask & 0x2U) != 0) {
        return "2";
    }
    if ((ulMask & 0x9U) != 0) {
        return "1";
    }
    return "0";
}

std::string CVendorIni::DebugModeText(uint32_t ulMask)
{
    return (ulMask & 0x80000000U) != 0 ? "1" : "0";
}

std::string CVendorIni::WithBluetoothDevice(const std::string& strDevices)
{
    if (strDevices.empty() || strDevices.find(kBluetoothTag) != std::string::npos) {
        return strDevices;
    }
    return strDevices + kBluetoothTag;
}
