// x15 writer and reader.
#include <gtest/gtest.h>

#include "LogshiftTestUtil.h"
#include "logshift/X15Reader.h"
#include "logshift/X15Writer.h"

using namespace logshift_test;

// Each case is the time since the log's first record, and the line must match whole. 3725.123456 s
// splits into 01:02:05, then 123 ms and 456 µs. A 29-bit identifier is padded to eight hex digits,
// so 0x1F reads 0000001F. No case sets bRx, so Rx is what an untouched frame gives.
TEST(X15Writer, RecordFields)
{
    struct {
        double dElapsed;
        uint32_t ulId;
        bool b29;
        const char* pszLine;
    } const aCases[] = {
        {3725.123456, 0x7E8, false, "01:02:05:123:456.1.7E8.7E8.CAN - STD.2.01 02.Rx.\n"},
        {0.75, 0x18DAF110, true, "00:00:00:750:000.1.18DAF110.18DAF110.CAN - EXT.2.01 02.Rx.\n"},
        {0.000001, 0x1F, true, "00:00:00:000:001.1.0000001F.0000001F.CAN - EXT.2.01 02.Rx.\n"},
    };
    for (const auto& c : aCases) {
        CLogContext ctx;
        ctx.m_dFirstTime = 100.0;
        SLogFrame f;
        // 100.000001 - 100.0 comes out a hair below 0.000001 in doubles, so the third case needs
        // rounding; cutting would give microsecond 000.
        f.dTime = 100.0 + c.dElapsed;
        f.lChannel = 1;
        f.ulId = c.ulId;
        f.b29Bit = c.b29;
        f.strData = "01 02";
        f.lDataCount = 2;
        EXPECT_EQ(CaptureOutput(ctx, [&](CLogContext& x) { CX15Writer::WriteRecord(x, f); }), c.pszLine);
    }
}

// The end line is the start plus the span between first and last record: 23:59:00 on Dec 31 plus
// 120 s must change minute, weekday, month and year. Day and hour carry no leading zero.
TEST(X15Writer, EndLineCarriesIntoMonthsAndYears)
{
    struct {
        int32_t y, mo, d, h, mi, s;
        double dSpan;
        uint32_t ulCount;
        const char* pszStart;
        const char* pszEnd;
    } const aCases[] = {
        {2021, 12, 14, 15, 5, 7, 120.0, 150, "Tue Dec 14 15:05:07 2021", "Tue Dec 14 15:07:07 2021"},
        {2021, 12, 31, 23, 59, 0, 120.0, 2, "Fri Dec 31 23:59:00 2021", "Sat Jan 1 0:01:00 2022"},
        {2021, 11, 30, 23, 0, 0, 3600.0, 2, "Tue Nov 30 23:00:00 2021", "Wed Dec 1 0:00:00 2021"},
        {2021, 12, 30, 12, 0, 0, 3 * 86400.0, 2, "Thu Dec 30 12:00:00 2021", "Sun Jan 2 12:00:00 2022"},
    };
    for (const auto& c : aCases) {
        CLogContext ctx;
        ctx.m_start.SetTime24(c.h, c.mi, c.s);
        ctx.m_start.SetDate(c.y, c.mo, c.d);
        ctx.m_dFirstTime = 10.0;
        // The first time is not zero, so an end computed from the last time alone would be ten
        // seconds late.
        ctx.m_dLastTime = 10.0 + c.dSpan;
        ctx.m_ulRecordCount = c.ulCount;
        const std::string strText = CaptureOutput(ctx, CX15Writer::WriteHeader);
        EXPECT_EQ(LineAt(strText, 0), "Halden Group Format x15");
        EXPECT_EQ(LineAt(strText, 2), c.pszStart);
        EXPECT_EQ(LineAt(strText, 4), c.pszEnd);
        EXPECT_EQ(LineAt(strText, 6), std::to_string(c.ulCount));
        EXPECT_EQ(LineAt(strText, 7), " Trigger Frame");
        EXPECT_EQ(LineAt(strText, 9), "Timestamp,Channel,Frame ID,Frame Acronym,Protocol,DataCount,Data,Tx/Rx");
    }
}

// Text that does not split into the expected fields gives LOGSHIFT_ERR_LINE, such as a four-part
// time or a missing direction. A well-formed line with a value the reader does not take, such as
// FD, nine data bytes or identifier 7Z8, gives LOGSHIFT_ERR_RECORD.
TEST(X15Reader, RecordLines)
{
    struct {
        const char* pszLine;
        int32_t lResult;
        double dTime;
        const char* pszData;
        bool bRx;
    } const aCases[] = {
        {"01:02:05:123:456.1.7E8.7E8.CAN - STD.3.02 01 00.Rx.\n", LOGSHIFT_OK, 3725.123456, "02 01 00", true},
        {"00:00:00:000:000.1.7E8.7E8.CAN - STD.0..Tx.\n", LOGSHIFT_OK, 0.0, "", false},
        {"00:00:00:000:000.1.7E8.7E8.CAN - FD.0..Tx.\n", LOGSHIFT_ERR_RECORD, 0, "", false},
        {"00:00:00:000:000.1.7E8.7E8.CAN - STD.9.01 02 03 04 05 06 07 08 09.Tx.\n", LOGSHIFT_ERR_RECORD, 0, "", false},
        {"00:00:00:000:000.1.7E8.7E8.CAN - STD.1.01.\n", LOGSHIFT_ERR_LINE, 0, "", false},
        {"00:00:00:000.1.7E8.7E8.CAN - STD.1.01.Rx.\n", LOGSHIFT_ERR_LINE, 0, "", false},
        {"00:00:00:000:000.one.7E8.7E8.CAN - STD.1.01.Rx.\n", LOGSHIFT_ERR_LINE, 0, "", false},
        {"00:00:00:000:000.1.7Z8.7E8.CAN - STD.1.01.Rx.\n", LOGSHIFT_ERR_RECORD, 0, "", false},
    };
    for (const auto& c : aCases) {
        CLogContext ctx;
        ASSERT_TRUE(FeedInput(ctx, c.pszLine));
        ASSERT_EQ(CX15Reader::ReadRecord(ctx), c.lResult) << c.pszLine;
        // The frame is compared for accepted lines only; nothing is required of it after an error.
        if (c.lResult == LOGSHIFT_OK) {
            EXPECT_NEAR(ctx.m_frame.dTime, c.dTime, 1e-9) << c.pszLine;
            EXPECT_EQ(ctx.m_frame.strData, c.pszData) << c.pszLine;
            EXPECT_EQ(ctx.m_frame.bRx, c.bRx) << c.pszLine;
            EXPECT_EQ(ctx.m_frame.ulId, 0x7E8u);
        }
    }
}
