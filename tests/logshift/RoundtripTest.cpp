// Writer then reader of each readable format gives back the frames.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "LogshiftTestUtil.h"
#include "logshift/AscReader.h"
#include "logshift/AscWriter.h"
#include "logshift/LogText.h"
#include "logshift/TriggerLogReader.h"
#include "logshift/TriggerLogWriter.h"
#include "logshift/X15Reader.h"
#include "logshift/X15Writer.h"

using namespace logshift_test;

namespace {
// Writes the same frames in each format that can also be read, reads them back and expects equal
// values. Each format is a row of function pointers, so one parameterised test covers them all and
// a further format needs only another row. The test first writes header, records and footer
// through one context, then opens the file with a second context, so that only the file carries
// data from writer to reader. Times are compared within the precision the format can store.
struct SFormat {
    const char* pszName;
    int32_t (*pfnWriteHeader)(CLogContext&);
    int32_t (*pfnWriteRecord)(CLogContext&, const SLogFrame&);
    int32_t (*pfnWriteFooter)(CLogContext&);
    int32_t (*pfnReadHeader)(CLogContext&);
    int32_t (*pfnReadRecord)(CLogContext&);
    bool bRelativeTimes;  // times are written relative to the first record
    double dResolution;   // seconds
};

// GoogleTest finds this overload through the argument's namespace and prints the name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const SFormat& f, std::ostream* pOs)
{
    *pOs << f.pszName;
}

// The trigger log stores steps of 10 microseconds and the other two single microseconds. Only X15
// counts from the first record, so its times are shifted back before they are compared.
const SFormat g_aFormats[] = {
    {"Trigger", CTriggerLogWriter::WriteHeader, CTriggerLogWriter::WriteRecord, CTriggerLogWriter::WriteFooter,
     CTriggerLogReader::ReadHeader, CTriggerLogReader::ReadRecord, false, 1e-5},
    {"Asc", CAscWriter::WriteHeader, CAscWriter::WriteRecord, CAscWriter::WriteFooter, CAscReader::ReadHeader,
     CAscReader::ReadRecord, false, 1e-6},
    {"X15", CX15Writer::WriteHeader, CX15Writer::WriteRecord, CX15Writer::WriteFooter, CX15Reader::ReadHeader,
     CX15Reader::ReadRecord, true, 1e-6},
};

SLogFrame Frame(double dTime, int32_t lChannel, uint32_t ulId, bool b29, bool bRx, const char* pszData)
{
    SLogFrame f;
    f.dTime = dTime;
    f.lChannel = lChannel;
    f.ulId = ulId;
    f.b29Bit = b29;
    f.bRx = bRx;
    f.strData = pszData;
    std::vector<std::string> v;
    // The data count is taken from the text itself, so the two cannot disagree; 50 accepts any
    // number of tokens up to that limit, and empty data gives 0.
    CLogText::Tokenize(f.strData, " ", 50, v);
    f.lDataCount = static_cast<int32_t>(v.size());
    return f;
}

// Splitting into words makes the comparison ignore differences in spacing between the data bytes.
// The case of the hex digits still counts.
std::vector<std::string> Words(const std::string& s)
{
    std::vector<std::string> v;
    CLogText::Tokenize(s, " ", 50, v);
    return v;
}
}  // namespace

class RoundTrip : public ::testing::TestWithParam<SFormat> {};

TEST_P(RoundTrip, FramesComeBackUnchanged)
{
    const SFormat& fmt = GetParam();
    // The frames cover both identifier lengths, both directions, an empty data field and times
    // that need the finest step: 3.00001 s is 300001 units of 10 us. The last time, 12345678901
    // units, has eleven digits.
    const std::vector<SLogFrame> vFrames = {
        Frame(1.5, 1, 0x7E8, false, true, "02 01 00"),
        Frame(2.25, 2, 0x18DAF110, true, false, "01 02 03 04 05 06 07 08"),
        Frame(3.00001, 1, 0x123, false, true, ""),
        // Past 2^31 units of 10 us (21474.83648 s) and past ten digits.
        Frame(21474.83648, 3, 0x1F, true, true, "aa"),
        Frame(123456.78901, 4, 0x7FF, false, false, "ff 00"),
    };
    CTempDir dir;
    const std::string strFile = dir.File("roundtrip.txt");
    {
        // This context ends with the block, before the file is opened for reading. There is no
        // fclose here, so the test relies on the end of the context to get the text into the file.
        CLogContext ctx;
        ctx.m_start.SetTime24(15, 5, 7);
        ctx.m_start.SetDate(2021, 12, 14);
        // These totals are set before the header is written, as a conversion would know them by
        // then; a format with relative times needs the first one as its zero point.
        ctx.m_dFirstTime = vFrames.front().dTime;
        ctx.m_dLastTime = vFrames.back().dTime;
        ctx.m_ulRecordCount = static_cast<uint32_t>(vFrames.size());
        ctx.m_pOutput = std::fopen(strFile.c_str(), "w");
        ASSERT_NE(ctx.m_pOutput, nullptr);
        ASSERT_EQ(fmt.pfnWriteHeader(ctx), LOGSHIFT_OK);
        for (const SLogFrame& f : vFrames) {
            ASSERT_EQ(fmt.pfnWriteRecord(ctx, f), LOGSHIFT_OK);
        }
        ASSERT_EQ(fmt.pfnWriteFooter(ctx), LOGSHIFT_OK);
    }

    CLogContext ctx;
    ctx.m_pInput = std::fopen(strFile.c_str(), "rb");
    ASSERT_NE(ctx.m_pInput, nullptr);
    ASSERT_EQ(fmt.pfnReadHeader(ctx), LOGSHIFT_OK);
    // The start time must come from the file, since this context has never been given one.
    EXPECT_EQ(ctx.m_start.Hour24(), 15);
    EXPECT_EQ(ctx.m_start.lMinute, 5);
    EXPECT_EQ(ctx.m_start.lSecond, 7);
    EXPECT_EQ(ctx.m_start.lDay, 14);
    EXPECT_EQ(ctx.m_start.lMonth, 12);
    EXPECT_EQ(ctx.m_start.lYear, 2021);
    EXPECT_EQ(ctx.m_start.lWeekday, 3);

    std::vector<SLogFrame> vRead;
    // The limit of 100 ends the loop if a reader never reports the end; the ASSERT after it then
    // fails instead of the test hanging.
    for (int i = 0; i < 100 && !ctx.m_bEnd; ++i) {
        int32_t lResult = fmt.pfnReadRecord(ctx);
        // A trigger line is valid input but carries no frame, so it is skipped.
        if (lResult == LOGSHIFT_READ_TRIGGER) {
            continue;
        }
        ASSERT_EQ(lResult, LOGSHIFT_OK);
        // The closing line also returns LOGSHIFT_OK and sets m_bEnd during the call. m_frame holds
        // no new frame then and must not be stored.
        if (!ctx.m_bEnd) {
            vRead.push_back(ctx.m_frame);
        }
    }
    ASSERT_TRUE(ctx.m_bEnd);
    ASSERT_EQ(vRead.size(), vFrames.size());
    // For X15 the frame at 2.25 s reads back as 0.75 s, and adding the first time of 1.5 s
    // restores it.
    const double dOffset = fmt.bRelativeTimes ? vFrames.front().dTime : 0.0;
    for (size_t i = 0; i < vFrames.size(); ++i) {
        SCOPED_TRACE(i);
        // Half a step is the largest error that rounding to the nearest step can cause; cutting
        // off could lose almost a whole one.
        EXPECT_NEAR(vRead[i].dTime + dOffset, vFrames[i].dTime, fmt.dResolution / 2);
        EXPECT_EQ(vRead[i].lChannel, vFrames[i].lChannel);
        EXPECT_EQ(vRead[i].ulId, vFrames[i].ulId);
        EXPECT_EQ(vRead[i].b29Bit, vFrames[i].b29Bit);
        EXPECT_EQ(vRead[i].bRx, vFrames[i].bRx);
        EXPECT_EQ(vRead[i].lDataCount, vFrames[i].lDataCount);
        EXPECT_EQ(Words(vRead[i].strData), Words(vFrames[i].strData));
    }
}

// The name becomes the last part of the test's name, so it has to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Formats, RoundTrip, ::testing::ValuesIn(g_aFormats),
                         [](const ::testing::TestParamInfo<SFormat>& paramInfo) { return paramInfo.param.pszName; });
