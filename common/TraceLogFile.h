// The trace log: one text file per process with a line for every traced step
// of the library, filtered by level, trimmed to a size limit when it closes.
#pragma once

#include <cstdint>

#include "common/LogFileBase.h"

class CTraceLogFile : public CLogFileBase {
public:
    CTraceLogFile();

    // Open (the low byte of the mode is the level mask, bit 31 appends),
    // Close, IsOpen, Mode, Path and TimeText come from CLogFileBase.

    // True when the level is one of the four (written only when its bit is
    // set in the mode); false when closed, the lock was not had, or the level
    // is unknown.
    bool Write(const char* pszFile, const char* pszFunction, uint32_t ulLevel, const char* pszText);
};
