// x15 writer. The header needs ctx.m_dFirstTime, ctx.m_dLastTime and
// ctx.m_ulRecordCount of the whole log; there is no footer (WriteFooter answers 0).
#pragma once

#include <cstdint>

#include "logshift/LogContext.h"

class CX15Writer {
public:
    static int32_t WriteHeader(CLogContext& ctx);                          // failure 6
    static int32_t WriteRecord(CLogContext& ctx, const SLogFrame& frame);  // failure 7
    static int32_t WriteFooter(CLogContext& ctx);                          // nothing to write: 0
};
