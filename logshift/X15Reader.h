// x15 reader (conversion 5).
#pragma once

#include <cstdint>

#include "logshift/LogContext.h"

class CX15Reader {
public:
    static int32_t ReadHeader(CLogContext& ctx);
    static int32_t ReadRecord(CLogContext& ctx);
};
