// ASC writer and reader.
#include <gtest/gtest.h>

#include "LogshiftTestUtil.h"
#include "logshift/AscReader.h"
#include "logshift/AscWriter.h"

using namespace logshift_test;

// Checks the ASC text format in both directions. The writer tests compare a captured header and
// single formatted frames with exact text. The reader tests load text into a CLogContext through
// FeedInput, call ReadHeader or ReadRecord, and look at the result code and at what the call left
// in m_start, m_frame and m_bEnd. Successive ReadRecord calls on one context move through its
// input, so their order must follow the lines fed. The header and bad-line tables use a new
// context per row, which keeps the state of one row out of the next.
TEST(AscWriter, HeaderIsAValidTwelveHourClock)
{
    // Hours 0 and 12 both print as 12 and differ only in am or pm. Hour 15 prints as 3 without a
    // leading zero, while minutes and seconds keep two digits.
    struct {
        int32_t lHour24;
        const char* pszLine;
    } const aCases[] = {
        {15, "date Tue Dec 14 3:05:07 pm 2021"},  {12, "date Tue Dec 14 12:05:07 pm 2021"},  // noon
        {0, "date Tue Dec 14 12:05:07 am 2021"},                                             // midnight
        {11, "date Tue Dec 14 11:05:07 am 2021"}, {23, "date Tue Dec 14 11:05:07 pm 2021"},
    };
    for (const auto& c : aCases) {
        CLogContext ctx;
        ctx.m_start.SetTime24(c.lHour24, 5, 7);
        ctx.m_start.SetDate(2021, 12, 14);
        std::string strText = CaptureOutput(ctx, CAscWriter::WriteHeader);
        EXPECT_EQ(strText, std::string(c.pszLine) + "\nbase hex  timestamps absolute\nBegin Triggerblock\n");
    }
}

// The column is padded to a fixed width that depends on the frame type: 12 characters for a
// standard identifier (7E8 and 9 blanks) and 17 for an extended one (18DAF110x and 8 blanks). The
// "x" follows b29Bit and not the value, as 0x1234 without the flag shows.
TEST(AscWriter, IdentifierColumn)
{
    struct {
        uint32_t ulId;
        bool b29;
        const char* pszLine;
    } const aCases[] = {
        {0x7E8, false, "1.500000 2  7E8         Rx   d 3 02 01 00\n"},
        {0x123, false, "1.500000 2  123         Rx   d 3 02 01 00\n"},
        {0x1234, false, "1.500000 2  1234        Rx   d 3 02 01 00\n"},
        {0x18DAF110, true, "1.500000 2  18DAF110x        Rx   d 3 02 01 00\n"},
        {0x1ABCDEF, true, "1.500000 2  1ABCDEFx         Rx   d 3 02 01 00\n"},
    };
    for (const auto& c : aCases) {
        SLogFrame f;
        f.dTime = 1.5;
        f.lChannel = 2;
        f.ulId = c.ulId;
        f.b29Bit = c.b29;
        // No blank after the last byte here, unlike the data that the reader test below expects
        // from ReadRecord, which ends in one.
        f.strData = "02 01 00";
        f.lDataCount = 3;
        EXPECT_EQ(CAscWriter::FormatRecord(f), c.pszLine);
    }
}

TEST(AscReader, HeaderClockFromOtherTools)
{
    // The rows fix these rules: 12 am is hour 0, 12 pm stays 12, and an hour above 12 with pm is
    // taken as it stands, so 15 pm is 15. A fraction such as .588 is accepted and dropped. A line
    // without a clock still succeeds, but gives 13:01:01 on 2000-01-01 and not the date it names.
    struct {
        const char* pszLine1;
        int32_t lResult;
        int32_t lHour24, lMinute, lSecond, lYear, lMonth, lDay;
    } const aCases[] = {
        {"date Tue Dec 14 3:05:07 pm 2021", LOGSHIFT_OK, 15, 5, 7, 2021, 12, 14},
        {"date Tue Dec 14 3:05:07 PM 2021", LOGSHIFT_OK, 15, 5, 7, 2021, 12, 14},
        {"date Tue Dec 14 12:05:07 am 2021", LOGSHIFT_OK, 0, 5, 7, 2021, 12, 14},
        {"date Tue Dec 14 12:05:07 AM 2021", LOGSHIFT_OK, 0, 5, 7, 2021, 12, 14},
        {"date Tue Dec 14 12:05:07 pm 2021", LOGSHIFT_OK, 12, 5, 7, 2021, 12, 14},
        {"date Thu Dec 17 02:32:48.588 PM 2026", LOGSHIFT_OK, 14, 32, 48, 2026, 12, 17},  // python-can
        {"date Tue Dec 14 15:05:07 pm 2021", LOGSHIFT_OK, 15, 5, 7, 2021, 12, 14},        // 24-hour with pm
        {"date Tue Dec 14 2021", LOGSHIFT_OK, 13, 1, 1, 2000, 1, 1},                      // no clock
        {"data Tue Dec 14 2021", LOGSHIFT_ERR_HEADER, 0, 0, 0, 0, 0, 0},
        {"date Tue Foo 14 3:05:07 pm 2021", LOGSHIFT_ERR_HEADER, 0, 0, 0, 0, 0, 0},
        {"date Tue Dec 14 24:05:07 pm 2021", LOGSHIFT_ERR_HEADER, 0, 0, 0, 0, 0, 0},
        {"date Tue Dec 14 3:05:07.x pm 2021", LOGSHIFT_ERR_HEADER, 0, 0, 0, 0, 0, 0},
        {"date Tue Dec 32 3:05:07 pm 2021", LOGSHIFT_ERR_HEADER, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : aCases) {
        CLogContext ctx;
        ASSERT_TRUE(FeedInput(ctx, std::string(c.pszLine1) + "\nbase hex  timestamps absolute\n"));
        ASSERT_EQ(CAscReader::ReadHeader(ctx), c.lResult) << c.pszLine1;
        // The zeros in the failing rows are fillers; the clock fields are compared only after a
        // successful read.
        if (c.lResult == LOGSHIFT_OK) {
            EXPECT_EQ(ctx.m_start.Hour24(), c.lHour24) << c.pszLine1;
            EXPECT_EQ(ctx.m_start.lMinute, c.lMinute) << c.pszLine1;
            EXPECT_EQ(ctx.m_start.lSecond, c.lSecond) << c.pszLine1;
            EXPECT_EQ(ctx.m_start.lYear, c.lYear) << c.pszLine1;
            EXPECT_EQ(ctx.m_start.lMonth, c.lMonth) << c.pszLine1;
            EXPECT_EQ(ctx.m_start.lDay, c.lDay) << c.pszLine1;
        }
    }
    CLogContext ctx;
    // The first line is valid here, so the error comes from the second: it has one blank after
    // "hex" where the accepted form has two.
    ASSERT_TRUE(FeedInput(ctx, "date Tue Dec 14 3:05:07 pm 2021\nbase hex timestamps absolute\n"));
    EXPECT_EQ(CAscReader::ReadHeader(ctx), LOGSHIFT_ERR_HEADER);
}

// The first call has to pass over four lines: the trigger block line, the start of measurement,
// the comment and the "r" line, which has no data count. That "r" line has the same time, channel
// and identifier as the data frame after it, so the count and data checks are what tell the two
// apart.
TEST(AscReader, FrameLinesAndSkippedLines)
{
    CLogContext ctx;
    ASSERT_TRUE(FeedInput(ctx,
                          "Begin Triggerblock Thu Jan 01 12:16:40.0 AM 1970\n"
                          " 0.000000 Start of measurement\n"
                          "//Tamsel Trigger Occured\n"
                          "1.500000 2  7E8         Rx   r\n"
                          "1.500000 2  7E8         Rx   d 3 02 01 00\n"
                          " 2.000000 1  18DAF110x       Tx   d 2 aa bb cc\n"
                          "3.000000 1  123         Rx   d 8 01\n"));
    ASSERT_EQ(CAscReader::ReadRecord(ctx), LOGSHIFT_OK);
    // The end of input also returns LOGSHIFT_OK, so a caller must test m_bEnd before it uses
    // m_frame.
    EXPECT_FALSE(ctx.m_bEnd);
    EXPECT_DOUBLE_EQ(ctx.m_frame.dTime, 1.5);
    EXPECT_EQ(ctx.m_frame.lChannel, 2);
    EXPECT_EQ(ctx.m_frame.ulId, 0x7E8u);
    EXPECT_FALSE(ctx.m_frame.b29Bit);
    EXPECT_TRUE(ctx.m_frame.bRx);
    EXPECT_EQ(ctx.m_frame.lDataCount, 3);
    EXPECT_EQ(ctx.m_frame.strData, "02 01 00 ");

    ASSERT_EQ(CAscReader::ReadRecord(ctx), LOGSHIFT_OK);
    EXPECT_EQ(ctx.m_frame.ulId, 0x18DAF110u);
    EXPECT_TRUE(ctx.m_frame.b29Bit);
    EXPECT_FALSE(ctx.m_frame.bRx);
    EXPECT_EQ(ctx.m_frame.strData, "aa bb ");  // as many bytes as the count

    ASSERT_EQ(CAscReader::ReadRecord(ctx), LOGSHIFT_OK);  // fewer bytes than the count
    EXPECT_EQ(ctx.m_frame.strData, "01 ");

    ASSERT_EQ(CAscReader::ReadRecord(ctx), LOGSHIFT_OK);  // no closing line: just the end
    EXPECT_TRUE(ctx.m_bEnd);
}

TEST(AscReader, BadFrameLines)
{
    // Two error codes are kept apart. LOGSHIFT_ERR_LINE stands for a time, channel or count that
    // is not a number, such as "1.5e" or "two". LOGSHIFT_ERR_RECORD stands for a count above 8 or
    // an identifier that is not hex or has no digits before its "x". The closing line is no error,
    // even without a newline.
    struct {
        const char* pszLine;
        int32_t lResult;
    } const aCases[] = {
        {"1.500000 2  7E8         Rx   d 9 01 02 03 04 05 06 07 08 09\n", LOGSHIFT_ERR_RECORD},
        {"1.500000 2  7G8         Rx   d 1 01\n", LOGSHIFT_ERR_RECORD},
        {"1.500000 2  x         Rx   d 1 01\n", LOGSHIFT_ERR_RECORD},
        {"1.5e 2  7E8         Rx   d 1 01\n", LOGSHIFT_ERR_LINE},
        {"1.5 two  7E8         Rx   d 1 01\n", LOGSHIFT_ERR_LINE},
        {"1.5 2  7E8         Rx   d one 01\n", LOGSHIFT_ERR_LINE},
        {"End TriggerBlock", LOGSHIFT_OK},
    };
    for (const auto& c : aCases) {
        CLogContext ctx;
        ASSERT_TRUE(FeedInput(ctx, c.pszLine));
        EXPECT_EQ(CAscReader::ReadRecord(ctx), c.lResult) << c.pszLine;
    }
}
