// The reader of the earlier driver's settings files ("Zel_KVX32.ini" and
// "Zelaro32.ini"). No export calls it: it is kept so that the settings of an
// older installation can be read when needed.
//
// The key "KVXParams" of the section "KVXInformation<n>" names the link:
//   "COM1" .. "COM9" [kind] [rate] [POLL]   kind "/H", "/h", "IV",
//                                           "Industrial" or "MillitaryW";
//                                           rate "B1200" .. "B460800"
//   "TCP/IP" IP=<a>.<b>.<c>.<d> PORT=<n>
//   "USB" [HighSpeed]
//   "ISA" <address> / "PC_CARD" <address>   the device's "DeviceName",
//                                           "DeviceDescription" and
//                                           "DeviceParams" come from the
//                                           section "DeviceInformation<n>"
//                                           of "Zelaro32.ini" (of the given
//                                           file when that is "Zel_KVX32.ini")
// The words are separated by blanks or commas.
#pragma once

#include <cstdint>
#include <string>

enum : int32_t {
    LEGACY_SETTINGS_OK = 0,
    LEGACY_SETTINGS_PORT_ABOVE_COM9 = 15,
    LEGACY_SETTINGS_UNKNOWN_TEXT = 40,
};

enum class LEGACY_LINK : uint8_t { None, Serial, TcpIp, Usb, Isa, PcCard };

struct SLegacySettings {
    LEGACY_LINK eLink = LEGACY_LINK::None;
    uint32_t ulComPort = 0;  // 1 to 9
    std::string strKind;     // "/H", "/h", "IV", "Industrial", "MillitaryW"; empty when not given
    uint32_t ulBaud = 0;     // 0 when not given
    bool bPolled = false;
    uint8_t aucIp[4] = {};
    uint32_t ulTcpPort = 0;
    bool bHighSpeed = false;  // USB
    uint32_t ulAddress = 0;   // ISA, PC_CARD
    std::string strDeviceName;
    std::string strDeviceDescription;
    std::string strDeviceParams;
};

// Reads the text of a "KVXParams" value. LEGACY_SETTINGS_OK,
// LEGACY_SETTINGS_PORT_ABOVE_COM9 or LEGACY_SETTINGS_UNKNOWN_TEXT.
int32_t ParseLegacyParams(const std::string& strParams, SLegacySettings* pSettings);
// Reads device ulDevice of the settings file pszIniFile (a name without a
// folder is taken from the Windows folder), the device section too for ISA
// and PC_CARD. A missing key reads "INVALID": LEGACY_SETTINGS_UNKNOWN_TEXT.
int32_t ReadLegacySettings(const char* pszIniFile, uint32_t ulDevice, SLegacySettings* pSettings);
