#include "mailbox/WrapperLog.h"

#include <cstdarg>
#include <cstdio>

#include "common/TraceLogFile.h"
#include "rp1210/TraceLogAccess.h"

namespace {

constexpr const char* kSourceFile = "Kvx32";
constexpr const char* kNoFunction = "Name()";
constexpr size_t kLineSize = 4128;  // 4127 characters and the terminator

thread_local const char* t_pszFunction = nullptr;

// Opens the trace log as the layer's first client would, when no client is
// connected and the layer has a path; an open log stays as it is (the log
// serialises its own opening and closing).
void OpenLogWithoutClient()
{
    if (RP1210ClientCount() == 0 && !g_TraceLog.IsOpen() && !RP1210TraceLogPath().empty()) {
        OpenRP1210TraceLog();
    }
}

void LogLineV(const char* pszFunction, uint32_t ulLevel, const char* pszFormat, va_list args)
{
    OpenLogWithoutClient();
    if (!g_TraceLog.IsOpen()) {
        return;
    }
    char szText[kLineSize];
    std::vsnprintf(szText, sizeof(szText), pszFormat, args);
    LogMainTrace(kSourceFile, pszFunction, ulLevel, "%s", szText);
}

}  // namespace

void MbxLog(uint32_t ulLevel, const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    LogLineV(t_pszFunction != nullptr ? t_pszFunction : kNoFunction, ulLevel, pszFormat, args);
    va_end(args);
}

void MbxLogAs(const char* pszFunction, uint32_t ulLevel, const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    LogLineV(pszFunction, ulLevel, pszFormat, args);
    va_end(args);
}

const char* SetMbxLogFunction(const char* pszFunction)
{
    const char* pszOuter = t_pszFunction;
    t_pszFunction = pszFunction;
    return pszOuter;
}

void CloseWrapperLog()
{
    CloseRP1210TraceLog();
}
