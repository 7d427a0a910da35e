// Data-log CSV reader.
#include <gtest/gtest.h>

#include <cstdio>

#include "LogshiftTestUtil.h"
#include "logshift/CsvReader.h"

using namespace logshift_test;

namespace {
// Checks how CCsvReader turns the opening lines and data rows of a CSV log into a start time,
// frames and result codes. Row pads the fields with blanks to fixed widths, so the reader has to
// cope with blanks around each comma, and FeedInput hands the text to a context. The tables give
// each case a fresh context, while the last test reads several rows through one context to check
// what is carried from row to row.
std::string Row(const char* pszChannel, const char* pszProtocol, const char* pszDir, const char* pszTime,
                const char* pszId, const char* pszData)
{
    char acLine[512];
    std::snprintf(acLine, sizeof(acLine), "%-20s, %-10s, %-5s, %-15s, %-15s, %s\n", pszChannel, pszProtocol, pszDir,
                  pszTime, pszId, pszData);
    return acLine;
}
}  // namespace

TEST(CsvReader, HeaderLine)
{
    // Split at blanks, colons and slashes, a good line gives 14 tokens, the lone dash included;
    // dropping or doubling the dash gives 13 or 15 and is refused. PM adds 12 except at 12 itself,
    // so 3 PM is 15 and 12 PM stays 12.
    struct {
        const char* pszLine;
        int32_t lResult;
        int32_t lHour24;
    } const aCases[] = {
        {"Opening Log File. Current time is  3:05:07 PM - 12/14/2021", LOGSHIFT_OK, 15},
        {"Opening Log File. Current time is  0:05:07 AM - 12/14/2021", LOGSHIFT_OK, 0},
        {"Opening Log File. Current time is 12:05:07 PM - 12/14/2021", LOGSHIFT_OK, 12},
        {"Opening Log File. Current time is 11:05:07 AM - 12/14/2021", LOGSHIFT_OK, 11},
        {"Opening Log File. Current time is  3:05:07 PM 12/14/2021", LOGSHIFT_ERR_HEADER, 0},      // 13 tokens
        {"Opening Log File. Current time is  3:05:07 PM - - 12/14/2021", LOGSHIFT_ERR_HEADER, 0},  // 15 tokens
        {"Opening Log File. Current time is  3:05:07 pm - 12/14/2021", LOGSHIFT_ERR_HEADER, 0},
        {"Opening Log File. Current time is 24:05:07 PM - 12/14/2021", LOGSHIFT_ERR_HEADER, 0},
        {"Opening Log File. Current time is  3:05:07 PM - 13/14/2021", LOGSHIFT_ERR_HEADER, 0},
        {"Opening Log File. Current time is  3:05:07 PM - 12/14/1899", LOGSHIFT_ERR_HEADER, 0},
        {"Opening Log Fil. Current time is  3:05:07 PM - 12/14/2021", LOGSHIFT_ERR_HEADER, 0},
    };
    for (const auto& c : aCases) {
        CLogContext ctx;
        ASSERT_TRUE(FeedInput(ctx, std::string(c.pszLine) + "\nversion\n"));
        ASSERT_EQ(CCsvReader::ReadHeader(ctx), c.lResult) << c.pszLine;
        if (c.lResult == LOGSHIFT_OK) {
            EXPECT_EQ(ctx.m_start.Hour24(), c.lHour24) << c.pszLine;
            // The line names no weekday, so it must be worked out from the date: with Sunday as 1,
            // Tuesday 12/14/2021 is 3.
            EXPECT_EQ(ctx.m_start.lWeekday, 3);
        }
    }
    CLogContext ctx;  // no second line
    ASSERT_TRUE(FeedInput(ctx, "Opening Log File. Current time is  3:05:07 PM - 12/14/2021\n"));
    EXPECT_EQ(CCsvReader::ReadHeader(ctx), LOGSHIFT_ERR_HEADER);
}

TEST(CsvReader, DataRows)
{
    // Two identifier bytes mean an 11-bit frame and four a 29-bit one. In "00 00 07 E8 01" the
    // fifth byte belongs neither to the identifier nor to the data count. One or three bytes, a
    // bad hex digit or nine data bytes give LOGSHIFT_ERR_RECORD, whereas a bad channel, direction
    // or time gives LOGSHIFT_ERR_LINE. Well-formed rows for other pins or protocols are skipped,
    // not refused.
    struct {
        std::string strLine;
        int32_t lResult;
        int32_t lChannel;
        uint32_t ulId;
        bool b29;
        int32_t lCount;
    } const aCases[] = {
        {Row("Channel 2", "DWCAN", "Rx", "1500000", "07 E8 ", "02 01 00 "), LOGSHIFT_OK, 2, 0x7E8, false, 3},
        {Row("J1962 Pins 0x060E", "DWCAN", "Tx", "1", "18 DA F1 10 ", "01 "), LOGSHIFT_OK, 1, 0x18DAF110, true, 1},
        {Row("J1962 Pins 0x030B", "SWCAN", "Rx", "1", "07 E8 ", "01 "), LOGSHIFT_OK, 2, 0x7E8, false, 1},
        {Row("J1939 Pins 0x0304", "DWCAN", "Rx", "1", "07 E8 ", "01 "), LOGSHIFT_OK, 1, 0x7E8, false, 1},
        {Row("J1939 Pins 0x0809", "DWCAN", "Rx", "1", "07 E8 ", "01 "), LOGSHIFT_OK, 2, 0x7E8, false, 1},
        {Row("Channel 1", "DWCAN", "Rx", "1", "00 00 07 E8 01 ", ""), LOGSHIFT_OK, 1, 0x7E8, true, 0},
        {Row("Channel 1", "DWCAN", "Rx", "1", "07 E8 ", "   "), LOGSHIFT_OK, 1, 0x7E8, false, 0},
        {Row("J1962 Pins 0x0102", "DWCAN", "Rx", "1", "07 E8 ", "01 "), LOGSHIFT_READ_SKIP, 0, 0, false, 0},
        {Row("Channel 1", "J1850VPW", "Rx", "1", "68 6A F1 ", "01 "), LOGSHIFT_READ_SKIP, 0, 0, false, 0},
        {Row("Channel/Pins", "Protocol", "Rx/Tx", "Timestamp (us)", "ID", "Data"), LOGSHIFT_READ_SKIP, 0, 0, false, 0},
        {"a, b, c\n", LOGSHIFT_READ_SKIP, 0, 0, false, 0},
        {"Opening Log File. Current time is  3:10:00 PM - 12/14/2021\n", LOGSHIFT_READ_TRIGGER, 0, 0, false, 0},
        {Row("Channel 1", "DWCAN", "Rx", "1", "07 E8 ", "01 02 03 04 05 06 07 08 09 "), LOGSHIFT_ERR_RECORD, 0, 0,
         false, 0},
        {Row("Chanel 1", "DWCAN", "Rx", "1", "07 E8 ", "01 "), LOGSHIFT_ERR_LINE, 0, 0, false, 0},
        {Row("J1962 0x060E", "DWCAN", "Rx", "1", "07 E8 ", "01 "), LOGSHIFT_ERR_LINE, 0, 0, false, 0},
        {Row("Channel 1", "DWCAN", "Rk", "1", "07 E8 ", "01 "), LOGSHIFT_ERR_LINE, 0, 0, false, 0},
        {Row("Channel 1", "DWCAN", "Rx", "-1", "07 E8 ", "01 "), LOGSHIFT_ERR_LINE, 0, 0, false, 0},
        {Row("Channel 1", "DWCAN", "Rx", "1", "07 E8 01 ", "01 "), LOGSHIFT_ERR_RECORD, 0, 0, false, 0},
        {Row("Channel 1", "DWCAN", "Rx", "1", "E8 ", "01 "), LOGSHIFT_ERR_RECORD, 0, 0, false, 0},
        {Row("Channel 1", "DWCAN", "Rx", "1", "0G E8 ", "01 "), LOGSHIFT_ERR_RECORD, 0, 0, false, 0},
    };
    for (const auto& c : aCases) {
        CLogContext ctx;
        ASSERT_TRUE(FeedInput(ctx, c.strLine));
        ASSERT_EQ(CCsvReader::ReadRecord(ctx), c.lResult) << c.strLine;
        // Frame fields are compared for accepted rows only; the zeros in the other cases are
        // fillers.
        if (c.lResult == LOGSHIFT_OK) {
            EXPECT_EQ(ctx.m_frame.lChannel, c.lChannel) << c.strLine;
            EXPECT_EQ(ctx.m_frame.ulId, c.ulId) << c.strLine;
            EXPECT_EQ(ctx.m_frame.b29Bit, c.b29) << c.strLine;
            EXPECT_EQ(ctx.m_frame.lDataCount, c.lCount) << c.strLine;
        }
    }
}

TEST(CsvReader, TimeAndDataText)
{
    CLogContext ctx;
    // Times are in microseconds, so 1500000 is 1.5 s. 4294967295 is the largest unsigned 32-bit
    // value and would be lost or turn negative if parsed as a signed one.
    ASSERT_TRUE(FeedInput(ctx, Row("Channel 2", "DWCAN", "Rx", "1500000", "07 E8 ", "02 01 00 ") +
                                   Row("Channel 2", "DWCAN", "Tx", "4294967295", "07 E8 ", "")));
    ASSERT_EQ(CCsvReader::ReadRecord(ctx), LOGSHIFT_OK);
    EXPECT_DOUBLE_EQ(ctx.m_frame.dTime, 1.5);
    // The trailing blank of the data field is dropped.
    EXPECT_EQ(ctx.m_frame.strData, "02 01 00");
    EXPECT_TRUE(ctx.m_frame.bRx);
    EXPECT_DOUBLE_EQ(ctx.m_dFirstTime, 1.5);
    ASSERT_EQ(CCsvReader::ReadRecord(ctx), LOGSHIFT_OK);
    EXPECT_DOUBLE_EQ(ctx.m_frame.dTime, 4294.967295);
    EXPECT_FALSE(ctx.m_frame.bRx);
    // The first frame alone sets m_dFirstTime; the second, at 4294.967295 s, must leave it at 1.5.
    EXPECT_DOUBLE_EQ(ctx.m_dFirstTime, 1.5);
    EXPECT_EQ(ctx.m_ulRecordCount, 2u);
    // Running out of input is not an error: the result is still LOGSHIFT_OK, so a caller must look
    // at m_bEnd before using the frame.
    ASSERT_EQ(CCsvReader::ReadRecord(ctx), LOGSHIFT_OK);
    EXPECT_TRUE(ctx.m_bEnd);
}
