// The driver INI "Fleetbridge32.INI" in the Windows folder, which the utility
// only reads: the installation folder, the log folder and the size text.
#pragma once

#include <cstdint>
#include <string>

class CDriverIni {
public:
    // Reads the three texts (empty when missing) and derives the log folder.
    void Read();

    const std::string& InstallFolder() const { return m_strInstallFolder; }
    // [Logging] PresentPath, or the installation folder + "\Logs".
    const std::string& LogFolder() const { return m_strLogFolder; }
    // True when [Logging] PresentPath names a folder.
    bool NamesLogFolder() const { return m_bNamesLogFolder; }
    // [Logging] MaxKBSize as text.
    const std::string& SizeText() const { return m_strSizeText; }
    // The size text's leading decimal number (0 when it has none).
    uint32_t SizeNumber() const;
    // Installation folder + "\Bridgecfg.exe".
    std::string ConfigApplication() const;

private:
    std::string m_strInstallFolder;
    std::string m_strLogFolder;
    std::string m_strSizeText;
    bool m_bNamesLogFolder = false;
};
