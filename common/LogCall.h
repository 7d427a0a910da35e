// The common log call: every function of the library writes its trace lines
// through one of these. None of them fails towards its caller, and nothing is
// formatted while the logger is closed.
#pragma once

#include <cstdarg>
#include <cstdint>

class CTraceLogFile;

enum : uint32_t {
    TRACE_ERROR = 1,
    TRACE_COMMENT = 2,
    TRACE_DATA = 4,
    TRACE_FWERROR = 8,
};

#if defined(__GNUC__)
#define KVX_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define KVX_PRINTF(fmt, args)
#endif

// The process-wide trace logger.
extern CTraceLogFile g_TraceLog;

// Writes through the channel framework's class-wide logger pointer
// (CProtocolBase::m_pTraceLog); nothing before the first channel object set it.
void LogTrace(const char* pszFile, const char* pszFunction, uint32_t ulLevel, const char* pszFormat, ...)
    KVX_PRINTF(4, 5);
// Writes through g_TraceLog.
void LogMainTrace(const char* pszFile, const char* pszFunction, uint32_t ulLevel, const char* pszFormat, ...)
    KVX_PRINTF(4, 5);
// Writes through the given logger; the per-class log calls use it.
void LogThrough(CTraceLogFile* pLog, const char* pszFile, const char* pszFunction, uint32_t ulLevel,
                const char* pszFormat, ...) KVX_PRINTF(5, 6);
// The same with the arguments already taken: the log calls of the export
// frame and of the device classes format through it.
void LogThroughV(CTraceLogFile* pLog, const char* pszFile, const char* pszFunction, uint32_t ulLevel,
                 const char* pszFormat, va_list args);
