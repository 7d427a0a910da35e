// ASC writer: "date ..." header, one frame line per record, "End TriggerBlock".
// All steps print to ctx.m_pOutput and answer a result code.
#pragma once

#include <cstdint>
#include <string>

#include "logshift/LogContext.h"

class CAscWriter {
public:
    // Header from ctx.m_start (valid 12-hour clock); failure 6.
    static int32_t WriteHeader(CLogContext& ctx);
    // One frame line; failure 7.
    static int32_t WriteRecord(CLogContext& ctx, const SLogFrame& frame);
    // "End TriggerBlock" without a line feed; failure 8.
    static int32_t WriteFooter(CLogContext& ctx);

    // The frame line of WriteRecord, without printing it.
    static std::string FormatRecord(const SLogFrame& frame);
    static constexpr const char* kFooter = "End TriggerBlock";
};
