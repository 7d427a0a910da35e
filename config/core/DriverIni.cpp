/*
 * Reads the folder and logging settings from an INI file in the Windows folder and derives paths
 * from them. Read must run first, because the other methods only return or convert what it stored.
 */
#include "config/core/DriverIni.h"

#include <cstdlib>

#include "config/core/ConfigPaths.h"
#include "platform/Profile.h"

namespace {

std::string ReadText(const std::string& strFile, const char* pszSection, const char* pszKey)
{
    char szBuffer[260] = {};
    plat::ReadProfileText(pszSection, pszKey, "", szBuffer, sizeof(szBuffer), strFile.c_str());
    return szBuffer;
}

}  // namespace

void CDriverIni::Read()
{
    const std::string strFile = plat::GetWindowsFolder() + "\\" + CConfigPaths::kDriverIni;
    m_strInstallFolder = ReadText(strFile, "DefaultDirectory", "PresentPath");
    const std::string strLogFolder = ReadText(strFile, "Logging", "PresentPath");
    m_bNamesLogFolder = !strLogFolder.empty();
    // The installation folder must already be read here, because the fallback is built from it.
    m_strLogFolder = m_bNamesLogFolder ? strLogFolder : m_strInstallFolder + "\\Logs";
    m_strSizeText = ReadText(strFile, "Logging", "MaxKBSize");
}

uint32_t CDriverIni::SizeNumber() const
{
    // Parsing stops at the first character that is not a digit, so "2048 KB" gives 2048.
    return static_cast<uint32_t>(std::strtoul(m_strSizeText.c_str(), nullptr, 10));
}

std::string CDriverIni::ConfigApplication() const
{
    return m_strInstallFolder + "\\" + CConfigPaths::kProgramName;
}
