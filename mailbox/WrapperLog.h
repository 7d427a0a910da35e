// The wrapper's log call: one line of the RP1210 layer's trace log under the
// source "Kvx32" and the name of the running export ("InitDataLink()"; set
// by the export frame for its thread, "Name()" outside any export). The
// texts end with their own "\n", as the wrapper writes them. The call opens
// the trace log itself when no client of the layer is connected and the
// layer has a trace-log path; CloseWrapperLog closes it (RestoreKVX).
#pragma once

#include <cstdint>

#include "common/LogCall.h"  // TRACE_ERROR, TRACE_COMMENT, TRACE_DATA, KVX_PRINTF

void MbxLog(uint32_t ulLevel, const char* pszFormat, ...) KVX_PRINTF(2, 3);
// The same under a function name of its own (e.g. "InitDataLinkData()").
void MbxLogAs(const char* pszFunction, uint32_t ulLevel, const char* pszFormat, ...) KVX_PRINTF(3, 4);
// The closing line of an operation: level 1 for a status other than 0, 2 for 0.
inline uint32_t MbxStatusLevel(int32_t lStatus)
{
    return lStatus != 0 ? TRACE_ERROR : TRACE_COMMENT;
}
// The function name of this thread's log lines; answers the one it replaces
// (the export frame restores it when the export ends).
const char* SetMbxLogFunction(const char* pszFunction);
// Closes the trace log when it is open.
void CloseWrapperLog();
