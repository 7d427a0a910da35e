// Settings, path forms and file versions: the parts of Process.h that need no
// operating-system call.
#include "platform/Process.h"

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace plat {

std::string GetSetting(const char* pszName, const std::string& strDefault)
{
    // Settings are set before the libraries start their threads.
    const char* pszValue = pszName ? std::getenv(pszName) : nullptr;  // NOLINT(concurrency-mt-unsafe)
    if (pszValue == nullptr || *pszValue == '\0') {
        return strDefault;
    }
    return pszValue;
}

std::string NativePath(const std::string& strPath)
{
#if defined(_WIN32)
    return strPath;  // the Windows form is the native one
#else
    std::string strNative = strPath;
    for (char& c : strNative) {
        if (c == '\\') {
            c = '/';
        }
    }
    return strNative;
#endif
}

std::string LibraryFileName(const std::string& strBase)
{
#if defined(_WIN32)
    return strBase + ".dll";
#else
    return "lib" + strBase + ".so";
#endif
}

// The library's lifetime and state; each backend loads and unloads.
CLibrary::~CLibrary()
{
    Unload();
}

bool CLibrary::IsLoaded() const
{
    return m_pHandle != nullptr;
}

const std::string& CLibrary::Error() const
{
    return m_strError;
}

std::string GetFileProductVersion(const std::string& strPath)
{
    static const char kMarker[] = "KVX-PRODUCT-VERSION:";
    static const size_t kMarkerLen = sizeof(kMarker) - 1;
    static const size_t kMaxVersion = 98;

    std::ifstream file(NativePath(strPath), std::ios::binary);
    if (!file) {
        return std::string();
    }
    // Read in blocks that overlap by the marker's length plus the longest
    // version, so that a marker across a block border is still found whole.
    const size_t kBlock = 64 * 1024;
    const size_t kKeep = kMarkerLen + kMaxVersion + 1;
    std::string strWindow;
    std::string strBlock(kBlock, '\0');
    bool bEof = false;
    while (!bEof) {
        file.read(&strBlock[0], static_cast<std::streamsize>(kBlock));
        const size_t nRead = static_cast<size_t>(file.gcount());
        bEof = nRead < kBlock;
        strWindow.append(strBlock, 0, nRead);
        size_t nPos = 0;
        while ((nPos = strWindow.find(kMarker, nPos, kMarkerLen)) != std::string::npos) {
            const size_t nStart = nPos + kMarkerLen;
            const size_t nEnd = strWindow.find('\0', nStart);
            if (nEnd == std::string::npos && !bEof && strWindow.size() - nStart <= kMaxVersion) {
                break;  // may end in the next block
            }
            const size_t nStop = nEnd == std::string::npos ? strWindow.size() : nEnd;
            if (nStop - nStart <= kMaxVersion && nStop > nStart) {
                return strWindow.substr(nStart, nStop - nStart);
            }
            nPos = nStart;
        }
        if (strWindow.size() > kKeep) {
            strWindow.erase(0, strWindow.size() - kKeep);
        }
    }
    return std::string();
}

}  // namespace plat
