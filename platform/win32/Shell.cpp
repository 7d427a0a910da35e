// The shell's services of the configuration utility (Win32). The settings
// that the header names still win where they are set, so that a test can
// place the folders and the bitness.
#include "platform/win32/Win32Handle.h"

#include <shellapi.h>

#include <cstdlib>
#include <cstring>

#include "platform/Process.h"
#include "platform/Shell.h"

namespace plat {

namespace {

using FnIsWow64Process = BOOL(WINAPI*)(HANDLE, PBOOL);

struct SOsVersion {
    ULONG ulSize;
    ULONG ulMajor;
    ULONG ulMinor;
    ULONG ulBuild;
    ULONG ulPlatform;
    WCHAR awcServicePack[128];
};
using FnRtlGetVersion = LONG(WINAPI*)(SOsVersion*);

// A system call looked up at run time (absent on older systems).
template <class Fn>
Fn SystemCall(const char* pszModule, const char* pszName)
{
    HMODULE hModule = GetModuleHandleA(pszModule);
    if (hModule == nullptr) {
        return nullptr;
    }
    const FARPROC pfn = GetProcAddress(hModule, pszName);
    Fn fn = nullptr;
    static_assert(sizeof(fn) == sizeof(pfn), "function pointers of one size");
    std::memcpy(&fn, &pfn, sizeof(fn));
    return fn;
}

}  // namespace

bool IsWow64Process()
{
    const std::string strSetting = GetSetting("KVX_WOW64", "");
    if (!strSetting.empty()) {
        return strSetting == "1";
    }
    const auto fnIsWow64 = SystemCall<FnIsWow64Process>("kernel32.dll", "IsWow64Process");
    BOOL bWow64 = FALSE;
    return fnIsWow64 != nullptr && fnIsWow64(GetCurrentProcess(), &bWow64) && bWow64;
}

std::string GetSystemFolder()
{
    char szFolder[MAX_PATH];
    const UINT uLen = GetSystemDirectoryA(szFolder, MAX_PATH);
    const std::string strSystem = uLen > 0 && uLen < MAX_PATH ? std::string(szFolder, uLen) : std::string();
    return GetSetting("KVX_SYSTEM_DIR", strSystem);
}

std::string GetSystemWow64Folder()
{
    char szFolder[MAX_PATH];
    const UINT uLen = GetSystemWow64DirectoryA(szFolder, MAX_PATH);
    const std::string strWow64 = uLen > 0 && uLen < MAX_PATH ? std::string(szFolder, uLen) : std::string();
    return GetSetting("KVX_SYSWOW64_DIR", strWow64);
}

uint32_t GetOsMajorVersion()
{
    const std::string strSetting = GetSetting("KVX_OS_MAJOR_VERSION", "");
    if (!strSetting.empty()) {
        return static_cast<uint32_t>(std::strtoul(strSetting.c_str(), nullptr, 10));
    }
    // The version query of the kernel answers the true version, unlike the
    // compatibility-shimmed one of the Windows API.
    const auto fnGetVersion = SystemCall<FnRtlGetVersion>("ntdll.dll", "RtlGetVersion");
    SOsVersion version{};
    version.ulSize = sizeof(version);
    if (fnGetVersion == nullptr || fnGetVersion(&version) != 0) {
        return 0;
    }
    return static_cast<uint32_t>(version.ulMajor);
}

bool FileExists(const std::string& strPath)
{
    return GetFileAttributesA(NativePath(strPath).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool CopyFileTo(const std::string& strSource, const std::string& strTarget, bool bFailIfExists)
{
    return CopyFileA(NativePath(strSource).c_str(), NativePath(strTarget).c_str(), bFailIfExists ? TRUE : FALSE) != 0;
}

std::string GetProgramFolder()
{
    char szPath[MAX_PATH * 4];
    const DWORD dwLen = GetModuleFileNameA(nullptr, szPath, static_cast<DWORD>(sizeof(szPath)));
    if (dwLen == 0 || dwLen >= sizeof(szPath)) {
        return std::string();
    }
    const std::string strPath(szPath, dwLen);
    const size_t nSlash = strPath.find_last_of("\\/");
    return nSlash == std::string::npos ? std::string() : strPath.substr(0, nSlash);
}

bool ShellStart(const std::string& strVerb, const std::string& strPath)
{
    // Above 32 means started (the shell's convention).
    const HINSTANCE hResult = ShellExecuteA(nullptr, strVerb.empty() ? "open" : strVerb.c_str(),
                                            NativePath(strPath).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(hResult) > 32;
}

}  // namespace plat
