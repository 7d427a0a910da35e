// The common log calls.
#include "common/LogCall.h"

#include <cstdarg>
#include <cstdio>

#include "common/ChannelTraceLog.h"
#include "common/TraceLogFile.h"

CTraceLogFile* g_pChannelTraceLog = nullptr;
CDataLogFile* g_pChannelDataLog = nullptr;

namespace {

constexpr size_t kTextSize = 1024;

}  // namespace

void LogThroughV(CTraceLogFile* pLog, const char* pszFile, const char* pszFunction, uint32_t ulLevel,
                 const char* pszFormat, va_list args)
{
    if (pLog == nullptr || !pLog->IsOpen()) {
        return;
    }
    char szText[kTextSize];
    szText[0] = '\0';
    if (pszFormat != nullptr) {
        // Every caller starts args. The analyzer reports otherwise only when it
        // checks this file for both builds in one run (it is compiled into the
        // J2534 and the RP1210 library); each build's check alone is clean.
        std::vsnprintf(szText, sizeof(szText), pszFormat, args);  // NOLINT(clang-analyzer-valist.Uninitialized)
    }
    pLog->Write(pszFile, pszFunction, ulLevel, szText);
}

void LogTrace(const char* pszFile, const char* pszFunction, uint32_t ulLevel, const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    LogThroughV(g_pChannelTraceLog, pszFile, pszFunction, ulLevel, pszFormat, args);
    va_end(args);
}

void LogMainTrace(const char* pszFile, const char* pszFunction, uint32_t ulLevel, const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    LogThroughV(&g_TraceLog, pszFile, pszFunction, ulLevel, pszFormat, args);
    va_end(args);
}

void LogThrough(CTraceLogFile* pLog, const char* pszFile, const char* pszFunction, uint32_t ulLevel,
                const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    LogThroughV(pLog, pszFile, pszFunction, ulLevel, pszFormat, args);
    va_end(args);
}
