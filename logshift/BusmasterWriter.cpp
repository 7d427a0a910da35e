#include "logshift/BusmasterWriter.h"

#include <cstdio>

#include "logshift/LogDate.h"

int32_t CBusmasterWriter::WriteHeader(CLogContext& ctx)
{
    const SLogStart& st = ctx.m_start;
    if (ctx.m_pOutput == nullptr ||
        std::fprintf(ctx.m_pOutput, "%s\n%s\n%s\n%s\n%s %d:%d:%d %d:%02d:%02d:000***\n%s\n%s\n%s\n%s\n%s\n",
                     "***BUSMASTER Ver 2.6.0***", "***PROTOCOL CAN***", "***NOTE: PLEASE DO NOT EDIT THIS DOCUMENT***",
                     "***[START LOGGING SESSION]***", "***START DATE AND TIME", st.lDay, st.lMonth, st.lYear,
                     st.Hour24(), st.lMinute, st.lSecond, "***HEX***", "***ABSOLUTE MODE***",
                     "***START DATABASE FILES (DBF/DBC)***", "***END OF DATABASE FILES (DBF/DBC)***",
                     "***<Time><Tx/Rx><Channel><CAN ID><Type><DLC><DataBytes>***") < 0) {
        return LOGSHIFT_ERR_WRITE_HEADER;
    }
    return LOGSHIFT_OK;
}

int32_t CBusmasterWriter::WriteRecord(CLogContext& ctx, const SLogFrame& frame)
{
    char szId[16];
    std::snprintf(szId, sizeof(szId), "%X %s", static_cast<unsigned>(frame.ulId), frame.b29Bit ? "x" : "s");

    int64_t llUs = CLogDate::ToMicroseconds(frame.dTime - ctx.m_dFirstTime);
    const bool bNegative = llUs < 0;
    if (bNegative) {
        llUs = -llUs;
    }
    const int64_t llHours = llUs / 3600000000LL;
    const int64_t llMinutes = (llUs / 60000000LL) % 60;
    const int64_t llSeconds = (llUs / 1000000LL) % 60;
    const int64_t llTenThousandths = (llUs % 1000000LL) / 100;
    ctx.m_dLastWritten = frame.dTime;

    if (ctx.m_pOutput == nullptr ||
        std::fprintf(ctx.m_pOutput, "%s%lld:%02lld:%02lld:%04lld %s %d %s %d %s\n", bNegative ? "-" : "",
                     static_cast<long long>(llHours), static_cast<long long>(llMinutes),
                     static_cast<long long>(llSeconds), static_cast<long long>(llTenThousandths),
                     frame.bRx ? "Rx" : "Tx", static_cast<int>(frame.lChannel), szId,
                     static_cast<int>(frame.lDataCount), frame.strData.c_str()) < 0) {
        return LOGSHIFT_ERR_WRITE_RECORD;
    }
    return LOGSHIFT_OK;
}

int32_t CBusmasterWriter::WriteFooter(CLogContext& ctx)
{
    const int64_t llUs = CLogDate::SpanMicroseconds(ctx.m_dLastWritten - ctx.m_dFirstTime);
    const SLogStart end = ctx.m_start.Later(llUs);
    const int32_t lMilliseconds = static_cast<int32_t>((llUs % 1000000LL) / 1000);

    if (ctx.m_pOutput == nullptr ||
        std::fprintf(ctx.m_pOutput, "%s %d:%d:%d %d:%02d:%02d:%03d***\n%s\n", "***END DATE AND TIME", end.lDay,
                     end.lMonth, end.lYear, end.Hour24(), end.lMinute, end.lSecond, lMilliseconds,
                     "***[STOP LOGGING SESSION]***") < 0) {
        return LOGSHIFT_ERR_WRITE_FOOTER;
    }
    return LOGSHIFT_OK;
}
