// Trigger-log writer: "Trigger occurred at ..." header, "Chan" frame lines,
// "End of log file".
#pragma once

#include <cstdint>
#include <string>

#include "logshift/LogContext.h"

class CTriggerLogWriter {
public:
    static int32_t WriteHeader(CLogContext& ctx);                          // failure 6
    static int32_t WriteRecord(CLogContext& ctx, const SLogFrame& frame);  // failure 7
    static int32_t WriteFooter(CLogContext& ctx);                          // failure 8

    // Time field of a frame line: the time in 10-us units, cut, 64-bit.
    static int64_t TimeUnits(double dTime);
    static constexpr const char* kFooter = "End of log file";
};
