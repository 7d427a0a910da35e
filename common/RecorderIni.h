// The recorder program's INI "Orvane.ini" (Windows folder): its installation
// folder, and the data-log settings of the device section that names this
// adapter. Both libraries read it the same way; only the default file name
// differs.
#pragma once

#include <string>

#include "common/DataLoggingThread.h"

struct SRECORDER_INI {
    std::string strDirectory;      // "Installation" "Directory", or the default folder
    SDATA_LOG_SETTINGS stDataLog;  // the device section's FileName, MaxKB, Append
};

constexpr const char* kRecorderIniFile = "Orvane.ini";
constexpr const char* kRecorderDefaultDirectory = "C:\\Halden Group Products\\Orvane";
constexpr uint32_t kRecorderDefaultMaxKB = 1024;

// Looks for the first "Device%d" section (of "Devices" "NumDevices") whose
// Name is pszDeviceName. Without one: the default file, which is
// directory + "\Logs\" + pszDefaultFileName, 1024 KB, no append. A MaxKB
// below 1 is 1024.
SRECORDER_INI ReadRecorderIniFile(const char* pszDeviceName, const char* pszDefaultFileName);
