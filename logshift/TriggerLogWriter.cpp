/*
 * Writes a trigger log to ctx.m_pOutput: header first, then one line per frame, then the footer.
 * Each step answers its own error code when the output is null or the write fails. The spacing and
 * field order match what CTriggerLogReader parses.
 */
#include "logshift/TriggerLogWriter.h"

#include <cstdio>

#include "logshift/LogDate.h"

int32_t CTriggerLogWriter::WriteHeader(CLogContext& ctx)
{
    const SLogStart& st = ctx.m_start;
    // The last line written here, "Trigger  0", follows the reader's two header lines, so the
    // reader meets it as a trigger line among the records.
    if (ctx.m_pOutput == nullptr ||
        std::fprintf(ctx.m_pOutput, "%s%d:%d:%d%s%d/%d/%d (%d)\n\n%s  %d\n", "Trigger occurred at ", st.Hour24(),
                     st.lMinute, st.lSecond, " on ", st.lMonth, st.lDay, st.lYear, 0, "Trigger", 0) < 0) {
        return LOGSHIFT_ERR_WRITE_HEADER;
    }
    return LOGSHIFT_OK;
}

int64_t CTriggerLogWriter::TimeUnits(double dTime)
{
    // 10-us units, cut toward zero, from the time in whole microseconds; a
    // 64-bit count keeps logs longer than 21474.8 s in range.
    return CLogDate::ToMicroseconds(dTime) / 10;
}

int32_t CTriggerLogWriter::WriteRecord(CLogContext& ctx, const SLogFrame& frame)
{
    char szId[16];
    const uint32_t ulId = frame.ulId;
    if (frame.b29Bit) {
        std::snprintf(szId, sizeof(szId), "%02x %02x %02x %02x", (ulId >> 24) & 0xFFu, (ulId >> 16) & 0xFFu,
                      (ulId >> 8) & 0xFFu, ulId & 0xFFu);
    } else {
        // Two bytes even for small values (0x12 gives "00 12"), because the reader refuses a
        // single identifier byte.
        std::snprintf(szId, sizeof(szId), "%02x %02x", (ulId >> 8) & 0xFFu, ulId & 0xFFu);
    }
    // The three blanks before the data are the gap by which the reader finds it.
    if (ctx.m_pOutput == nullptr ||
        std::fprintf(ctx.m_pOutput, "%s %d %10lld  %s  %s   %s\n", "Chan", static_cast<int>(frame.lChannel),
                     static_cast<long long>(TimeUnits(frame.dTime)), frame.bRx ? "Rx" : "Tx", szId,
                     frame.strData.c_str()) < 0) {
        return LOGSHIFT_ERR_WRITE_RECORD;
    }
    return LOGSHIFT_OK;
}

int32_t CTriggerLogWriter::WriteFooter(CLogContext& ctx)
{
    if (ctx.m_pOutput == nullptr || std::fputs(kFooter, ctx.m_pOutput) < 0) {
        return LOGSHIFT_ERR_WRITE_FOOTER;
    }
    return LOGSHIFT_OK;
}
