// Libraries loaded by path (Win32 LoadLibrary).
#include "platform/Process.h"
#include "platform/win32/Win32Handle.h"

namespace plat {

// Holds one loaded module at a time. Loading first frees the previous module, so symbols taken
// from it must no longer be used, even if the new load fails; the handle then stays null and
// lookups return null.
bool CLibrary::Load(const std::string& strPath)
{
    Unload();
    // The library's own folder is searched for the libraries it imports.
    const std::string strNative = NativePath(strPath);
    // A bare name such as foo.dll gets flags 0 and with it the standard search order.
    const DWORD dwFlags = strNative.find_first_of("\\/") != std::string::npos ? LOAD_WITH_ALTERED_SEARCH_PATH : 0;
    HMODULE hModule = LoadLibraryExA(strNative.c_str(), nullptr, dwFlags);
    if (hModule == nullptr) {
        m_strError = strNative + ": " + win32::ErrorText(GetLastError());
        return false;
    }
    m_pHandle = hModule;
    m_strError.clear();
    return true;
}

void* CLibrary::Symbol(const char* pszName) const
{
    if (m_pHandle == nullptr || pszName == nullptr) {
        return nullptr;
    }
    const FARPROC pfn = GetProcAddress(static_cast<HMODULE>(m_pHandle), pszName);
    return reinterpret_cast<void*>(pfn);
}

void CLibrary::Unload()
{
    if (m_pHandle != nullptr) {
        FreeLibrary(static_cast<HMODULE>(m_pHandle));
        m_pHandle = nullptr;
    }
}

}  // namespace plat
