// Date, clock and text helpers of the converter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logshift/LogDate.h"
#include "logshift/LogStart.h"
#include "logshift/LogText.h"

// Checks the converter's date, clock and text helpers against fixed tables of inputs and results.
// Nearly all of these checks call the helpers directly, and a case's inputs are streamed into the
// failure message where the table alone would not show which row failed. The date cases build on
// one another: weekday numbers run from 1 for Sunday to 7 for Saturday, Carry normalises a time
// that has run over, and Later uses the same calendar rules to find the end of a log. The text
// cases fix the limits on token count, token length and line length that callers have to respect.
TEST(LogDate, WeekdayOfKnownDates)
{
    struct {
        int32_t y, m, d, w;
    } const aCases[] = {
        {2021, 12, 14, 3},  // Tuesday
        {2000, 1, 1, 7},    // Saturday
        {1970, 1, 1, 5},    // Thursday
        {2024, 2, 29, 5},   // Thursday, leap day
        {2100, 3, 1, 2},    // Monday, 2100 is no leap year
        {2022, 1, 1, 7},    // Saturday
    };
    for (const auto& c : aCases) {
        EXPECT_EQ(CLogDate::Weekday(c.y, c.m, c.d), c.w) << c.y << "-" << c.m << "-" << c.d;
    }
}

TEST(LogDate, CarryMovesEveryOverflowUpToTheYear)
{
    // The first six values go into Carry and the last six are expected back. For 84 hours on 30
    // December, 84 is 3 days and 12 hours, so the date runs over the year's end to 2 January at
    // 12:00. For 0:125:125, the 125 seconds give 2 minutes and 5 seconds, and the resulting 127
    // minutes give 2 hours and 7 minutes.
    struct {
        int32_t y, mo, d, h, mi, s;
        int32_t ey, emo, ed, eh, emi, es;
    } const aCases[] = {
        {2021, 12, 14, 23, 60, 30, 2021, 12, 15, 0, 0, 30},
        {2021, 12, 31, 23, 59, 60, 2022, 1, 1, 0, 0, 0},  // New Year
        {2024, 2, 28, 24, 0, 0, 2024, 2, 29, 0, 0, 0},    // leap year
        {2023, 2, 28, 24, 0, 0, 2023, 3, 1, 0, 0, 0},
        {1900, 2, 28, 24, 0, 0, 1900, 3, 1, 0, 0, 0},    // 1900 is no leap year
        {2000, 2, 28, 24, 0, 0, 2000, 2, 29, 0, 0, 0},   // 2000 is
        {2021, 12, 30, 84, 0, 0, 2022, 1, 2, 12, 0, 0},  // more than a day
        {2021, 11, 30, 0, 125, 125, 2021, 11, 30, 2, 7, 5},
        {2021, 12, 31, 24 * 400, 0, 0, 2023, 2, 4, 0, 0, 0},  // several months and a year
    };
    for (const auto& c : aCases) {
        // Carry changes its arguments in place, so it works on copies and the row keeps its
        // original values for the failure message.
        int32_t y = c.y, mo = c.mo, d = c.d, h = c.h, mi = c.mi, s = c.s;
        CLogDate::Carry(y, mo, d, h, mi, s);
        EXPECT_EQ(std::vector<int32_t>({y, mo, d, h, mi, s}),
                  std::vector<int32_t>({c.ey, c.emo, c.ed, c.eh, c.emi, c.es}))
            << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi << ":" << c.s;
    }
}

TEST(LogDate, NamesNeverLeaveTheirTables)
{
    EXPECT_STREQ(CLogDate::MonthName(1), "Jan");
    EXPECT_STREQ(CLogDate::MonthName(12), "Dec");
    // Numbers just outside 1 to 12, or 1 to 7 for weekdays, give a placeholder text instead of
    // reading beyond the table.
    EXPECT_STREQ(CLogDate::MonthName(13), "???");
    EXPECT_STREQ(CLogDate::MonthName(0), "???");
    EXPECT_STREQ(CLogDate::WeekdayName(1), "Sun");
    EXPECT_STREQ(CLogDate::WeekdayName(7), "Sat");
    EXPECT_STREQ(CLogDate::WeekdayName(8), "???");
    EXPECT_EQ(CLogDate::MonthFromName("Dec"), 12);
    // The lookup by name is case-sensitive and needs the whole three-letter word. 0 means no
    // match, which cannot be confused with a month or weekday because those start at 1.
    EXPECT_EQ(CLogDate::MonthFromName("dec"), 0);
    EXPECT_EQ(CLogDate::WeekdayFromName("Tue"), 3);
    EXPECT_EQ(CLogDate::WeekdayFromName("Tuesday"), 0);
}

TEST(LogStart, TwelveHourFormIsCanonical)
{
    // Hours 0 and 12 are the two that are easy to get wrong: both read 12 on a 12-hour clock and
    // differ only in the half-day flag. Hour24 must still give back the value that was set.
    struct {
        int32_t lHour24;
        int32_t lHour12;
        bool bPm;
    } const aCases[] = {{0, 12, false}, {1, 1, false}, {11, 11, false}, {12, 12, true}, {13, 1, true}, {23, 11, true}};
    for (const auto& c : aCases) {
        SLogStart st;
        st.SetTime24(c.lHour24, 5, 7);
        EXPECT_EQ(st.Hour12(), c.lHour12) << c.lHour24;
        EXPECT_EQ(st.IsPm(), c.bPm) << c.lHour24;
        EXPECT_EQ(st.Hour24(), c.lHour24);
    }
    // An hour above 12 is taken as a 24-hour value whatever the flag says, so 15 stays 15 with am
    // and with pm. Hour 0 with am is accepted as midnight, the same as 12 am.
    struct {
        int32_t lHour;
        bool bPm;
        int32_t lHour24;
    } const aTwelve[] = {{12, false, 0}, {0, false, 0},  {12, true, 12}, {3, true, 15},
                         {3, false, 3},  {15, true, 15}, {15, false, 15}};
    for (const auto& c : aTwelve) {
        SLogStart st;
        st.SetTime12(c.lHour, c.bPm, 0, 0);
        EXPECT_EQ(st.Hour24(), c.lHour24) << c.lHour << (c.bPm ? " pm" : " am");
    }
}

TEST(LogText, TokeniserCountsAndLimits)
{
    std::vector<std::string> v;
    // A run of separators counts as one and a separator at the end adds no empty token, so this
    // text gives exactly three.
    EXPECT_TRUE(CLogText::Tokenize("a  b:c/", " :/", 3, v));
    EXPECT_EQ(v, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(CLogText::Tokenize("a b c", " ", 2, v));  // more than expected
    EXPECT_FALSE(CLogText::Tokenize("a b", " ", 3, v));    // fewer than expected
    EXPECT_TRUE(CLogText::Tokenize("", " ", 50, v));       // 50 accepts any count
    // The vector still held tokens from the calls above, so an empty result also shows that old
    // content is cleared.
    EXPECT_TRUE(v.empty());

    std::string strMany;
    for (int i = 0; i < 50; ++i) {
        strMany += "t ";
    }
    EXPECT_TRUE(CLogText::Tokenize(strMany, " ", 50, v));
    EXPECT_EQ(v.size(), 50u);
    // The count 50 lifts the exact-count check but remains an upper bound: 50 tokens pass and the
    // added one makes 51.
    EXPECT_FALSE(CLogText::Tokenize(strMany + "t", " ", 50, v));  // 51 tokens

    // A single token may have up to 255 characters; 256 makes the call fail even though the token
    // count is right.
    EXPECT_TRUE(CLogText::Tokenize(std::string(255, 'a'), " ", 1, v));
    EXPECT_FALSE(CLogText::Tokenize(std::string(256, 'a'), " ", 1, v));
}

TEST(LogText, TrimAndLines)
{
    EXPECT_EQ(CLogText::Trim("  a b  \r\n"), "a b");
    EXPECT_EQ(CLogText::Trim("   "), "");
    // DropLineEnd removes only the line end and keeps the blank before it, unlike Trim.
    EXPECT_EQ(CLogText::DropLineEnd("x \r\n"), "x ");

    std::FILE* pFile = std::tmpfile();
    ASSERT_NE(pFile, nullptr);
    // Ten characters over the limit, so the line is too long whether or not its line end is
    // counted.
    std::string strLong(CLogText::kMaxLineLength + 10, 'a');
    std::fputs(("one\n" + strLong + "\nlast").c_str(), pFile);
    std::rewind(pFile);
    std::string strLine;
    EXPECT_EQ(CLogText::ReadLine(pFile, strLine), 1);
    EXPECT_EQ(strLine, "one\n");
    EXPECT_EQ(CLogText::ReadLine(pFile, strLine), -1);  // over the longest line
    std::fclose(pFile);

    // A buffer gives the same lines, and every line moves the position on.
    const std::string strText = "one\r\n\n" + strLong + "\nlast";
    const std::string strShort = "one\r\n\nlast";
    size_t uiPos = 0;
    EXPECT_EQ(CLogText::NextLine(strShort.data(), strShort.size(), uiPos, strLine), 1);
    EXPECT_EQ(strLine, "one\r\n");
    EXPECT_EQ(CLogText::NextLine(strShort.data(), strShort.size(), uiPos, strLine), 1);
    EXPECT_EQ(strLine, "\n");
    EXPECT_EQ(CLogText::NextLine(strShort.data(), strShort.size(), uiPos, strLine), 1);
    EXPECT_EQ(strLine, "last");
    EXPECT_EQ(uiPos, strShort.size());
    EXPECT_EQ(CLogText::NextLine(strShort.data(), strShort.size(), uiPos, strLine), 0);
    // The text before the long line, "one\r\n\n", is 6 bytes, so position 6 is where the long line
    // starts.
    uiPos = 6;
    EXPECT_EQ(CLogText::NextLine(strText.data(), strText.size(), uiPos, strLine), -1);
    // The position has to advance even when the line is refused, or a caller that skips bad lines
    // would meet the same one forever.
    EXPECT_GT(uiPos, 6u);
}

// The end time of a log: a span before the start counts as none, a span past
// the limit is cut to it, part seconds are dropped; the weekday follows.
TEST(LogStart, LaterHoldsTheSpanInRange)
{
    // With the span cut to 2,000,000,000 s, the last row adds 23148 days and 12800 s, which is
    // 3:33:20. 15:05:07 becomes 18:38:27, and 23148 days leave 6 over whole weeks, so Tuesday
    // becomes Monday, number 2. In the row of 366 days the date moves one day past the same date
    // of the next year.
    struct {
        double dSpan;
        int32_t y, mo, d, h, mi, s, w;
    } const aCases[] = {
        {-5.0, 2021, 12, 14, 15, 5, 7, 3},
        {0.9999, 2021, 12, 14, 15, 5, 7, 3},
        {366 * 86400.0, 2022, 12, 15, 15, 5, 7, 5},
        {1.0e12, 2085, 4, 30, 18, 38, 27, 2},  // cut to 2,000,000,000 s
    };
    for (const auto& c : aCases) {
        SLogStart start;
        start.SetDate(2021, 12, 14);
        start.SetTime24(15, 5, 7);
        const SLogStart end = start.Later(CLogDate::SpanMicroseconds(c.dSpan));
        EXPECT_EQ(end.lYear, c.y) << c.dSpan;
        EXPECT_EQ(end.lMonth, c.mo) << c.dSpan;
        EXPECT_EQ(end.lDay, c.d) << c.dSpan;
        EXPECT_EQ(end.Hour24(), c.h) << c.dSpan;
        EXPECT_EQ(end.lMinute, c.mi) << c.dSpan;
        EXPECT_EQ(end.lSecond, c.s) << c.dSpan;
        EXPECT_EQ(end.lWeekday, c.w) << c.dSpan;
    }
}
