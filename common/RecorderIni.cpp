// The recorder's INI.
#include "common/RecorderIni.h"

#include <cstdio>
#include <cstdlib>

#include "platform/Profile.h"

namespace {

constexpr uint32_t kIniValueSize = 260;  // 259 characters and the terminator
// The recorder lists a handful of devices; a larger count in its INI is
// damage, and reading that many sections would stall the logging thread.
constexpr long kMaxRecorderDevices = 256;
// Trimming works in bytes (KB x 1024): a larger limit could not be held.
constexpr long kMaxRecorderMaxKB = 0x3FFFFF;

std::string IniValue(const char* pszSection, const char* pszKey)
{
    char szValue[kIniValueSize] = {0};
    plat::ReadProfileText(pszSection, pszKey, "", szValue, sizeof(szValue), kRecorderIniFile);
    return szValue;
}

// The leading number of an INI value (as the C runtime reads it).
long LeadingNumber(const std::string& strValue)
{
    return std::strtol(strValue.c_str(), nullptr, 10);
}

}  // namespace

SRECORDER_INI ReadRecorderIniFile(const char* pszDeviceName, const char* pszDefaultFileName)
{
    SRECORDER_INI ini;
    ini.strDirectory = IniValue("Installation", "Directory");
    if (ini.strDirectory.empty()) {
        ini.strDirectory = kRecorderDefaultDirectory;
    }
    char szDefaultFile[kIniValueSize];
    std::snprintf(szDefaultFile, sizeof(szDefaultFile), "%s\\Logs\\%s", ini.strDirectory.c_str(), pszDefaultFileName);
    ini.stDataLog.strFileName = szDefaultFile;
    ini.stDataLog.ulMaxKB = kRecorderDefaultMaxKB;
    ini.stDataLog.bAppend = false;

    long lNumDevices = LeadingNumber(IniValue("Devices", "NumDevices"));
    if (lNumDevices > kMaxRecorderDevices) {
        lNumDevices = kMaxRecorderDevices;
    }
    for (long i = 0; i < lNumDevices; ++i) {
        char szSection[32];
        std::snprintf(szSection, sizeof(szSection), "Device%ld", i);
        if (IniValue(szSection, "Name") != pszDeviceName) {
            continue;
        }
        const std::string strFile = IniValue(szSection, "FileName");
        if (!strFile.empty()) {
            ini.stDataLog.strFileName = strFile;
        }
        const long lMaxKB = LeadingNumber(IniValue(szSection, "MaxKB"));
        ini.stDataLog.ulMaxKB = lMaxKB < 1
                                    ? kRecorderDefaultMaxKB
                                    : static_cast<uint32_t>(lMaxKB > kMaxRecorderMaxKB ? kMaxRecorderMaxKB : lMaxKB);
        ini.stDataLog.bAppend = LeadingNumber(IniValue(szSection, "Append")) != 0;
        break;
    }
    return ini;
}
