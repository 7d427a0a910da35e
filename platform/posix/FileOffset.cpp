/*
 * Wraps ftello and fseeko with int64_t positions, so that files beyond 2 GiB work even where long
 * has 32 bits; a null file fails.
 */
#include "platform/FileOffset.h"

#include <sys/types.h>

namespace plat {

static_assert(sizeof(off_t) >= sizeof(int64_t), "file offsets must be 64-bit (_FILE_OFFSET_BITS=64)");

int64_t TellFile(std::FILE* pFile)
{
    if (pFile == nullptr) {
        return -1;
    }
    return static_cast<int64_t>(ftello(pFile));
}

bool SeekFile(std::FILE* pFile, int64_t llOffset, int iOrigin)
{
    if (pFile == nullptr) {
        return false;
    }
    return fseeko(pFile, static_cast<off_t>(llOffset), iOrigin) == 0;
}

}  // namespace plat
