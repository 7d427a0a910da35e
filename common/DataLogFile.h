// The data log: a CSV text file of the vehicle traffic, one line per message
// sent or received, opened and closed at the recorder program's request.
#pragma once

#include <cstdint>

#include "common/LogFileBase.h"

class CDataLogFile : public CLogFileBase {
public:
    static constexpr uint32_t kTypeRx = 1;
    static constexpr uint32_t kTypeTx = 2;

    CDataLogFile();

    // Open (mode < 0 appends; the low byte has no meaning here), Close,
    // IsOpen, Mode and Path come from CLogFileBase.

    // Writes one data line; types other than Rx (1) and Tx (2) write nothing.
    bool WriteLine(const char* pszChannel, const char* pszProtocol, uint32_t ulType, uint32_t ulTimeStamp,
                   const char* pszId, const char* pszData);
};

// The data-log call of the channels: writes through the channels' class-wide
// data logger (g_pChannelDataLog). False when there is none or it is
// closed, else the result of WriteLine.
bool WriteDataLog(const char* pszChannel, const char* pszProtocol, uint32_t ulType, uint32_t ulTimeStamp,
                  const char* pszId, const char* pszData);
