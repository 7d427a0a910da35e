// The facts of the process line.
#include "common/ProcessFacts.h"

#include <cstdint>
#include <cstdio>

#include "common/LogCall.h"
#include "platform/Process.h"

std::string GetRegistryString(plat::RegRoot eRoot, const char* pszPath, const char* pszName)
{
    plat::CRegKey key;
    std::string strValue;
    // The || keeps QueryString from running on a key that failed to open.
    if (!key.Open(eRoot, pszPath) || !key.QueryString(pszName, strValue)) {
        return std::string();
    }
    // Longer values are cut, not refused: 300 characters come back as the first 255.
    if (strValue.size() > REGISTRY_STRING_MAX) {
        strValue.resize(REGISTRY_STRING_MAX);
    }
    return strValue;
}

std::string GetCpuSpeedText(const char* pszSourceFile)
{
    plat::CRegKey key;
    if (!key.Open(plat::RegRoot::LocalMachine, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0")) {
        LogMainTrace(pszSourceFile, "GetCpuSpeedText()", TRACE_ERROR, "Processor key not available");
        return "N/A";
    }
    uint32_t ulMHz = 0;
    key.QueryDword("~MHz", ulMHz);
    // The MHz figure is divided by 1000 and rounded to two decimals: 2400 gives "2.40 GHz", 3695
    // about "3.70 GHz".
    char szText[32];
    std::snprintf(szText, sizeof(szText), "%4.2f GHz", static_cast<double>(static_cast<float>(ulMHz) / 1000.0f));
    return szText;
}

SPROCESS_FACTS ReadProcessFacts(const char* pszSourceFile)
{
    SPROCESS_FACTS facts;
    facts.strCommandLine = plat::GetProcessCommandLine();
    if (facts.strCommandLine.size() > PROCESS_FACTS_COMMAND_LINE) {
        facts.strCommandLine.resize(PROCESS_FACTS_COMMAND_LINE);
    }
    facts.strOsName = GetRegistryString(plat::RegRoot::LocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                                        "ProductName");
    // An empty result covers a missing key, a missing value and a value that is itself empty; the
    // platform's own name then stands in.
    if (facts.strOsName.empty()) {
        facts.strOsName = plat::GetOsName();
    }
    facts.strCpuBrand = plat::GetCpuBrand();
    facts.strCpuSpeed = GetCpuSpeedText(pszSourceFile);
    // The shift drops the fraction before the conversion to double: 16777216 KB gives 16, and one
    // KB less gives 15.
    facts.dRamGigabytes = static_cast<double>(plat::GetInstalledMemoryKB() >> 20);
    return facts;
}
