#include "platform/win32/SocketWait.h"

#include <chrono>

namespace plat {
namespace win32 {

int WaitSocket(SOCKET sSocket, ESocketWait eWait, uint32_t ulTimeoutMs)
{
    // select takes one socket of any number here; a failed connect shows in
    // the exception set, which a poll of the system does not report reliably.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ulTimeoutMs);
    for (;;) {
        fd_set setMain;
        fd_set setExcept;
        FD_ZERO(&setMain);
        FD_ZERO(&setExcept);
        FD_SET(sSocket, &setMain);
        FD_SET(sSocket, &setExcept);
        timeval tvWait{};
        // Waits without limit are cut into slices, so that a socket closed
        // under the wait is seen.
        long long llLeftMs = 1000;
        if (ulTimeoutMs != 0xFFFFFFFFu) {
            llLeftMs =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            if (llLeftMs < 0) {
                llLeftMs = 0;
            }
        }
        tvWait.tv_sec = static_cast<long>(llLeftMs / 1000);
        tvWait.tv_usec = static_cast<long>((llLeftMs % 1000) * 1000);
        const int iReady = eWait == ESocketWait::Read ? select(0, &setMain, nullptr, &setExcept, &tvWait)
                                                      : select(0, nullptr, &setMain, &setExcept, &tvWait);
        if (iReady == SOCKET_ERROR) {
            return -1;
        }
        if (iReady > 0) {
            return 1;
        }
        if (ulTimeoutMs != 0xFFFFFFFFu && llLeftMs == 0) {
            return 0;
        }
    }
}

}  // namespace win32
}  // namespace plat
