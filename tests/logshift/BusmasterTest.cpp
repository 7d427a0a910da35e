// BUSMASTER writer: header, record times, footer with its date carry, and a
// small parser of the record lines checked against public sample lines.
#include <gtest/gtest.h>

#include <regex>

#include "LogshiftTestUtil.h"
#include "logshift/BusmasterWriter.h"

using namespace logshift_test;

namespace {
// <Time><Tx/Rx><Channel><CAN ID><Type><DLC><DataBytes>, hex mode, with or
// without the "0x" prefix that the tool itself writes.
const std::regex g_reRecord(
    R"(^(\d+):(\d{2}):(\d{2}):(\d{4}) (Rx|Tx) (\d+) (?:0x)?([0-9A-F]+) ([sx]) (\d) ?((?:[0-9A-F]{2} ?)*)$)");

// Sets the channel to 1 and leaves bRx at its default; the expected lines below, all with "Rx 1",
// rely on both.
SLogFrame Frame(double dTime, uint32_t ulId, bool b29, const char* pszData, int32_t lCount)
{
    SLogFrame f;
    f.dTime = dTime;
    f.lChannel = 1;
    f.ulId = ulId;
    f.b29Bit = b29;
    f.strData = pszData;
    f.lDataCount = lCount;
    return f;
}
}  // namespace

TEST(BusmasterWriter, RecordLinesParseLikePublicSamples)
{
    // Lines of the shape public BUSMASTER logs hold.
    for (const char* pszSample :
         {"11:49:12:9420 Rx 1 0x023 s 1 40", "0:00:01:0010 Tx 2 0x18DAF110 x 8 01 02 03 04 05 06 07 08"}) {
        // The pattern has to accept the fixed samples first, with the "0x" prefix they carry;
        // otherwise a match with the writer's lines would prove little.
        EXPECT_TRUE(std::regex_match(pszSample, g_reRecord)) << pszSample;
    }

    CLogContext ctx;
    // Record times count from this value: 3735.5 - 10.0 is 3725.5 s, printed as 1:02:05:5000, with
    // the last field in ten-thousandths of a second. Hours do not wrap at 24, so a frame 30 hours
    // later prints 30:00:00:0000.
    ctx.m_dFirstTime = 10.0;
    struct {
        SLogFrame frame;
        const char* pszLine;
    } const aCases[] = {
        {Frame(3735.5, 0x7E8, false, "02 01 00", 3), "1:02:05:5000 Rx 1 7E8 s 3 02 01 00"},
        {Frame(10.0001, 0x18DAF110, true, "01 02 03 04 05 06 07 08", 8),
         "0:00:00:0001 Rx 1 18DAF110 x 8 01 02 03 04 05 06 07 08"},
        {Frame(10.0, 0x1, false, "", 0), "0:00:00:0000 Rx 1 1 s 0 "},
        {Frame(10.0 + 30 * 3600, 0x7FF, false, "FF", 1), "30:00:00:0000 Rx 1 7FF s 1 FF"},
    };
    for (const auto& c : aCases) {
        std::string strLine = CaptureOutput(ctx, [&](CLogContext& x) { CBusmasterWriter::WriteRecord(x, c.frame); });
        ASSERT_FALSE(strLine.empty());
        ASSERT_EQ(strLine.back(), '\n');
        // The newline is taken off because neither the expected text nor the pattern, which must
        // match the whole string, contains it.
        strLine.pop_back();
        EXPECT_EQ(strLine, c.pszLine);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(strLine, m, g_reRecord)) << strLine;
        // Groups 7, 8 and 9 are identifier, type and count. A new capturing group earlier in
        // g_reRecord would shift these numbers.
        EXPECT_EQ(std::stoul(m[7].str(), nullptr, 16), c.frame.ulId);
        EXPECT_EQ(m[8].str(), c.frame.b29Bit ? "x" : "s");
        EXPECT_EQ(std::stoi(m[9].str()), c.frame.lDataCount);
        // The writer stores the frame's own time, not the one relative to m_dFirstTime; the footer
        // needs both to work out the duration.
        EXPECT_DOUBLE_EQ(ctx.m_dLastWritten, c.frame.dTime);
    }
}

TEST(BusmasterWriter, HeaderStartLine)
{
    CLogContext ctx;
    ctx.m_start.SetTime24(15, 5, 7);
    ctx.m_start.SetDate(2021, 12, 14);
    // The start line puts the day first and uses a 24-hour clock, so hour 15 stays 15.
    EXPECT_EQ(LineAt(CaptureOutput(ctx, CBusmasterWriter::WriteHeader), 4),
              "***START DATE AND TIME 14:12:2021 15:05:07:000***");
}

TEST(BusmasterWriter, FooterCarriesIntoDaysMonthsAndYears)
{
    // The end is the start plus dLast - dFirst: 23:59:30 and 60.25 s give 0:00:30:250 on the next
    // day, with the last field in milliseconds. One hour from 23:00 on 28 February leads to the
    // 29th in 2024 but to 1 March in 2023. Equal times give the start itself. Day, month and hour
    // have no leading zero.
    struct {
        int32_t y, mo, d, h, mi, s;
        double dFirst, dLast;
        const char* pszLine;
    } const aCases[] = {
        {2021, 12, 14, 23, 59, 30, 10.0, 70.25, "***END DATE AND TIME 15:12:2021 0:00:30:250***"},
        {2021, 12, 31, 23, 59, 30, 10.0, 70.25, "***END DATE AND TIME 1:1:2022 0:00:30:250***"},
        {2024, 2, 28, 23, 0, 0, 0.0, 3600.0, "***END DATE AND TIME 29:2:2024 0:00:00:000***"},
        {2023, 2, 28, 23, 0, 0, 0.0, 3600.0, "***END DATE AND TIME 1:3:2023 0:00:00:000***"},
        {2021, 12, 30, 12, 0, 0, 0.0, 3 * 86400.0, "***END DATE AND TIME 2:1:2022 12:00:00:000***"},
        {2021, 12, 14, 15, 5, 7, 1.5, 1.5, "***END DATE AND TIME 14:12:2021 15:05:07:000***"},
    };
    for (const auto& c : aCases) {
        CLogContext ctx;
        ctx.m_start.SetTime24(c.h, c.mi, c.s);
        ctx.m_start.SetDate(c.y, c.mo, c.d);
        ctx.m_dFirstTime = c.dFirst;
        // Set by hand in place of writing records, so the footer is tested without WriteRecord.
        ctx.m_dLastWritten = c.dLast;
        EXPECT_EQ(CaptureOutput(ctx, CBusmasterWriter::WriteFooter),
                  std::string(c.pszLine) + "\n***[STOP LOGGING SESSION]***\n");
    }
}
