// Data-log CSV reader (conversion 10).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "logshift/LogContext.h"

class CCsvReader {
public:
    // Lines of the header: the opening line and the version line.
    static constexpr size_t kHeaderLines = 2;

    static int32_t ReadHeader(CLogContext& ctx);
    static int32_t ReadRecord(CLogContext& ctx);

    // The parsers behind them, on lines as read (line ends included). The
    // header gets the lines that could be read, at most kHeaderLines.
    // A record line answers LOGSHIFT_OK (a frame in ctx.m_frame),
    // LOGSHIFT_READ_TRIGGER (an opening line), LOGSHIFT_READ_SKIP (a line to
    // skip), LOGSHIFT_ERR_RECORD or LOGSHIFT_ERR_LINE.
    static int32_t ParseHeader(CLogContext& ctx, const std::vector<std::string>& vLines);
    static int32_t ParseRecord(CLogContext& ctx, const std::string& strLine);
};
