// The wrapper's log call: one line of the RP1210 layer's trace log under the
// source "Kvx32" and the function "Name()". The texts end with their own
// "\n", as the wrapper writes them.
#pragma once

#include <cstdint>

#include "common/LogCall.h"  // TRACE_ERROR, TRACE_COMMENT, TRACE_DATA, KVX_PRINTF

void MbxLog(uint32_t ulLevel, const char* pszFormat, ...) KVX_PRINTF(2, 3);
// The closing line of an operation: level 1 for a status other than 0, 2 for 0.
inline uint32_t MbxStatusLevel(int32_t lStatus)
{
    return lStatus != 0 ? TRACE_ERROR : TRACE_COMMENT;
}
