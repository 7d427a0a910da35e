// ASC reader (conversion 4). Fills ctx.m_start and ctx.m_frame.
#pragma once

#include <cstdint>

#include "logshift/LogContext.h"

class CAscReader {
public:
    static int32_t ReadHeader(CLogContext& ctx);
    static int32_t ReadRecord(CLogContext& ctx);
};
