/*
 * Writes a log as x15 text: a ten-line header, then one line per frame. The end date of the header
 * and the time of each record both count from m_dFirstTime, so that value must stay the same
 * between the calls. A missing output or a failed print becomes the error status of the step.
 */
#include "logshift/X15Writer.h"

#include <cstdio>

#include "logshift/LogDate.h"

namespace {
// One date line of the header ("Tue Dec 14 15:05:07 2021") after pszBefore.
int PrintDate(std::FILE* pOutput, const char* pszBefore, const SLogStart& date)
{
    return std::fprintf(pOutput, "%s%s %s %d %d:%02d:%02d %d\n", pszBefore, CLogDate::WeekdayName(date.lWeekday),
                        CLogDate::MonthName(date.lMonth), date.lDay, date.Hour24(), date.lMinute, date.lSecond,
                        date.lYear);
}
}  // namespace

int32_t CX15Writer::WriteHeader(CLogContext& ctx)
{
    if (ctx.m_pOutput == nullptr) {
        return LOGSHIFT_ERR_WRITE_HEADER;
    }
    if (PrintDate(ctx.m_pOutput, "Halden Group Format x15\n\n", ctx.m_start) < 0) {
        return LOGSHIFT_ERR_WRITE_HEADER;
    }
    // The end date is the start date moved on by the span of the log, so it is right even when the
    // frame times do not begin at zero.
    const SLogStart end = ctx.m_start.Later(CLogDate::SpanMicroseconds(ctx.m_dLastTime - ctx.m_dFirstTime));
    if (PrintDate(ctx.m_pOutput, "\n", end) < 0 ||
        std::fprintf(ctx.m_pOutput, "\n%d\n", static_cast<int>(ctx.m_ulRecordCount)) < 0 ||
        std::fprintf(ctx.m_pOutput, "%s\n%s\n%s\n", " Trigger Frame", "Absolute",
                     "Timestamp,Channel,Frame ID,Frame Acronym,Protocol,DataCount,Data,Tx/Rx") < 0) {
        return LOGSHIFT_ERR_WRITE_HEADER;
    }
    return LOGSHIFT_OK;
}

int32_t CX15Writer::WriteRecord(CLogContext& ctx, const SLogFrame& frame)
{
    // A frame earlier than m_dFirstTime is written at zero, since a negative value would put minus
    // signs into the fields. 3723004005 us gives 01:02:03:004:005. Hours do not wrap: a day and an
    // hour reads 25.
    int64_t llUs = CLogDate::ToMicroseconds(frame.dTime - ctx.m_dFirstTime);
    if (llUs < 0) {
        llUs = 0;
    }
    const long long llHours = llUs / 3600000000LL;
    const long long llMinutes = (llUs / 60000000LL) % 60;
    const long long llSeconds = (llUs / 1000000LL) % 60;
    const long long llMillis = (llUs / 1000LL) % 1000;
    const long long llMicros = llUs % 1000LL;

    char szId[16];
    // A 29-bit id is padded to eight digits: 0x123 gives 00000123, but 123 in a standard frame.
    std::snprintf(szId, sizeof(szId), frame.b29Bit ? "%08X" : "%X", static_cast<unsigned>(frame.ulId));

    if (ctx.m_pOutput == nullptr ||
        std::fprintf(ctx.m_pOutput, "%02lld:%02lld:%02lld:%03lld:%03lld.%d.%s.%s.%s.%d.%s.%s.\n", llHours, llMinutes,
                     llSeconds, llMillis, llMicros, static_cast<int>(frame.lChannel), szId, szId,
                     frame.b29Bit ? "CAN - EXT" : "CAN - STD", static_cast<int>(frame.lDataCount),
                     frame.strData.c_str(), frame.bRx ? "Rx" : "Tx") < 0) {
        return LOGSHIFT_ERR_WRITE_RECORD;
    }
    return LOGSHIFT_OK;
}

int32_t CX15Writer::WriteFooter(CLogContext& ctx)
{
    (void)ctx;
    return LOGSHIFT_OK;
}
