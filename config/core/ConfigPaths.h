// Where the utility finds the family's libraries and writes its records.
#pragma once

#include <string>

class CConfigPaths {
public:
    static constexpr const char* kFamilyLibrary = "Fleetbridge32.dll";  // the family's v04.04 library
    static constexpr const char* kLegacyLibrary = "Spanbridge.dll";     // the family's v03.05 library
    static constexpr const char* kTernovaLibrary = "Ternlink.dll";
    static constexpr const char* kCorvidLibrary = "Corvlink32.dll";  // the earlier serial tool's library
    static constexpr const char* kPassbridgeLibrary = "Passbridge.dll";
    static constexpr const char* kProgramName = "Bridgecfg.exe";
    static constexpr const char* kVendorIni = "Fleetbridge.ini";
    static constexpr const char* kDriverIni = "Fleetbridge32.INI";

    // The 32-bit system folder: the WOW64 system folder for a 32-bit process
    // on a 64-bit system, else the system folder.
    static std::string SystemFolder();
    // System folder + "\" + file name.
    static std::string InSystemFolder(const char* pszFileName);
    // The family library's full path, the one every adapter operation loads.
    static std::string FamilyLibraryPath() { return InSystemFolder(kFamilyLibrary); }
    // A registry path below HKEY_LOCAL_MACHINE as this 32-bit program's
    // writes land: "Software\X" becomes "Software\WOW6432Node\X" under WOW64.
    static std::string RegistryPath(const std::string& strPath);
    // "Software\X" in its WOW6432Node form.
    static std::string WowPath(const std::string& strPath);
};
