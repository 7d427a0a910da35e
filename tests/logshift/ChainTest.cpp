// Chains of conversions: what one conversion writes, the next one reads.
#include <gtest/gtest.h>

#include <vector>

#include "LogshiftTestUtil.h"
#include "logshift/AscReader.h"
#include "logshift/LogText.h"
#include "logshift/TriggerLogReader.h"

using namespace logshift_test;

namespace {
// Runs conversions back to back in a temporary folder and checks that the final log still holds
// the frames, times and header of an earlier one. ReadAll pulls a log through a reader's
// ReadHeader and ReadRecord and copies the frames out, and ExpectSameFrames compares two such
// lists with an allowed time shift. One chain skips the readers and compares the text itself.
struct SReadFrame {
    double dTime;
    int32_t lChannel;
    uint32_t ulId;
    bool b29;
    bool bRx;
    std::vector<std::string> vData;
};

// The reader comes in as two function pointers, so one loop serves both formats. A failed open or
// header marks the test failed and returns an empty list.
std::vector<SReadFrame> ReadAll(const std::string& strPath, int32_t (*pfnHeader)(CLogContext&),
                                int32_t (*pfnRecord)(CLogContext&))
{
    std::vector<SReadFrame> v;
    CLogContext ctx;
    ctx.m_pInput = std::fopen(strPath.c_str(), "rb");
    if (ctx.m_pInput == nullptr || pfnHeader(ctx) != LOGSHIFT_OK) {
        ADD_FAILURE() << "cannot read " << strPath;
        return v;
    }
    // The cap of 10000 calls stops the loop if a reader never sets m_bEnd.
    for (int i = 0; i < 10000 && !ctx.m_bEnd; ++i) {
        int32_t lResult = pfnRecord(ctx);
        if (lResult == LOGSHIFT_READ_TRIGGER) {
            continue;
        }
        if (lResult != LOGSHIFT_OK) {
            ADD_FAILURE() << "result " << lResult << " in " << strPath;
            break;
        }
        // The end arrives as LOGSHIFT_OK with m_bEnd set and no new frame, so without this second
        // check an extra entry would be stored.
        if (!ctx.m_bEnd) {
            const SLogFrame& f = ctx.m_frame;
            SReadFrame r{f.dTime, f.lChannel, f.ulId, f.b29Bit, f.bRx, {}};
            CLogText::Tokenize(f.strData, " ", 50, r.vData);
            v.push_back(r);
        }
    }
    return v;
}

void ExpectSameFrames(const std::vector<SReadFrame>& vA, const std::vector<SReadFrame>& vB, double dOffset)
{
    // A fatal assertion leaves only this helper, which is enough to keep the loop from indexing
    // past the shorter list.
    ASSERT_EQ(vA.size(), vB.size());
    for (size_t i = 0; i < vA.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(vA[i].dTime, vB[i].dTime + dOffset, 5e-6);
        EXPECT_EQ(vA[i].lChannel, vB[i].lChannel);
        EXPECT_EQ(vA[i].ulId, vB[i].ulId);
        EXPECT_EQ(vA[i].b29, vB[i].b29);
        EXPECT_EQ(vA[i].bRx, vB[i].bRx);
        EXPECT_EQ(vA[i].vData, vB[i].vData);
    }
}
}  // namespace

TEST(ConversionChain, CsvToAscToTriggerToAsc)
{
    CTempDir dir;
    ASSERT_EQ(Convert(10, DataFile("csv_golden.csv"), dir.File("a.asc")), LOGSHIFT_OK);
    ASSERT_EQ(Convert(4, dir.File("a.asc"), dir.File("b.log")), LOGSHIFT_OK);
    ASSERT_EQ(Convert(1, dir.File("b.log"), dir.File("c.asc")), LOGSHIFT_OK);
    const auto vFirst = ReadAll(dir.File("a.asc"), CAscReader::ReadHeader, CAscReader::ReadRecord);
    // Without a fixed count, two empty lists would compare as equal.
    ASSERT_EQ(vFirst.size(), 3u);
    ExpectSameFrames(ReadAll(dir.File("c.asc"), CAscReader::ReadHeader, CAscReader::ReadRecord), vFirst, 0.0);
    EXPECT_EQ(FirstLine(ReadText(dir.File("c.asc"))), "date Tue Dec 14 3:05:07 pm 2021");
}

TEST(ConversionChain, AscToTriggerToAscIsByteForByte)
{
    CTempDir dir;
    ASSERT_EQ(Convert(4, DataFile("asc_golden.asc"), dir.File("b.log")), LOGSHIFT_OK);
    ASSERT_EQ(Convert(1, dir.File("b.log"), dir.File("c.asc")), LOGSHIFT_OK);
    EXPECT_EQ(ReadText(dir.File("c.asc")), ReadText(DataFile("asc_golden.asc")));
}

TEST(ConversionChain, TriggerToX15ToTriggerOverALongLog)
{
    // Times past 21474.8 s and across midnight and New Year's Eve.
    CTempDir dir;
    // Times count units of 10 µs: 150000 is 1.5 s, 2147483648 is one more than a signed 32-bit
    // value holds, and 9000000001 (90000.00001 s) exceeds even an unsigned one.
    WriteText(dir.File("a.log"),
              "Trigger occurred at 23:0:0 on 12/31/2021 (0)\n\nTrigger  0\n"
              "Chan 1     150000  Rx  07 e8   02 01 00\n"
              "Chan 2 2147483648  Tx  18 da f1 10   01 02 03 04 05 06 07 08\n"
              "Chan 3 9000000001  Rx  01 23   \n"
              "End of log file");
    ASSERT_EQ(Convert(3, dir.File("a.log"), dir.File("b.txt")), LOGSHIFT_OK);
    const std::string strX15 = ReadText(dir.File("b.txt"));
    // 89998.50001 s after the first frame: one day, 59 min and 58 s later, in 2022.
    EXPECT_EQ(LineAt(strX15, 4), "Sat Jan 1 23:59:58 2022");
    EXPECT_EQ(LineAt(strX15, 6), "3");
    ASSERT_EQ(Convert(5, dir.File("b.txt"), dir.File("c.log")), LOGSHIFT_OK);
    EXPECT_EQ(FirstLine(ReadText(dir.File("c.log"))), "Trigger occurred at 23:0:0 on 12/31/2021 (0)");
    // The middle format counts from the first frame, so 1.5 s comes back as 0 and each time is 1.5
    // s lower.
    ExpectSameFrames(ReadAll(dir.File("c.log"), CTriggerLogReader::ReadHeader, CTriggerLogReader::ReadRecord),
                     ReadAll(dir.File("a.log"), CTriggerLogReader::ReadHeader, CTriggerLogReader::ReadRecord), -1.5);
}
