// x15 reader (conversion 5).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "logshift/LogContext.h"

class CX15Reader {
public:
    // Lines of the header: the format line, the start date on the third and the column line on the tenth.
    static constexpr size_t kHeaderLines = 10;

    static int32_t ReadHeader(CLogContext& ctx);
    static int32_t ReadRecord(CLogContext& ctx);

    // The parsers behind them, on lines as read (line ends included). The
    // header gets the lines that could be read, at most kHeaderLines.
    // A record line answers LOGSHIFT_OK (a frame in ctx.m_frame),
    // LOGSHIFT_ERR_RECORD or LOGSHIFT_ERR_LINE.
    static int32_t ParseHeader(CLogContext& ctx, const std::vector<std::string>& vLines);
    static int32_t ParseRecord(CLogContext& ctx, const std::string& strLine);
};
