// Positions in open files as 64-bit numbers, so that logs past 2 GiB are read
// and trimmed alike on every system (the C library's long is 32-bit on some).
#pragma once

#include <cstdint>
#include <cstdio>

namespace plat {

// The read/write position of the file; -1 when it cannot be told.
int64_t TellFile(std::FILE* pFile);
// Moves the position; iOrigin is SEEK_SET, SEEK_CUR or SEEK_END. False on
// failure (the position then is unchanged).
bool SeekFile(std::FILE* pFile, int64_t llOffset, int iOrigin);

}  // namespace plat
