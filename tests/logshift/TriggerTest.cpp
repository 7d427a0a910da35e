// Trigger-log writer and reader.
#include <gtest/gtest.h>

#include "LogshiftTestUtil.h"
#include "logshift/TriggerLogReader.h"
#include "logshift/TriggerLogWriter.h"

using namespace logshift_test;

// Checks the text layout of the trigger log from both sides, with the writer's output compared
// character by character and the reader fed with single lines. Times are counts of 10
// microseconds, and the first test sends them through writer and reader to show that large counts
// survive both. The remaining tests cover the header's clock and date, the identifier bytes and
// the result code for each kind of damaged line. Contexts are attached to temporary streams by the
// helpers, so no named file is involved.
TEST(TriggerLogWriter, TimeFieldKeepsItsLayoutPastTheOldLimit)
{
    // The count is right-aligned in ten places, so 150000 gets four blanks of padding. 21474.83648
    // s is 2147483648 units, one more than a signed 32-bit integer holds. An eleventh digit makes
    // the line longer instead of being cut off.
    struct {
        double dTime;
        const char* pszLine;
    } const aCases[] = {
        {1.5, "Chan 1     150000  Rx  07 e8   02 01 00\n"},
        {21474.83647, "Chan 1 2147483647  Rx  07 e8   02 01 00\n"},
        {21474.83648, "Chan 1 2147483648  Rx  07 e8   02 01 00\n"},    // was negative
        {86400.0, "Chan 1 8640000000  Rx  07 e8   02 01 00\n"},        // a whole day
        {123456.78901, "Chan 1 12345678901  Rx  07 e8   02 01 00\n"},  // eleven digits
        {1.23456, "Chan 1     123456  Rx  07 e8   02 01 00\n"},        // no unit lost to binary fractions
    };
    for (const auto& c : aCases) {
        CLogContext ctx;
        SLogFrame f;
        f.dTime = c.dTime;
        f.lChannel = 1;
        f.ulId = 0x7E8;
        f.strData = "02 01 00";
        f.lDataCount = 3;
        EXPECT_EQ(CaptureOutput(ctx, [&](CLogContext& c2) { CTriggerLogWriter::WriteRecord(c2, f); }), c.pszLine);

        // ... and the reader takes the count back without overflow.
        CLogContext in;
        ASSERT_TRUE(FeedInput(in, c.pszLine));
        ASSERT_EQ(CTriggerLogReader::ReadRecord(in), LOGSHIFT_OK);
        // The tolerance of 5e-6 s is half a unit, so being off by a single unit would fail.
        EXPECT_NEAR(in.m_frame.dTime, c.dTime, 5e-6) << c.pszLine;
    }
}

TEST(TriggerLogWriter, HeaderAndIdentifiers)
{
    CLogContext ctx;
    ctx.m_start.SetTime24(15, 5, 7);
    ctx.m_start.SetDate(2021, 12, 14);
    // Hours, minutes and seconds have no leading zeros, and the date is in the order month, day,
    // year. The context can be captured again below because CaptureOutput clears its output each
    // time.
    EXPECT_EQ(CaptureOutput(ctx, CTriggerLogWriter::WriteHeader),
              "Trigger occurred at 15:5:7 on 12/14/2021 (0)\n\nTrigger  0\n");
    // Noon and midnight are the hours at risk in a 12-hour conversion: the header must show 12 for
    // noon and 0 for midnight.
    ctx.m_start.SetTime24(12, 0, 9);
    EXPECT_EQ(FirstLine(CaptureOutput(ctx, CTriggerLogWriter::WriteHeader)),
              "Trigger occurred at 12:0:9 on 12/14/2021 (0)");
    ctx.m_start.SetTime24(0, 0, 9);
    EXPECT_EQ(FirstLine(CaptureOutput(ctx, CTriggerLogWriter::WriteHeader)),
              "Trigger occurred at 0:0:9 on 12/14/2021 (0)");

    SLogFrame f;
    f.dTime = 1.5;
    f.lChannel = 1;
    f.ulId = 0x18DAF110;
    // The 29-bit flag selects four identifier bytes, "18 da f1 10", where an 11-bit identifier is
    // written as two, such as "07 e8".
    f.b29Bit = true;
    f.bRx = false;
    f.strData = "02 01 00";
    EXPECT_EQ(CaptureOutput(ctx, [&](CLogContext& c) { CTriggerLogWriter::WriteRecord(c, f); }),
              "Chan 1     150000  Tx  18 da f1 10   02 01 00\n");
    // The footer has no line end, so the file stops right after these words.
    EXPECT_EQ(CaptureOutput(ctx, CTriggerLogWriter::WriteFooter), "End of log file");
}

TEST(TriggerLogReader, HeaderHoursRoundTrip)
{
    // Noon and midnight keep their 24-hour value through the reader.
    for (int32_t lHour : {0, 1, 11, 12, 13, 23}) {
        CLogContext ctx;
        // The number in brackets says 7, but 29 February 2024 was a Thursday, number 5. The reader
        // must therefore work out the weekday from the date and ignore the bracket.
        ASSERT_TRUE(FeedInput(ctx, "Trigger occurred at " + std::to_string(lHour) + ":5:7 on 2/29/2024 (7)\n\n"));
        ASSERT_EQ(CTriggerLogReader::ReadHeader(ctx), LOGSHIFT_OK);
        EXPECT_EQ(ctx.m_start.Hour24(), lHour);
        EXPECT_EQ(ctx.m_start.lWeekday, 5);
    }
}

TEST(TriggerLogReader, RecordLines)
{
    // A line whose fixed parts or time are wrong gives LOGSHIFT_ERR_LINE; one that gets past those
    // but has a bad identifier or too many data bytes gives LOGSHIFT_ERR_RECORD. The wider gap
    // separates identifier from data: "07 e8   02" is two identifier bytes and one data byte. Two
    // or at least four bytes before the gap are accepted, while one or three are refused.
    struct {
        const char* pszLine;
        int32_t lResult;
        uint32_t ulId;
        bool b29;
        int32_t lCount;
    } const aCases[] = {
        {"Chan 1     150000  Rx  07 e8   02 01 00\n", LOGSHIFT_OK, 0x7E8, false, 3},
        {"Chan 1     150000  Tx  18 da f1 10   02 01 00 04 05 06 07 08\r\n", LOGSHIFT_OK, 0x18DAF110, true, 8},
        {"Chan 1     150000  Rx  07 e8   \n", LOGSHIFT_OK, 0x7E8, false, 0},
        {"Trigger  0\n", LOGSHIFT_READ_TRIGGER, 0, false, 0},
        {"Chan 1     150000  Rx  07 e8   01 02 03 04 05 06 07 08 09\n", LOGSHIFT_ERR_RECORD, 0, false, 0},
        {"Chan 1     150000  Qx  07 e8   02\n", LOGSHIFT_ERR_LINE, 0, false, 0},
        {"Chan 1     150000  Ry  07 e8 01\n", LOGSHIFT_ERR_LINE, 0, false, 0},  // no "x"
        {"Chen 1     150000  Rx  07 e8   02\n", LOGSHIFT_ERR_LINE, 0, false, 0},
        {"Chan 1     15a000  Rx  07 e8   02\n", LOGSHIFT_ERR_LINE, 0, false, 0},
        {"Chan 1     150000  Rx  07 e8 f1   02\n", LOGSHIFT_ERR_RECORD, 0, false, 0},  // three id bytes
        {"Chan 1     150000  Rx  07   02\n", LOGSHIFT_ERR_RECORD, 0, false, 0},        // one id byte
        // Tokens 4-7 make the identifier; a fifth byte before the gap is not part of it.
        {"Chan 1     150000  Rx  18 da f1 10 22   02 01\n", LOGSHIFT_OK, 0x18DAF110, true, 2},
        {"Chan 1     150000  Rx  18 da f1 10 22 33 44   \n", LOGSHIFT_OK, 0x18DAF110, true, 0},
        {"Chan 1     150000  Rx  18 da f1 1g 22   02\n", LOGSHIFT_ERR_RECORD, 0, false, 0},
        {"Chan 1     150000  Rx   02\n", LOGSHIFT_ERR_RECORD, 0, false, 0},
        {"Chan 1     150000  Rx  0g e8   02\n", LOGSHIFT_ERR_RECORD, 0, false, 0},
        {"\n", LOGSHIFT_ERR_LINE, 0, false, 0},
        {"", LOGSHIFT_ERR_LINE, 0, false, 0},  // end of input without the closing line
    };
    for (const auto& c : aCases) {
        // A new context for each line keeps the frame of an earlier row from passing as the result
        // of this one.
        CLogContext ctx;
        ASSERT_TRUE(FeedInput(ctx, c.pszLine));
        EXPECT_EQ(CTriggerLogReader::ReadRecord(ctx), c.lResult) << c.pszLine;
        // The frame is compared only after success; in the other rows the identifier, flag and
        // count are mere fillers.
        if (c.lResult == LOGSHIFT_OK) {
            EXPECT_EQ(ctx.m_frame.ulId, c.ulId) << c.pszLine;
            EXPECT_EQ(ctx.m_frame.b29Bit, c.b29) << c.pszLine;
            EXPECT_EQ(ctx.m_frame.lDataCount, c.lCount) << c.pszLine;
            EXPECT_EQ(ctx.m_frame.lChannel, 1);
        }
    }
}
