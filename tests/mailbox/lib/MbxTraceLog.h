// The trace log of a test's library: the fixture's vendor INI points it into
// the test folder (appending, every level), and the tests read it back to
// see the wrapper's lines and what the wrapper asked of the RP1210 layer.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "MailbridgeLibFixture.h"

namespace mailbridgelibtest {

// Points the trace log of the library into the test folder; call before the
// fixture's SetUp loads the library.
inline void EnableTraceLog(std::map<std::string, std::string>& mapVendorIni, const devicetest::CTestFolder& folder)
{
    mapVendorIni["DebugFile"] = folder.Path("logs") + "\\Mailbox.csv";
    mapVendorIni["DebugLevel"] = "4";
    mapVendorIni["DebugMode"] = "1";  // append: a reopened log keeps the earlier lines
}

// The trace-log files in the folder (normally one).
inline std::vector<std::filesystem::path> TraceLogFiles(const devicetest::CTestFolder& folder)
{
    std::vector<std::filesystem::path> vecFiles;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path("logs"), ec)) {
        if (entry.path().filename().string().rfind("Mailbox.csv", 0) == 0) {
            vecFiles.push_back(entry.path());
        }
    }
    return vecFiles;
}

inline std::string ReadTraceLog(const devicetest::CTestFolder& folder)
{
    std::string strText;
    for (const std::filesystem::path& path : TraceLogFiles(folder)) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        strText += out.str();
    }
    return strText;
}

inline std::vector<std::string> Lines(const std::string& strText)
{
    std::vector<std::string> vecLines;
    std::istringstream in(strText);
    std::string strLine;
    while (std::getline(in, strLine)) {
        vecLines.push_back(strLine);
    }
    return vecLines;
}

// The RP1210 commands the layer was given, in order (its start lines).
inline std::vector<int> CommandsInLog(const std::string& strText)
{
    std::vector<int> vecCommands;
    for (const std::string& strLine : Lines(strText)) {
        if (strLine.find("RP1210_SendCommand()") == std::string::npos) {
            continue;
        }
        const size_t nAt = strLine.find("IoctlID ");
        if (nAt != std::string::npos) {
            vecCommands.push_back(std::stoi(strLine.substr(nAt + 8)));
        }
    }
    return vecCommands;
}

// How many lines hold all the given pieces.
inline size_t CountLines(const std::string& strText, const std::vector<std::string>& vecPieces)
{
    size_t nCount = 0;
    for (const std::string& strLine : Lines(strText)) {
        bool bAll = true;
        for (const std::string& strPiece : vecPieces) {
            bAll = bAll && strLine.find(strPiece) != std::string::npos;
        }
        nCount += bAll ? 1 : 0;
    }
    return nCount;
}

}  // namespace mailbridgelibtest
