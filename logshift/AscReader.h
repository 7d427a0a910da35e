// ASC reader (conversion 4). Fills ctx.m_start and ctx.m_frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "logshift/LogContext.h"

class CAscReader {
public:
    // Lines of the header: the date line and the "base" line.
    static constexpr size_t kHeaderLines = 2;

    static int32_t ReadHeader(CLogContext& ctx);
    static int32_t ReadRecord(CLogContext& ctx);

    // The parsers behind them, on lines as read (line ends included). The
    // header gets the lines that could be read, at most kHeaderLines.
    // A record line answers LOGSHIFT_OK (a frame in ctx.m_frame, or the
    // closing line: ctx.m_bEnd set), LOGSHIFT_READ_SKIP (not a frame line:
    // ReadRecord goes on to the next line), LOGSHIFT_ERR_RECORD or
    // LOGSHIFT_ERR_LINE.
    static int32_t ParseHeader(CLogContext& ctx, const std::vector<std::string>& vLines);
    static int32_t ParseRecord(CLogContext& ctx, const std::string& strLine);
};
