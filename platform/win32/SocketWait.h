// Waiting on one socket (internal to the Win32 backend).
#pragma once

#include <cstdint>

#include "platform/win32/Win32Handle.h"

namespace plat {
namespace win32 {

enum class ESocketWait { Read, Write };

// Waits at most ulTimeoutMs (0xFFFFFFFF: no limit) until the socket is
// readable (data, a peer to accept, or the peer's close) or writable (a
// connect finished; a failed connect counts as ready, its error is pending):
// 1 ready, 0 time-out, -1 failure.
int WaitSocket(SOCKET sSocket, ESocketWait eWait, uint32_t ulTimeoutMs);

}  // namespace win32
}  // namespace plat
