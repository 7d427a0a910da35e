// The recorder program's INI "Orvane.ini" in the Windows folder, which both
// libraries read when the recorder starts a data log: where the adapter's
// data log goes, how large it may grow and whether it is appended to.
#pragma once

#include <cstdint>
#include <string>

struct SRECORDER_SETTINGS {
    std::string strDirectory;  // the recorder's folder
    std::string strFileName;   // the data-log path
    uint32_t ulMaxKB;          // size limit, at least 1
    uint32_t ulAppend;         // 1: append
};

constexpr const char* kRecorderIniFile = "Orvane.ini";
constexpr const char* kRecorderDefaultDir = "C:\\Halden Group Products\\Orvane";
constexpr uint32_t kRecorderDefaultMaxKB = 1024;

// The settings of the section whose Name is pszDeviceName. Without such a
// section the log is strDefaultName in the Logs folder of the recorder's
// folder, 1024 KB, not appended; a missing folder is the default one.
SRECORDER_SETTINGS ReadRecorderSettings(const char* pszDeviceName, const std::string& strDefaultName);
