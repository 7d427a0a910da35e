/*
 * Keeps a log's start as date, weekday and 12-hour time. SetTime12 goes through SetTime24, so one
 * place makes the canonical hour, and Later converts back with Hour24 before it adds a span.
 */
#include "logshift/LogStart.h"

#include "logshift/LogDate.h"

void SLogStart::SetTime24(int32_t lHour24, int32_t lMin, int32_t lSec)
{
    // The second modulo brings negative hours into range: -1 becomes 23, and 24 becomes 0.
    int32_t lH = ((lHour24 % 24) + 24) % 24;
    lHalfDay = lH < 12 ? 1 : 2;
    lHour = lH % 12 == 0 ? 12 : lH % 12;
    lMinute = lMin;
    lSecond = lSec;
}

void SLogStart::SetTime12(int32_t lHour12, bool bPm, int32_t lMin, int32_t lSec)
{
    int32_t lH24 = 0;
    if (lHour12 >= 13) {
        lH24 = lHour12;
    } else if (lHour12 == 12) {
        lH24 = bPm ? 12 : 0;
    } else {
        lH24 = bPm ? lHour12 + 12 : lHour12;
    }
    SetTime24(lH24, lMin, lSec);
}

void SLogStart::SetDate(int32_t lNewYear, int32_t lNewMonth, int32_t lNewDay)
{
    lYear = lNewYear;
    lMonth = lNewMonth;
    lDay = lNewDay;
    lWeekday = CLogDate::Weekday(lYear, lMonth, lDay);
}

SLogStart SLogStart::Later(int64_t llMicros) const
{
    int32_t lEndYear = lYear;
    int32_t lEndMonth = lMonth;
    int32_t lEndDay = lDay;
    int32_t lEndHour = Hour24() + static_cast<int32_t>(llMicros / 3600000000LL);
    // Sums may pass 59 here (50 + 30 gives 80 minutes); Carry must run before the setters, since
    // SetTime24 stores minutes unchecked.
    int32_t lEndMinute = lMinute + static_cast<int32_t>((llMicros / 60000000LL) % 60);
    int32_t lEndSecond = lSecond + static_cast<int32_t>((llMicros / 1000000LL) % 60);
    CLogDate::Carry(lEndYear, lEndMonth, lEndDay, lEndHour, lEndMinute, lEndSecond);
    SLogStart end;
    end.SetDate(lEndYear, lEndMonth, lEndDay);
    end.SetTime24(lEndHour, lEndMinute, lEndSecond);
    return end;
}

int32_t SLogStart::Hour24() const
{
    return (lHour % 12) + (lHalfDay == 2 ? 12 : 0);
}
