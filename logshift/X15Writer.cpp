#include "logshift/X15Writer.h"

#include <cstdio>

#include "logshift/LogDate.h"

int32_t CX15Writer::WriteHeader(CLogContext& ctx)
{
    const SLogStart& st = ctx.m_start;
    if (ctx.m_pOutput == nullptr) {
        return LOGSHIFT_ERR_WRITE_HEADER;
    }
    if (std::fprintf(ctx.m_pOutput, "%s\n\n%s %s %d %d:%02d:%02d %d\n", "Halden Group Format x15",
                     CLogDate::WeekdayName(st.lWeekday), CLogDate::MonthName(st.lMonth), st.lDay, st.Hour24(),
                     st.lMinute, st.lSecond, st.lYear) < 0) {
        return LOGSHIFT_ERR_WRITE_HEADER;
    }

    int64_t llUs = CLogDate::ToMicroseconds(ctx.m_dLastTime - ctx.m_dFirstTime);
    if (llUs < 0) {
        llUs = 0;
    }
    const int64_t llMaxUs = 2000000000LL * 1000000LL;
    if (llUs > llMaxUs) {
        llUs = llMaxUs;
    }
    int32_t lYear = st.lYear;
    int32_t lMonth = st.lMonth;
    int32_t lDay = st.lDay;
    int32_t lHour = st.Hour24() + static_cast<int32_t>(llUs / 3600000000LL);
    int32_t lMinute = st.lMinute + static_cast<int32_t>((llUs / 60000000LL) % 60);
    int32_t lSecond = st.lSecond + static_cast<int32_t>((llUs / 1000000LL) % 60);
    CLogDate::Carry(lYear, lMonth, lDay, lHour, lMinute, lSecond);
    const int32_t lWeekday = CLogDate::Weekday(lYear, lMonth, lDay);

    if (std::fprintf(ctx.m_pOutput, "\n%s %s %d %d:%02d:%02d %d\n\n%d\n", CLogDate::WeekdayName(lWeekday),
                     CLogDate::MonthName(lMonth), lDay, lHour, lMinute, lSecond, lYear,
                     static_cast<int>(ctx.m_ulRecordCount)) < 0 ||
        std::fprintf(ctx.m_pOutput, "%s\n%s\n%s\n", " Trigger Frame", "Absolute",
                     "Timestamp,Channel,Frame ID,Frame Acronym,Protocol,DataCount,Data,Tx/Rx") < 0) {
        return LOGSHIFT_ERR_WRITE_HEADER;
    }
    return LOGSHIFT_OK;
}

int32_t CX15Writer::WriteRecord(CLogContext& ctx, const SLogFrame& frame)
{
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
