// Start date and time of a log.
//
// The hour is kept as a 12-hour value 1..12 with a half-day flag (1 am, 2 pm),
// always in that canonical form: midnight is 12 am, noon 12 pm. Readers store
// through SetTime24 / SetTime12, writers read Hour24() or Hour12()/IsPm().
#pragma once

#include <cstdint>

struct SLogStart {
    int32_t lMonth = 1;    // 1..12
    int32_t lDay = 1;      // 1..31
    int32_t lWeekday = 1;  // 1 Sunday .. 7 Saturday
    int32_t lHour = 12;    // 1..12
    int32_t lMinute = 0;
    int32_t lSecond = 0;
    int32_t lHalfDay = 1;  // 1 am, 2 pm
    int32_t lYear = 2000;

    // Hour on a 24-hour clock (0..23).
    void SetTime24(int32_t lHour24, int32_t lMin, int32_t lSec);
    // Hour as a 12-hour clock shows it with its half-day word. An hour of 13..23
    // is taken as a 24-hour value whatever the word says; 0 is midnight.
    void SetTime12(int32_t lHour12, bool bPm, int32_t lMin, int32_t lSec);
    // Date; also computes the weekday.
    void SetDate(int32_t lYear, int32_t lMonth, int32_t lDay);

    // The date and time llMicros (0..CLogDate::kllMaxSpanMicros) later, in
    // whole seconds, with its weekday.
    SLogStart Later(int64_t llMicros) const;

    int32_t Hour24() const;
    int32_t Hour12() const { return lHour; }
    bool IsPm() const { return lHalfDay == 2; }
};
