// The process itself and module paths (Win32).
#include <stdlib.h>

#include "platform/Process.h"
#include "platform/win32/Win32Handle.h"

namespace plat {

std::string GetProcessCommandLine()
{
    const char* pszLine = ::GetCommandLineA();
    return pszLine != nullptr ? std::string(pszLine) : std::string();
}

bool SetSetting(const char* pszName, const std::string& strValue)
{
    // The C runtime's copy of the environment (which GetSetting reads) and
    // the system's (which started programs inherit) both change.
    return pszName != nullptr && _putenv_s(pszName, strValue.c_str()) == 0;
}

uint32_t GetProcessId()
{
    return static_cast<uint32_t>(::GetCurrentProcessId());
}

std::string GetModulePath(const void* pAddress)
{
    if (pAddress == nullptr) {
        return std::string();
    }
    HMODULE hModule = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<const char*>(pAddress), &hModule)) {
        return std::string();
    }
    char szPath[MAX_PATH * 4];
    const DWORD dwLen = GetModuleFileNameA(hModule, szPath, static_cast<DWORD>(sizeof(szPath)));
    if (dwLen == 0 || dwLen >= sizeof(szPath)) {
        return std::string();
    }
    return std::string(szPath, dwLen);
}

}  // namespace plat
