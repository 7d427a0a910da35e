// The trace log: file format, levels, the log calls, trimming, and closing
// while writers are busy.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "common/ChannelTraceLog.h"
#include "common/LogCall.h"
#include "common/TraceLogFile.h"
#include "support/LogTestSupport.h"

namespace {

const std::string kRule(98, '=');

std::string TraceLine(const std::string& strFile, const std::string& strFunction, const std::string& strLevel,
                      const std::string& strText, uint32_t ulTick)
{
    return Padded(strFile, 20) + ", " + Padded(strFunction, 30) + ", " + strLevel + ", " + Padded(strText, 80) + ", " +
           std::to_string(ulTick);
}

class TraceLogTest : public ::testing::Test {
protected:
    CLogTestFolder m_folder;
    std::string m_strLog = m_folder.File("trace.csv");
};

TEST_F(TraceLogTest, WritesHeaderLinesAndFraming)
{
    CFixedClock clock(13, 4242);
    const std::string strVersionFile = m_folder.File("lib.so");
    const std::string strVersionContent = std::string("abc\0KVX-PRODUCT-VERSION:4.5.6\0xyz", 33);
    WriteFile(strVersionFile, strVersionContent);

    CTraceLogFile log;
    ASSERT_TRUE(log.Open(m_strLog, 0x0F, strVersionFile, 0));
    EXPECT_TRUE(log.Write("J2534Main.cpp", "PassThruOpen()", TRACE_COMMENT, "hello"));
    ASSERT_TRUE(log.Close());
    EXPECT_FALSE(log.IsOpen());
    EXPECT_EQ(log.Mode(), 0);

    const std::vector<std::string> vecLines = ReadLines(m_strLog);
    ASSERT_EQ(vecLines.size(), 10u);
    EXPECT_EQ(vecLines[0], "Opening Log File. Current time is  1:05:06 PM - 03/04/2026");
    EXPECT_EQ(vecLines[1], strVersionFile + " Version 4.5.6");
    EXPECT_EQ(vecLines[2], strVersionFile + " File Size " + std::to_string(strVersionContent.size()) + " bytes");
    const std::string strModified = strVersionFile + " Time modified : ";
    ASSERT_EQ(vecLines[3].compare(0, strModified.size(), strModified), 0) << vecLines[3];
    EXPECT_EQ(vecLines[3].size(), strModified.size() + 24) << "calendar text \"Www Mmm dd hh:mm:ss yyyy\"";
    EXPECT_EQ(vecLines[4], kRule);
    EXPECT_EQ(vecLines[5], TraceLine("J2534Main.cpp", "PassThruOpen()", "COMMENT", "hello", 4242));
    EXPECT_EQ(vecLines[6], "");
    EXPECT_EQ(vecLines[7], kRule);
    EXPECT_EQ(vecLines[8], "Closing Log File. Current time is  1:05:06 PM - 03/04/2026");
    EXPECT_EQ(vecLines[9], "");
    const std::string strAll = ReadAll(m_strLog);
    EXPECT_EQ(strAll.substr(strAll.size() - 2), "\n\n");
}

TEST_F(TraceLogTest, VersionFileWithoutMarkerOrStatus)
{
    CFixedClock clock(9, 1);
    const std::string strMissing = m_folder.File("missing.so");
    CTraceLogFile log;
    ASSERT_TRUE(log.Open(m_strLog, 1, strMissing, 0));
    ASSERT_TRUE(log.Close());
    const std::vector<std::string> vecLines = ReadLines(m_strLog);
    ASSERT_GE(vecLines.size(), 4u);
    EXPECT_EQ(vecLines[1], strMissing + " Version ");
    EXPECT_EQ(vecLines[2], strMissing + " File Size 0 bytes");
}

TEST(TraceLogTimeText, TwelveHourDialKeepsHourZero)
{
    const struct {
        int iHour;
        const char* pszText;
    } kCases[] = {
        {0, " 0:05:06 AM - 03/04/2026"},  {1, " 1:05:06 AM - 03/04/2026"},  {11, "11:05:06 AM - 03/04/2026"},
        {12, "12:05:06 PM - 03/04/2026"}, {13, " 1:05:06 PM - 03/04/2026"}, {23, "11:05:06 PM - 03/04/2026"},
    };
    for (const auto& c : kCases) {
        CFixedClock clock(c.iHour, 0);
        EXPECT_EQ(CTraceLogFile::TimeText(), c.pszText) << "hour " << c.iHour;
    }
}

TEST_F(TraceLogTest, LevelMaskFiltersAndUnknownLevelsFail)
{
    CFixedClock clock(10, 7);
    CTraceLogFile log;
    ASSERT_TRUE(log.Open(m_strLog, 3, "", 0));  // ERROR and COMMENT only
    const struct {
        uint32_t ulLevel;
        const char* pszText;
        bool bResult;
        bool bWritten;
    } kCases[] = {
        {TRACE_ERROR, "error line", true, true}, {TRACE_COMMENT, "comment line", true, true},
        {TRACE_DATA, "data line", true, false},  {TRACE_FWERROR, "fw line", true, false},
        {3, "level three", false, false},        {16, "level sixteen", false, false},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(log.Write("File.cpp", "Function()", c.ulLevel, c.pszText), c.bResult) << c.pszText;
    }
    ASSERT_TRUE(log.Close());
    const std::string strAll = ReadAll(m_strLog);
    for (const auto& c : kCases) {
        EXPECT_EQ(strAll.find(c.pszText) != std::string::npos, c.bWritten) << c.pszText;
    }
    EXPECT_NE(strAll.find(TraceLine("File.cpp", "Function()", "ERROR", "error line", 7)), std::string::npos);
}

TEST_F(TraceLogTest, LongTextsAreWrittenWholeAndFormattedTextsCut)
{
    CFixedClock clock(10, 7);
    CTraceLogFile log;
    ASSERT_TRUE(log.Open(m_strLog, 0xFF, "", 0));
    const std::string strLong(150, 'L');
    EXPECT_TRUE(log.Write("F.cpp", "G()", TRACE_DATA, strLong.c_str()));
    const std::string strHuge(2000, 'H');
    LogThrough(&log, "F.cpp", "G()", TRACE_DATA, "%s", strHuge.c_str());
    ASSERT_TRUE(log.Close());
    const std::vector<std::string> vecLines = ReadLines(m_strLog);
    ASSERT_GE(vecLines.size(), 7u);
    EXPECT_EQ(vecLines[5], TraceLine("F.cpp", "G()", "DATA", strLong, 7));
    EXPECT_EQ(vecLines[6], TraceLine("F.cpp", "G()", "DATA", std::string(1023, 'H'), 7));
}

TEST_F(TraceLogTest, ClosedOrFailedLogWritesNothing)
{
    CTraceLogFile log;
    EXPECT_FALSE(log.Write("F.cpp", "G()", TRACE_ERROR, "x"));
    EXPECT_FALSE(log.Open(m_folder.File("no-such-folder/trace.csv"), 0xFF, "", 0));
    EXPECT_FALSE(log.IsOpen());
    EXPECT_FALSE(log.Write("F.cpp", "G()", TRACE_ERROR, "x"));
    EXPECT_TRUE(log.Close()) << "closing a closed log succeeds";
}

TEST_F(TraceLogTest, OpenLogStaysOpenUnchanged)
{
    CTraceLogFile log;
    ASSERT_TRUE(log.Open(m_strLog, 1, "", 0));
    EXPECT_TRUE(log.Open(m_folder.File("other.csv"), 0xFF, "", 0));
    EXPECT_EQ(log.Mode(), 1);
    ASSERT_TRUE(log.Close());
    EXPECT_FALSE(std::filesystem::exists(m_folder.File("other.csv")));
}

TEST_F(TraceLogTest, AppendModeAddsABlockAndOtherModesStartAnew)
{
    const int32_t lAppend = static_cast<int32_t>(0x80000003u);
    auto blocks = [&] {
        const std::string strAll = ReadAll(m_strLog);
        size_t nCount = 0;
        for (size_t n = strAll.find("Opening Log File"); n != std::string::npos;
             n = strAll.find("Opening Log File", n + 1)) {
            ++nCount;
        }
        return nCount;
    };
    CTraceLogFile log;
    ASSERT_TRUE(log.Open(m_strLog, 3, "", 0));
    ASSERT_TRUE(log.Close());
    ASSERT_TRUE(log.Open(m_strLog, lAppend, "", 0));
    EXPECT_EQ(log.Mode(), lAppend);
    ASSERT_TRUE(log.Close());
    EXPECT_EQ(blocks(), 2u);
    ASSERT_TRUE(log.Open(m_strLog, 3, "", 0));
    ASSERT_TRUE(log.Close());
    EXPECT_EQ(blocks(), 1u);
}

// Writes the same lines into two logs, one without a limit; the trimmed one
// must hold the header block of the other and its newest whole lines within
// the limit, closing framing included.
TEST_F(TraceLogTest, TrimKeepsHeaderAndNewestWholeLines)
{
    CFixedClock clock(10, 123456);
    const std::string strFull = m_folder.File("full.csv");
    CTraceLogFile trimmed;
    CTraceLogFile full;
    ASSERT_TRUE(trimmed.Open(m_strLog, 0xFF, "", 1));
    ASSERT_TRUE(full.Open(strFull, 0xFF, "", 0));
    for (int i = 0; i < 40; ++i) {
        char szText[32];
        std::snprintf(szText, sizeof(szText), "line %04d", i);
        const std::string strText = std::string(szText) + std::string(static_cast<size_t>(i % 7) * 13, '.');
        trimmed.Write("F.cpp", "G()", TRACE_COMMENT, strText.c_str());
        full.Write("F.cpp", "G()", TRACE_COMMENT, strText.c_str());
    }
    ASSERT_TRUE(trimmed.Close());
    ASSERT_TRUE(full.Close());

    const std::string strUntrimmed = ReadAll(strFull);
    ASSERT_GT(strUntrimmed.size(), 5000u);
    const size_t nLimit = 1 * 1024 + 144;
    EXPECT_EQ(ReadAll(m_strLog), TrimmedContent(strUntrimmed, 5, nLimit));
    EXPECT_LE(ReadAll(m_strLog).size(), strUntrimmed.find(kRule) + kRule.size() + 1 + nLimit);
    EXPECT_FALSE(std::filesystem::exists(m_strLog + ".tmp"));

    const std::vector<std::string> vecLines = ReadLines(m_strLog);
    ASSERT_GE(vecLines.size(), 10u);
    EXPECT_EQ(vecLines[4], kRule);
    EXPECT_EQ(vecLines[vecLines.size() - 3], kRule);
    EXPECT_EQ(vecLines[vecLines.size() - 2].rfind("Closing Log File.", 0), 0u);
    EXPECT_NE(ReadAll(m_strLog).find("line 0039"), std::string::npos);
}

TEST_F(TraceLogTest, NoLimitNoTrim)
{
    CTraceLogFile log;
    ASSERT_TRUE(log.Open(m_strLog, 0xFF, "", 0));
    for (int i = 0; i < 100; ++i) {
        log.Write("F.cpp", "G()", TRACE_COMMENT, "some text of a line");
    }
    ASSERT_TRUE(log.Close());
    EXPECT_GT(std::filesystem::file_size(m_strLog), 10000u);
}

// Writers keep writing while the log is closed and opened again: no line may
// be torn or written after its file was closed.
TEST_F(TraceLogTest, CloseWaitsForWritersAndLinesStayWhole)
{
    CFixedClock clock(10, 99);
    CTraceLogFile log;
    const int32_t lAppend = static_cast<int32_t>(0x800000FFu);
    ASSERT_TRUE(log.Open(m_strLog, lAppend, "", 0));
    CloseAndReopenWhileWriting(log, m_strLog, lAppend, 50, 4, [&] {
        return log.Write("F.cpp", "Writer()", TRACE_DATA, "a line written while the log may close");
    });
    ASSERT_TRUE(log.Close());

    const std::string strLine = TraceLine("F.cpp", "Writer()", "DATA", "a line written while the log may close", 99);
    size_t nTraceLines = 0;
    for (const std::string& strRead : ReadLines(m_strLog)) {
        if (strRead.rfind("F.cpp", 0) == 0) {
            EXPECT_EQ(strRead, strLine);
            ++nTraceLines;
        }
    }
    EXPECT_GT(nTraceLines, 0u);
}

TEST_F(TraceLogTest, LogTraceNeedsTheChannelLoggerWhileLogMainTraceWrites)
{
    ASSERT_EQ(g_pChannelTraceLog, nullptr);
    ASSERT_TRUE(g_TraceLog.Open(m_strLog, 0xFF, "", 0));
    LogTrace("ProtocolBase.cpp", "vConnect()", TRACE_COMMENT, "before any channel %d", 1);
    LogMainTrace("J2534Main.cpp", "PassThruOpen()", TRACE_COMMENT, "main %d", 2);
    g_pChannelTraceLog = &g_TraceLog;
    LogTrace("ProtocolBase.cpp", "vConnect()", TRACE_COMMENT, "with a channel %d", 3);
    g_pChannelTraceLog = nullptr;
    ASSERT_TRUE(g_TraceLog.Close());
    const std::string strAll = ReadAll(m_strLog);
    EXPECT_EQ(strAll.find("before any channel"), std::string::npos);
    EXPECT_NE(strAll.find("main 2"), std::string::npos);
    EXPECT_NE(strAll.find("with a channel 3"), std::string::npos);
}

// A writer that keeps the lock beyond the 1000 ms bound: other lines are
// dropped, and the close leaves the file to that writer instead of closing it
// under it; once the writer is done, the log closes with its framing.
class CHeldTraceLog : public CTraceLogFile {
public:
    using CLogFileBase::LockFile;
    using CLogFileBase::UnlockFile;
};

TEST_F(TraceLogTest, CloseNeverClosesTheFileUnderAWriter)
{
    CHeldTraceLog log;
    ASSERT_TRUE(log.Open(m_strLog, 0xFF, "", 1));
    std::FILE* pFile = log.LockFile();
    ASSERT_NE(pFile, nullptr);
    bool bWritten = true;
    bool bClosed = true;
    std::thread other([&] {
        bWritten = log.Write("F.cpp", "G()", TRACE_ERROR, "dropped line");
        bClosed = log.Close();
    });
    other.join();
    EXPECT_FALSE(bWritten);
    EXPECT_FALSE(bClosed);
    EXPECT_TRUE(log.IsOpen());
    std::fputs("held writer's line\n", pFile);  // the file is still usable
    log.UnlockFile();
    ASSERT_TRUE(log.Close());
    EXPECT_FALSE(log.IsOpen());
    const std::string strAll = ReadAll(m_strLog);
    EXPECT_NE(strAll.find("held writer's line\n\n" + kRule + "\nClosing Log File."), std::string::npos);
    EXPECT_EQ(strAll.find("dropped line"), std::string::npos);
}

}  // namespace
