// BUSMASTER 2.6.0 log writer (hex, absolute mode).
#pragma once

#include <cstdint>

#include "logshift/LogContext.h"

class CBusmasterWriter {
public:
    static int32_t WriteHeader(CLogContext& ctx);  // failure 6
    // Time since ctx.m_dFirstTime; remembers ctx.m_dLastWritten.  Failure 7.
    static int32_t WriteRecord(CLogContext& ctx, const SLogFrame& frame);
    // End date and time from ctx.m_start + (m_dLastWritten - m_dFirstTime).  Failure 8.
    static int32_t WriteFooter(CLogContext& ctx);
};
