// 64-bit file positions through the C runtime's 64-bit calls (Win32).
#include <stdio.h>

#include "platform/FileOffset.h"

namespace plat {

int64_t TellFile(std::FILE* pFile)
{
    if (pFile == nullptr) {
        return -1;
    }
    return static_cast<int64_t>(_ftelli64(pFile));
}

bool SeekFile(std::FILE* pFile, int64_t llOffset, int iOrigin)
{
    if (pFile == nullptr) {
        return false;
    }
    return _fseeki64(pFile, llOffset, iOrigin) == 0;
}

}  // namespace plat
