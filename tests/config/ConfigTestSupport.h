// Helpers of the configuration utility's tests: a folder per test holding
// its registry, Windows folder and system folder; a scripted message box;
// readers of a key's values in their order.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/core/MessageBox.h"
#include "platform/Process.h"
#include "platform/Profile.h"
#include "platform/Registry.h"

namespace configtest {

// A folder of its own with the settings of this test process pointed into it.
class CConfigEnvironment {
public:
    CConfigEnvironment()
    {
        static int s_iNext = 0;
        const std::string strId = std::to_string(plat::GetProcessId()) + "-" + std::to_string(s_iNext++);
        m_path = std::filesystem::temp_directory_path() / ("kvx-config-" + strId);
        std::filesystem::remove_all(m_path);
        for (const char* pszFolder : {"registry", "windows", "system32", "syswow64", "program"}) {
            std::filesystem::create_directories(m_path / pszFolder);
        }
        plat::SetSetting("KVX_REGISTRY_ROOT", Path("registry"));
        plat::SetSetting("KVX_WINDOWS_DIR", Path("windows"));
        plat::SetSetting("KVX_SYSTEM_DIR", Path("system32"));
        plat::SetSetting("KVX_SYSWOW64_DIR", Path("syswow64"));
        plat::SetSetting("KVX_WOW64", "0");
        plat::SetSetting("KVX_FAMILY_LOG", Path("family.log"));
        for (const char* pszSetting :
             {"KVX_FAMILY_OPEN", "KVX_FAMILY_COMMAND", "KVX_FAMILY_VERSION", "KVX_FAMILY_VERSION_STATUS",
              "KVX_FAMILY_READ", "KVX_FAMILY_READ_BL", "KVX_FAMILY_READ_HW", "KVX_FAMILY_HW", "KVX_OS_MAJOR_VERSION"}) {
            plat::SetSetting(pszSetting, "");
        }
    }
    ~CConfigEnvironment()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    CConfigEnvironment(const CConfigEnvironment&) = delete;
    CConfigEnvironment& operator=(const CConfigEnvironment&) = delete;

    std::string Path(const std::string& strName) const { return (m_path / strName).string(); }

    // Places the family library stand-in in the system folder under a name.
    void InstallLibrary(const char* pszName, const char* pszStandIn = FAMILY_STANDIN_PATH,
                        const char* pszFolder = "system32") const
    {
        std::filesystem::copy_file(pszStandIn, m_path / pszFolder / pszName,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    // The stand-in's calls, one line each, since the last reset.
    std::vector<std::string> FamilyCalls() const
    {
        std::vector<std::string> vLines;
        std::ifstream file(m_path / "family.log");
        std::string strLine;
        while (std::getline(file, strLine)) {
            vLines.push_back(strLine);
        }
        return vLines;
    }
    void ResetFamilyCalls() const { std::filesystem::remove(m_path / "family.log"); }

    void WriteDriverIni(const char* pszSection, const char* pszKey, const char* pszValue) const
    {
        plat::WriteProfileText(pszSection, pszKey, pszValue, "Fleetbridge32.INI");
    }

private:
    std::filesystem::path m_path;
};

struct SShownBox {
    std::string strText;
    std::string strCaption;
    EMsgButtons eButtons;
    EMsgIcon eIcon;
};

// Records every box and answers from a script (OK once the script is used up).
class CScriptedMessageBox : public IMessageBox {
public:
    EMsgAnswer Show(const std::string& strText, const std::string& strCaption, EMsgButtons eButtons, EMsgIcon eIcon,
                    void* pOwner) override
    {
        (void)pOwner;
        m_vShown.push_back(SShownBox{strText, strCaption, eButtons, eIcon});
        if (m_answers.empty()) {
            return EMsgAnswer::Ok;
        }
        const EMsgAnswer eAnswer = m_answers.front();
        m_answers.pop_front();
        return eAnswer;
    }
    void Answer(EMsgAnswer eAnswer) { m_answers.push_back(eAnswer); }
    const std::vector<SShownBox>& Shown() const { return m_vShown; }
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> vTexts;
        for (const SShownBox& box : m_vShown) {
            vTexts.push_back(box.strText);
        }
        return vTexts;
    }

private:
    std::deque<EMsgAnswer> m_answers;
    std::vector<SShownBox> m_vShown;
};

// One registry value as a test expects it: a text, or a dword.
struct SExpectedValue {
    std::string strName;
    bool bDword;
    std::string strText;
    uint32_t ulDword;
};

inline SExpectedValue Text(const std::string& strName, const std::string& strText)
{
    return SExpectedValue{strName, false, strText, 0};
}

inline SExpectedValue Dword(const std::string& strName, uint32_t ulValue)
{
    return SExpectedValue{strName, true, std::string(), ulValue};
}

// Whether the registry lists a key's values in the order they were first
// written (some systems list them sorted by name): tried once on a key of
// the current user in the test's own registry.
inline bool RegistryKeepsWrittenOrder()
{
    static const bool s_bKeeps = [] {
        plat::CRegKey probe;
        if (!probe.Create(plat::RegRoot::CurrentUser, "Software\\KVX Order Probe") || !probe.SetDword("b", 1) ||
            !probe.SetDword("a", 2)) {
            return true;
        }
        std::string strFirst;
        const bool bKeeps = probe.EnumValue(0, strFirst) && strFirst == "b";
        plat::CRegKey software;
        if (software.Open(plat::RegRoot::CurrentUser, "Software")) {
            software.DeleteSubKeyTree("KVX Order Probe");
        }
        return bKeeps;
    }();
    return s_bKeeps;
}

// Compares the key's values, names in the order first written (where the
// registry keeps that order), with types and contents.
inline void ExpectValues(const std::string& strKeyPath, const std::vector<SExpectedValue>& vExpected)
{
    plat::CRegKey key;
    ASSERT_TRUE(key.Open(plat::RegRoot::LocalMachine, strKeyPath)) << strKeyPath;
    std::vector<std::string> vNames;
    std::string strName;
    for (uint32_t ulIndex = 0; key.EnumValue(ulIndex, strName); ++ulIndex) {
        vNames.push_back(strName);
    }
    std::vector<std::string> vExpectedNames;
    for (const SExpectedValue& value : vExpected) {
        vExpectedNames.push_back(value.strName);
    }
    if (!RegistryKeepsWrittenOrder()) {
        std::sort(vExpectedNames.begin(), vExpectedNames.end());
        std::sort(vNames.begin(), vNames.end());
    }
    EXPECT_EQ(vExpectedNames, vNames) << strKeyPath;
    for (const SExpectedValue& value : vExpected) {
        if (value.bDword) {
            uint32_t ulValue = 0;
            EXPECT_TRUE(key.QueryDword(value.strName, ulValue)) << value.strName << " is no dword";
            EXPECT_EQ(value.ulDword, ulValue) << value.strName;
        } else {
            std::string strValue;
            EXPECT_TRUE(key.QueryString(value.strName, strValue)) << value.strName << " is no text";
            EXPECT_EQ(value.strText, strValue) << value.strName;
        }
    }
}

inline bool KeyExists(const std::string& strKeyPath)
{
    plat::CRegKey key;
    return key.Open(plat::RegRoot::LocalMachine, strKeyPath);
}

inline std::string IniText(const char* pszSection, const char* pszKey, const char* pszFile = "Fleetbridge.ini")
{
    char szBuffer[1024] = {};
    plat::ReadProfileText(pszSection, pszKey, "<absent>", szBuffer, sizeof(szBuffer), pszFile);
    return szBuffer;
}

}  // namespace configtest
