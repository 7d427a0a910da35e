// Helpers of the log tests: a folder per test, file contents as lines, and a
// fixed clock.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Process.h"
#include "platform/Time.h"

// Gives log tests a scratch folder, file access as text or lines, blank padding and substitute
// time sources. The folder lives as long as its object, so paths from File() must not be used
// after that. ReadLines() splits what ReadAll() returns, and WriteFile() replaces old content.
// CFixedClock sets two hooks in plat and clears them at its end without putting earlier ones back,
// so instances must not overlap.
class CLogTestFolder {
public:
    CLogTestFolder()
    {
        static int s_iNext = 0;
        m_path = std::filesystem::temp_directory_path() /
                 ("kvx-logs-" + std::to_string(plat::GetProcessId()) + "-" + std::to_string(s_iNext++));
        // Process ids get reused, so a folder left by an earlier run may still hold files under
        // this name.
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~CLogTestFolder()
    {
        // The overload with an error code does not throw on a file error; an exception leaving a
        // destructor would end the test program.
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    std::string File(const std::string& strName) const { return (m_path / strName).string(); }

private:
    std::filesystem::path m_path;
};

inline std::string ReadAll(const std::string& strPath)
{
    // A file that cannot be opened gives an empty string, the same as an empty file.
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
    // A closing newline adds no empty last line: "a\nb\n" gives two entries. A '\r' stays in the
    // line.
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
    // Longer text comes back uncut; the size check also keeps the unsigned subtraction from
    // wrapping.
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
