// The RP1210 library's configuration: the vendor INI "Fleetbridge.ini" in the
// Windows folder (written by the configuration utility) and, for the data
// log, the recorder program's INI.
#pragma once

#include <cstdint>

enum : uint32_t {
    RP1210_CONFIG_TEXT_SIZE = 1024,
    RP1210_DEFAULT_DEBUG_FILE_SIZE = 1024,  // KB, when the INI gives none
    RP1210_LOG_APPEND = 0x80000000u,        // bit of the log mask: append to the trace log
};

// The configuration record, cleared before use.
struct SRP1210_CONFIG {
    char szLibraryPath[RP1210_CONFIG_TEXT_SIZE];  // for the headers of the logs
    uint32_t ulLogMask;                           // 0: no trace log
    char DebugFile[RP1210_CONFIG_TEXT_SIZE];      // beginning of the trace-log path
    uint32_t DebugFileSize;                       // trace-log size limit, KB
    char Directory[RP1210_CONFIG_TEXT_SIZE];      // the recorder's folder
    char FileName[RP1210_CONFIG_TEXT_SIZE];       // the data-log path
    uint32_t MaxKB;                               // data-log size limit, KB
    uint32_t Append;                              // 1: append to the data log
    char szPortName[RP1210_CONFIG_TEXT_SIZE];     // handed to the device at open
};

class CDeviceConfig {
public:
    static constexpr const char* kDeviceName = "KVX ZV";
    static constexpr const char* kVendorIni = "Fleetbridge.ini";
    static constexpr const char* kVendorSection = "VendorInformation";

    // The log mask of DebugLevel and DebugMode: 1 gives 9, 2 gives 11, 3 and
    // 4 give 15, any other level 0; DebugMode 1 adds RP1210_LOG_APPEND to a
    // mask that is not 0.
    static uint32_t LogMask(int32_t lDebugLevel, int32_t lDebugMode);

    // Fills the port name ("None"), DebugFile, the library path (this
    // library's own), the size limit and the log mask from the vendor INI;
    // 0, or 2 for a null record.
    uint32_t ReadVendorIni(SRP1210_CONFIG* pConfig);
};
