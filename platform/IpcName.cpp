// Names of the objects that processes share (internal to the platform layer).
#include "platform/IpcName.h"

#include <cstdio>
#include <filesystem>

#include "platform/Process.h"

namespace plat {
namespace ipc {

std::string SafeComponent(const std::string& strName)
{
    std::string strSafe;
    for (const char chName : strName) {
        const unsigned char c = static_cast<unsigned char>(chName);
        const bool bPlain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                            c == '-' || c == '_';
        if (bPlain) {
            strSafe += static_cast<char>(c);
        } else {
            char szHex[4];
            std::snprintf(szHex, sizeof(szHex), "%%%02X", c);
            strSafe += szHex;
        }
    }
    if (strSafe == "." || strSafe == "..") {
        strSafe = "%2E" + strSafe.substr(1);
    }
    const size_t kMax = 120;
    if (strSafe.size() > kMax) {
        // FNV-1a of the whole name keeps long names apart.
        uint64_t ullHash = 1469598103934665603ull;
        for (const char chName : strName) {
            ullHash = (ullHash ^ static_cast<unsigned char>(chName)) * 1099511628211ull;
        }
        char szHash[24];
        std::snprintf(szHash, sizeof(szHash), "~%016llx", static_cast<unsigned long long>(ullHash));
        strSafe = strSafe.substr(0, kMax - 17) + szHash;
    }
    return strSafe;
}

std::string Namespace()
{
    return SafeComponent(GetSetting("KVX_IPC_NAMESPACE", "kvx"));
}

std::string SharedFolder()
{
    std::error_code ec;
#if !defined(_WIN32)
    if (std::filesystem::is_directory("/dev/shm", ec)) {
        return "/dev/shm";
    }
#endif
    // The temporary folder, without the separator that Windows ends it with.
    std::string strFolder = std::filesystem::temp_directory_path(ec).string();
    while (strFolder.size() > 1 && (strFolder.back() == '\\' || strFolder.back() == '/')) {
        strFolder.pop_back();
    }
    return strFolder;
}

}  // namespace ipc
}  // namespace plat
