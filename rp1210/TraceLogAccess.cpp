// The trace log of the RP1210 layer for the libraries built over it.
#include "rp1210/TraceLogAccess.h"

#include "common/LogCall.h"
#include "common/TraceLogFile.h"
#include "rp1210/FleetbridgeApp.h"

std::string RP1210TraceLogPath()
{
    // The caller gets its own copy of the string, so changing it has no effect on the path that
    // OpenRP1210TraceLog uses.
    return g_strTraceLogFile;
}

uint32_t RP1210ClientCount()
{
    // An atomic read gives a snapshot; clients may come or go before the caller looks at it.
    return theApp.m_ulClientCount.load();
}

bool OpenRP1210TraceLog()
{
    if (g_TraceLog.IsOpen()) {
        return true;
    }
    // Tested before Open, so a layer without a log path never tries to create a file.
    if (g_strTraceLogFile.empty()) {
        return false;
    }
    return g_TraceLog.Open(g_strTraceLogFile, static_cast<int32_t>(theApp.m_stConfig.ulLogMask),
                           theApp.m_stConfig.szLibraryPath, theApp.m_stConfig.DebugFileSize);
}

void CloseRP1210TraceLog()
{
    if (g_TraceLog.IsOpen()) {
        g_TraceLog.Close();
    }
}
