// The Windows thread behind a CThread (internal to the Win32 backend).
#pragma once

#include "platform/win32/Win32Handle.h"

namespace plat {

struct SThreadNative {
    HANDLE hThread = nullptr;
    DWORD dwThreadId = 0;
};

}  // namespace plat
