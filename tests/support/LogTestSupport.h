// Helpers of the log tests: a folder per test, file contents as lines, and a
// fixed clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Process.h"
#include "platform/Time.h"

class CLogTestFolder {
public:
    CLogTestFolder()
    {
        static int s_iNext = 0;
        m_path = std::filesystem::temp_directory_path() /
                 ("kvx-logs-" + std::to_string(plat::GetProcessId()) + "-" + std::to_string(s_iNext++));
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~CLogTestFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    std::string File(const std::string& strName) const { return (m_path / strName).string(); }

private:
    std::filesystem::path m_path;
};

inline std::string ReadAll(const std::string& strPath)
{
    std::ifstream file(strPath, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

inline std::vector<std::string> ReadLines(const std::string& strPath)
{
    std::vector<std::string> vecLines;
    std::istringstream text(ReadAll(strPath));
    std::string strLine;
    while (std::getline(text, strLine)) {
        vecLines.push_back(strLine);
    }
    return vecLines;
}

inline void WriteFile(const std::string& strPath, const std::string& strContent)
{
    std::ofstream file(strPath, std::ios::binary | std::ios::trunc);
    file << strContent;
}

inline std::string Padded(const std::string& strText, size_t nWidth)
{
    return strText.size() >= nWidth ? strText : strText + std::string(nWidth - strText.size(), ' ');
}

// Fixes the local time and the tick count for the test's lifetime.
class CFixedClock {
public:
    CFixedClock(int iHour, uint64_t ullTick)
    {
        plat::SetLocalTimeSourceForTest([iHour] {
            plat::SLocalTime t{};
            t.iYear = 2026;
            t.iMonth = 3;
            t.iDay = 4;
            t.iHour = iHour;
            t.iMinute = 5;
            t.iSecond = 6;
            return t;
        });
        plat::SetTickSourceForTest([ullTick] { return ullTick; });
    }
    ~CFixedClock()
    {
        plat::SetLocalTimeSourceForTest(nullptr);
        plat::SetTickSourceForTest(nullptr);
    }
};

// What a trim must leave of a log: its first nHeaderLines lines and the
// newest whole lines of at most nLimit bytes.
inline std::string TrimmedContent(const std::string& strUntrimmed, size_t nHeaderLines, size_t nLimit)
{
    size_t nHeaderEnd = 0;
    for (size_t i = 0; i < nHeaderLines; ++i) {
        nHeaderEnd = strUntrimmed.find('\n', nHeaderEnd) + 1;
    }
    size_t nCut = strUntrimmed.size() - nLimit;
    while (strUntrimmed[nCut - 1] != '\n') {
        ++nCut;
    }
    return strUntrimmed.substr(0, nHeaderEnd) + strUntrimmed.substr(nCut);
}

// Writers call fnWrite (true: a line was written) without pause while the
// log is closed and opened again iRounds times; every close and open must
// succeed.
template <typename TLog, typename TWrite>
void CloseAndReopenWhileWriting(TLog& log, const std::string& strPath, int32_t lMode, int iRounds, int iWriters,
                                TWrite fnWrite)
{
    std::atomic<bool> bStop{false};
    std::atomic<uint32_t> ulWritten{0};
    std::vector<std::thread> vecWriters;
    for (int t = 0; t < iWriters; ++t) {
        vecWriters.emplace_back([&] {
            while (!bStop.load()) {
                if (fnWrite()) {
                    ++ulWritten;
                }
                std::this_thread::yield();
            }
        });
    }
    for (int i = 0; i < iRounds; ++i) {
        // Let the writers in between (bounded: the test checks lines, not speed).
        const uint32_t ulBefore = ulWritten.load();
        for (int iSpin = 0; iSpin < 100000 && ulWritten.load() == ulBefore; ++iSpin) {
            std::this_thread::yield();
        }
        EXPECT_TRUE(log.Close());
        EXPECT_TRUE(log.Open(strPath, lMode, "", 0));
    }
    bStop = true;
    for (std::thread& writer : vecWriters) {
        writer.join();
    }
}
