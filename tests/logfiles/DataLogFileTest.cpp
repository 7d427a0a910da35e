// The data log: CSV format, line types, append and new-file blocks, trimming.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "common/DataLogFile.h"
#include "common/ProtocolBase.h"
#include "support/LogTestSupport.h"

namespace {

const std::string kRule(146, '=');
const int32_t kNewFile = 7;
const int32_t kAppend = static_cast<int32_t>(0x80000007u);

std::string DataLine(const std::string& strChannel, const std::string& strProtocol, const std::string& strDir,
                     const std::string& strStamp, const std::string& strId, const std::string& strData)
{
    return Padded(strChannel, 20) + ", " + Padded(strProtocol, 10) + ", " + Padded(strDir, 5) + ", " +
           Padded(strStamp, 15) + ", " + Padded(strId, 15) + ", " + strData;
}

size_t CountOf(const std::string& strText, const std::string& strWhat)
{
    size_t nCount = 0;
    for (size_t n = strText.find(strWhat); n != std::string::npos; n = strText.find(strWhat, n + 1)) {
        ++nCount;
    }
    return nCount;
}

class DataLogTest : public ::testing::Test {
protected:
    CLogTestFolder m_folder;
    std::string m_strLog = m_folder.File("data.csv");
};

TEST_F(DataLogTest, WritesHeaderColumnsAndDataLines)
{
    CFixedClock clock(0, 1);
    CDataLogFile log;
    ASSERT_TRUE(log.Open(m_strLog, kNewFile, "", 1024));
    EXPECT_TRUE(log.WriteLine("Channel 1", "CAN", 1, 4000000000u, "0x000007E8", "02 01 0D"));
    EXPECT_TRUE(log.WriteLine("J1962 Pins 0x0E06", "ISO15765", 2, 17, "0x7E0", "03 22 F1 90 00 00 00 00"));
    EXPECT_FALSE(log.WriteLine("Channel 1", "CAN", 3, 18, "0x7E0", "never written"));
    ASSERT_TRUE(log.Close());

    const std::vector<std::string> vecLines = ReadLines(m_strLog);
    ASSERT_EQ(vecLines.size(), 13u);
    EXPECT_EQ(vecLines[0], "Opening Log File. Current time is  0:05:06 AM - 03/04/2026");
    EXPECT_EQ(vecLines[1], " Version ");
    EXPECT_EQ(vecLines[4], "");
    EXPECT_EQ(vecLines[5], Padded("Channel/Pins", 20) + ", " + Padded("Protocol", 10) + ", " + Padded("Rx/Tx", 5) +
                               ", " + Padded("Timestamp (us)", 15) + ", " + Padded("ID", 15) + ", " +
                               Padded("Data", 80));
    EXPECT_EQ(vecLines[6], kRule);
    EXPECT_EQ(vecLines[7], DataLine("Channel 1", "CAN", "Rx", "4000000000", "0x000007E8", "02 01 0D"));
    EXPECT_EQ(vecLines[8], DataLine("J1962 Pins 0x0E06", "ISO15765", "Tx", "17", "0x7E0", "03 22 F1 90 00 00 00 00"));
    EXPECT_EQ(vecLines[9], "");
    EXPECT_EQ(vecLines[10], kRule);
    EXPECT_EQ(vecLines[11], "Closing Log File. Current time is  0:05:06 AM - 03/04/2026");
    EXPECT_EQ(vecLines[12], "");
    EXPECT_EQ(ReadAll(m_strLog).find("never written"), std::string::npos);
}

TEST_F(DataLogTest, ClosedLogDropsLines)
{
    CDataLogFile log;
    EXPECT_FALSE(log.WriteLine("Channel 1", "CAN", 1, 1, "1", "00"));
    EXPECT_FALSE(log.Open(m_folder.File("missing/data.csv"), kNewFile, "", 0));
    EXPECT_FALSE(log.WriteLine("Channel 1", "CAN", 1, 1, "1", "00"));
}

TEST_F(DataLogTest, AppendAddsABlockNewFileStartsAnew)
{
    CDataLogFile log;
    ASSERT_TRUE(log.Open(m_strLog, kNewFile, "", 0));
    log.WriteLine("Channel 1", "CAN", 1, 1, "first", "00");
    ASSERT_TRUE(log.Close());
    ASSERT_TRUE(log.Open(m_strLog, kAppend, "", 0));
    log.WriteLine("Channel 1", "CAN", 1, 2, "second", "00");
    ASSERT_TRUE(log.Close());
    std::string strAll = ReadAll(m_strLog);
    EXPECT_EQ(CountOf(strAll, "Opening Log File"), 2u);
    EXPECT_EQ(CountOf(strAll, "Closing Log File"), 2u);
    EXPECT_NE(strAll.find("first"), std::string::npos);

    ASSERT_TRUE(log.Open(m_strLog, kNewFile, "", 0));
    ASSERT_TRUE(log.Close());
    strAll = ReadAll(m_strLog);
    EXPECT_EQ(CountOf(strAll, "Opening Log File"), 1u);
    EXPECT_EQ(strAll.find("first"), std::string::npos);
}

// Receive and transmit paths write while the recorder closes and reopens the
// log: every data line in the file is whole.
TEST_F(DataLogTest, CloseWaitsForWritersAndLinesStayWhole)
{
    CDataLogFile log;
    ASSERT_TRUE(log.Open(m_strLog, kAppend, "", 0));
    CloseAndReopenWhileWriting(log, m_strLog, kAppend, 30, 3, [&] {
        return log.WriteLine("Channel 1", "CAN", 1, 12345, "0x7E8", "02 01 0D 00 00 00 00 00");
    });
    ASSERT_TRUE(log.Close());
    const std::string strLine = DataLine("Channel 1", "CAN", "Rx", "12345", "0x7E8", "02 01 0D 00 00 00 00 00");
    size_t nLines = 0;
    for (const std::string& strRead : ReadLines(m_strLog)) {
        if (strRead.rfind("Channel 1", 0) == 0) {
            EXPECT_EQ(strRead, strLine);
            ++nLines;
        }
    }
    EXPECT_GT(nLines, 0u);
}

TEST_F(DataLogTest, TrimKeepsTheSevenHeaderLinesAndWholeLines)
{
    CFixedClock clock(10, 1);
    const std::string strFull = m_folder.File("full.csv");
    CDataLogFile trimmed;
    CDataLogFile full;
    ASSERT_TRUE(trimmed.Open(m_strLog, kNewFile, "", 1));
    ASSERT_TRUE(full.Open(strFull, kNewFile, "", 0));
    for (uint32_t i = 0; i < 60; ++i) {
        const std::string strData = std::string("AA BB CC ") + std::string(i % 5 * 3, 'D');
        trimmed.WriteLine("Channel 1", "CAN", 1 + i % 2, i, "0x7E8", strData.c_str());
        full.WriteLine("Channel 1", "CAN", 1 + i % 2, i, "0x7E8", strData.c_str());
    }
    ASSERT_TRUE(trimmed.Close());
    ASSERT_TRUE(full.Close());

    const std::string strUntrimmed = ReadAll(strFull);
    ASSERT_GT(strUntrimmed.size(), 5000u);
    EXPECT_EQ(ReadAll(m_strLog), TrimmedContent(strUntrimmed, 7, 1024 + 144));
    const std::vector<std::string> vecLines = ReadLines(m_strLog);
    ASSERT_GT(vecLines.size(), 7u);
    EXPECT_EQ(vecLines[6], kRule);
    EXPECT_EQ(vecLines[7].rfind("Channel 1", 0), 0u);
}

// The channels' data-log call writes only through an open class-wide logger.
TEST_F(DataLogTest, WriteDataLogNeedsTheChannelsOpenLogger)
{
    ASSERT_EQ(CProtocolBase::m_pDataLog, nullptr) << "no channel object set it yet";
    CDataLogFile log;
    const struct {
        const char* pszCase;
        CDataLogFile* pLog;
        bool bOpen;
        uint32_t ulType;
        bool bResult;
    } kCases[] = {
        {"no logger", nullptr, false, 1, false}, {"closed logger", &log, false, 1, false},
        {"received", &log, true, 1, true},       {"transmitted", &log, true, 2, true},
        {"other type", &log, true, 3, false},
    };
    for (const auto& c : kCases) {
        if (c.bOpen) {
            ASSERT_TRUE(log.Open(m_strLog, kAppend, "", 0));
        }
        CProtocolBase::m_pDataLog = c.pLog;
        EXPECT_EQ(WriteDataLog("Channel 1", "CAN", c.ulType, 5, "0x7E8", c.pszCase), c.bResult) << c.pszCase;
        CProtocolBase::m_pDataLog = nullptr;
        ASSERT_TRUE(log.Close());
    }
    const std::string strAll = ReadAll(m_strLog);
    for (const auto& c : kCases) {
        EXPECT_EQ(strAll.find(c.pszCase) != std::string::npos, c.bResult) << c.pszCase;
    }
    EXPECT_NE(strAll.find(DataLine("Channel 1", "CAN", "Tx", "5", "0x7E8", "transmitted")), std::string::npos);
}

}  // namespace
