// The library shows exactly the mailbox interface: every name of the
// version script resolves, the module-definition file of the Windows build
// names the same functions with the ordinals 1 to 70 but 2, 12 and 13, every
// export of the header is among them, and nothing of the RP1210 layer or of
// the wrapper's insides is visible.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "MailbridgeLibFixture.h"

namespace mailbridgelibtest {
namespace {

std::string ReadSource(const char* pszName)
{
    std::ifstream in(std::string(MAILBRIDGE_SOURCE_DIR) + "/" + pszName);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The names of the version script's global list.
std::set<std::string> MapNames()
{
    std::string strMap = ReadSource("exports.map");
    strMap = std::regex_replace(strMap, std::regex(R"(/\*[\s\S]*?\*/)"), "");
    const size_t nGlobal = strMap.find("global:");
    const size_t nLocal = strMap.find("local:");
    std::set<std::string> setNames;
    if (nGlobal == std::string::npos || nLocal == std::string::npos) {
        return setNames;
    }
    const std::string strList = strMap.substr(nGlobal + 7, nLocal - nGlobal - 7);
    const std::regex name(R"(([A-Za-z_][A-Za-z0-9_]*)\s*;)");
    for (std::sregex_iterator it(strList.begin(), strList.end(), name), end; it != end; ++it) {
        setNames.insert((*it)[1]);
    }
    return setNames;
}

// Name → ordinal of the module-definition file.
std::map<std::string, int> DefOrdinals()
{
    const std::string strDef = ReadSource("Mailbridge.def");
    std::map<std::string, int> mapOrdinals;
    const std::regex entry(R"(^\s+([A-Za-z_][A-Za-z0-9_]*)\s+@(\d+)\s*$)");
    std::istringstream in(strDef);
    std::string strLine;
    while (std::getline(in, strLine)) {
        std::smatch match;
        if (std::regex_match(strLine, match, entry)) {
            mapOrdinals[match[1]] = std::stoi(match[2]);
        }
    }
    return mapOrdinals;
}

using ExportsLib = MailbridgeLibFixture;

TEST_F(ExportsLib, ExactlyTheSixtySevenNamesResolve)
{
    const std::set<std::string> setNames = MapNames();
    ASSERT_EQ(setNames.size(), 67u);
    for (const std::string& strName : setNames) {
        EXPECT_NE(Export<void*>(strName.c_str()), nullptr) << strName << " is not exported";
    }
    const std::map<std::string, int> mapOrdinals = DefOrdinals();
    std::set<std::string> setDefNames;
    std::set<int> setOrdinals;
    for (const auto& entry : mapOrdinals) {
        setDefNames.insert(entry.first);
        setOrdinals.insert(entry.second);
    }
    EXPECT_EQ(setDefNames, setNames) << "the Windows build exports the same names";
    std::set<int> setExpected;
    for (int i = 1; i <= 70; ++i) {
        if (i != 2 && i != 12 && i != 13) {
            setExpected.insert(i);
        }
    }
    EXPECT_EQ(setOrdinals, setExpected);
    EXPECT_EQ(mapOrdinals.at("CheckDataLink"), 1);
    EXPECT_EQ(mapOrdinals.at("GetSerialNumber"), 14);
    EXPECT_EQ(mapOrdinals.at("SetINIFile"), 50);
    EXPECT_EQ(mapOrdinals.at("WriteDisplay"), 70);
}

// The header declares the same functions as the version script lists.
TEST_F(ExportsLib, TheHeaderDeclaresTheListedNames)
{
    const std::string strHeader = ReadSource("Mailbridge.h");
    const std::regex declaration(R"(KVX_EXPORT\s+int32_t\s+KVX_API\s+([A-Za-z_][A-Za-z0-9_]*)\s*\()");
    std::set<std::string> setDeclared;
    for (std::sregex_iterator it(strHeader.begin(), strHeader.end(), declaration), end; it != end; ++it) {
        setDeclared.insert((*it)[1]);
    }
    EXPECT_EQ(setDeclared, MapNames());
}

TEST_F(ExportsLib, NothingElseIsVisible)
{
    for (const char* pszName :
         {"RP1210_ClientConnect", "RP1210_ClientDisconnect", "RP1210_SendMessage", "RP1210_ReadMessage",
          "RP1210_SendCommand", "RP1210_ReadVersion", "RP1210_GetErrorMsg", "RP1210_GetHardwareStatus",
          "RP1210_GetHardwareStatusEx", "RP1210_ReadDetailedVersion", "RP1210_GetLastErrorMsg", "RP1210_Ioctl",
          "RP1210_ReadSerialNumber", "PassThruOpen", "theApp", "g_TraceLog", "g_strTraceLogFile"}) {
        EXPECT_EQ(Export<void*>(pszName), nullptr) << pszName;
    }
}

}  // namespace
}  // namespace mailbridgelibtest
