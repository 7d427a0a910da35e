// The process itself and module paths (POSIX).
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/Process.h"

namespace plat {

std::string GetProcessCommandLine()
{
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::string strRaw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    while (!strRaw.empty() && strRaw.back() == '\0') {
        strRaw.pop_back();
    }
    for (char& c : strRaw) {
        if (c == '\0') {
            c = ' ';
        }
    }
    return strRaw;
}

bool SetSetting(const char* pszName, const std::string& strValue)
{
    // Only tests and start-up code change settings, before threads read them.
    return pszName != nullptr && ::setenv(pszName, strValue.c_str(), 1) == 0;  // NOLINT(concurrency-mt-unsafe)
}

uint32_t GetProcessId()
{
    return static_cast<uint32_t>(::getpid());
}

std::string GetModulePath(const void* pAddress)
{
    Dl_info info{};
    if (pAddress == nullptr || dladdr(pAddress, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0') {
        return std::string();
    }
    // The path the module was loaded by, made absolute (links are kept, as
    // the loader saw them).
    const std::string strName = info.dli_fname;
    if (strName.find('/') != std::string::npos) {
        std::error_code ec;
        const std::filesystem::path absolute = std::filesystem::absolute(strName, ec);
        return ec ? strName : absolute.lexically_normal().string();
    }
    // The main program may be named without a folder: ask the system.
    char szExe[PATH_MAX];
    const ssize_t nLen = readlink("/proc/self/exe", szExe, sizeof(szExe) - 1);
    if (nLen > 0) {
        szExe[nLen] = '\0';
        return szExe;
    }
    return strName;
}

}  // namespace plat
