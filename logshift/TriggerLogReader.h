// Trigger-log reader (conversions 1-3).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "logshift/LogContext.h"

class CTriggerLogReader {
public:
    // Lines of the header: the trigger line and the empty line after it.
    static constexpr size_t kHeaderLines = 2;

    static int32_t ReadHeader(CLogContext& ctx);
    static int32_t ReadRecord(CLogContext& ctx);

    // The parsers behind them, on lines as read (line ends included). The
    // header gets the lines that could be read, at most kHeaderLines. A
    // record line answers LOGSHIFT_OK (a frame in ctx.m_frame, or the closing
    // line: ctx.m_bEnd set), LOGSHIFT_READ_TRIGGER (a trigger line),
    // LOGSHIFT_ERR_RECORD or LOGSHIFT_ERR_LINE.
    static int32_t ParseHeader(CLogContext& ctx, const std::vector<std::string>& vLines);
    static int32_t ParseRecord(CLogContext& ctx, const std::string& strLine);
};
