// Data-log CSV reader (conversion 10).
#pragma once

#include <cstdint>

#include "logshift/LogContext.h"

class CCsvReader {
public:
    static int32_t ReadHeader(CLogContext& ctx);
    static int32_t ReadRecord(CLogContext& ctx);
};
