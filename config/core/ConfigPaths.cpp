/*
 * Chooses between plain and WOW64 locations, asking anew at each call whether the process runs
 * under WOW64.
 */
#include "config/core/ConfigPaths.h"

#include "platform/Shell.h"

std::string CConfigPaths::SystemFolder()
{
    return plat::IsWow64Process() ? plat::GetSystemWow64Folder() : plat::GetSystemFolder();
}

std::string CConfigPaths::InSystemFolder(const char* pszFileName)
{
    return SystemFolder() + "\\" + pszFileName;
}

std::string CConfigPaths::WowPath(const std::string& strPath)
{
    static const std::string kSoftware = "Software\\";
    if (strPath.size() < kSoftware.size()) {
        return strPath;
    }
    // The cut is made by length alone, so the path must begin with "Software\"; shorter texts came
    // back unchanged above.
    return strPath.substr(0, kSoftware.size()) + "WOW6432Node\\" + strPath.substr(kSoftware.size());
}

std::string CConfigPaths::RegistryPath(const std::string& strPath)
{
    return plat::IsWow64Process() ? WowPath(strPath) : strPath;
}
