// The handle of a system object that a platform class owns: a descriptor on
// POSIX systems, a HANDLE or SOCKET on Windows. A pointer-sized integer holds
// each of them; -1 is "none" on both (INVALID_HANDLE_VALUE, INVALID_SOCKET).
#pragma once

#include <cstdint>

namespace plat {

using SysHandle = intptr_t;
constexpr SysHandle kNoSysHandle = -1;

}  // namespace plat
