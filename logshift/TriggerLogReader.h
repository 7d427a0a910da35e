// Trigger-log reader (conversions 1-3).
#pragma once

#include <cstdint>

#include "logshift/LogContext.h"

class CTriggerLogReader {
public:
    static int32_t ReadHeader(CLogContext& ctx);
    static int32_t ReadRecord(CLogContext& ctx);
};
