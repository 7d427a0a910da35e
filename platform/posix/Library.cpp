// Libraries loaded by path (POSIX dlopen).
#include <dlfcn.h>

#include "platform/Process.h"

namespace plat {

bool CLibrary::Load(const std::string& strPath)
{
    Unload();
    // dlerror's text is kept per thread by glibc; the check knows only the POSIX wording.
    dlerror();  // NOLINT(concurrency-mt-unsafe)
    m_pHandle = dlopen(NativePath(strPath).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_pHandle == nullptr) {
        const char* pszError = dlerror();  // NOLINT(concurrency-mt-unsafe)
        m_strError = pszError ? pszError : "dlopen failed";
        return false;
    }
    m_strError.clear();
    return true;
}

void* CLibrary::Symbol(const char* pszName) const
{
    if (m_pHandle == nullptr || pszName == nullptr) {
        return nullptr;
    }
    return dlsym(m_pHandle, pszName);
}

void CLibrary::Unload()
{
    if (m_pHandle != nullptr) {
        dlclose(m_pHandle);
        m_pHandle = nullptr;
    }
}

}  // namespace plat
