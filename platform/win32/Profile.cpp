// Profile (INI) files through the system's profile calls (Win32): a file
// name without a folder lives in the Windows folder, as the system puts it.
#include <filesystem>
#include <system_error>

#include "platform/Process.h"
#include "platform/Profile.h"
#include "platform/win32/Win32Handle.h"

namespace plat {

std::string GetWindowsFolder()
{
    char szFolder[MAX_PATH];
    const UINT uLen = GetWindowsDirectoryA(szFolder, MAX_PATH);
    const std::string strWindows = uLen > 0 && uLen < MAX_PATH ? std::string(szFolder, uLen) : std::string();
    return GetSetting("KVX_WINDOWS_DIR", strWindows);
}

namespace {

// A bare file name goes to the folder of KVX_WINDOWS_DIR when that is set
// (tests place their own); the system takes it from its own folder else.
std::string ProfileFile(const char* pszFileName)
{
    const std::string strName = pszFileName != nullptr ? pszFileName : "win.ini";
    if (strName.find_first_of("\\/:") != std::string::npos) {
        return NativePath(strName);
    }
    const std::string strFolder = GetSetting("KVX_WINDOWS_DIR", "");
    return strFolder.empty() ? strName : strFolder + "\\" + strName;
}

}  // namespace

uint32_t ReadProfileText(const char* pszSection, const char* pszKey, const char* pszDefault, char* pszBuffer,
                         uint32_t ulSize, const char* pszFileName)
{
    const auto ulCount = static_cast<uint32_t>(GetPrivateProfileStringA(
        pszSection, pszKey, pszDefault, pszBuffer, static_cast<DWORD>(ulSize), ProfileFile(pszFileName).c_str()));
    // A list of sections or keys cut to the buffer ends with two terminators
    // (size - 2 characters); not every system writes the second one.
    if ((pszSection == nullptr || pszKey == nullptr) && pszBuffer != nullptr && ulSize >= 2 && ulCount == ulSize - 2) {
        pszBuffer[ulSize - 1] = '\0';
    }
    return ulCount;
}

int32_t ReadProfileInt(const char* pszSection, const char* pszKey, int32_t lDefault, const char* pszFileName)
{
    // The system hands a negative number back in its unsigned result.
    return static_cast<int32_t>(
        GetPrivateProfileIntA(pszSection, pszKey, static_cast<INT>(lDefault), ProfileFile(pszFileName).c_str()));
}

bool WriteProfileText(const char* pszSection, const char* pszKey, const char* pszValue, const char* pszFileName)
{
    if (pszSection == nullptr) {
        return false;
    }
    // A value written to a file named by path gets the file's folder, as a
    // bare name has the Windows folder.
    const std::string strFile = ProfileFile(pszFileName);
    const std::filesystem::path folder = std::filesystem::path(strFile).parent_path();
    std::error_code ec;
    if (pszKey != nullptr && pszValue != nullptr && !folder.empty()) {
        std::filesystem::create_directories(folder, ec);
    }
    return WritePrivateProfileStringA(pszSection, pszKey, pszValue, strFile.c_str()) != 0;
}

}  // namespace plat
