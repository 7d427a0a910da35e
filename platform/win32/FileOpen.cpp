// Exclusive creation of new files (Win32): the C runtime's fopen knows no
// exclusive mode, its low-level open does.
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <sys/stat.h>

#include "platform/FileOpen.h"

namespace plat {

std::FILE* CreateNewFile(const std::string& strPath)
{
    const int iFd =
        _open(strPath.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (iFd < 0) {
        return nullptr;
    }
    std::FILE* pFile = _fdopen(iFd, "wb");
    if (pFile == nullptr) {
        _close(iFd);
    }
    return pFile;
}

}  // namespace plat
