// Exclusive creation of new files (POSIX).
#include <fcntl.h>
#include <unistd.h>

#include "platform/FileOpen.h"

namespace plat {

std::FILE* CreateNewFile(const std::string& strPath)
{
    // O_EXCL makes the check and the creation one atomic step, so an existing path gives nullptr.
    const int iFd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (iFd < 0) {
        return nullptr;
    }
    std::FILE* pFile = fdopen(iFd, "wb");
    if (pFile == nullptr) {
        // fdopen takes over the descriptor only on success.
        close(iFd);
    }
    return pFile;
}

}  // namespace plat
