// The parts of the TCP socket that rest on its own calls alone.
#include <chrono>

#include "platform/Event.h"
#include "platform/Socket.h"

namespace plat {

size_t CTcpSocket::RecvAll(void* pBuffer, size_t nSize, uint32_t ulTimeoutMs)
{
    using Clock = std::chrono::steady_clock;
    auto* pBytes = static_cast<uint8_t*>(pBuffer);
    size_t nDone = 0;
    // One deadline covers the whole read, so a peer that sends in small pieces cannot stretch the
    // wait.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ulTimeoutMs);
    while (nDone < nSize) {
        uint32_t ulLeft = kInfinite;
        if (ulTimeoutMs != kInfinite) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // A passed deadline becomes 0, because a negative count cast to unsigned would be a
            // very long wait.
            ulLeft = left > 0 ? static_cast<uint32_t>(left) : 0;
        }
        const int iRead = Recv(pBytes + nDone, nSize - nDone, ulLeft);
        // Close, error and time-out all end the loop, and the caller sees only a short count.
        if (iRead <= 0) {
            break;
        }
        nDone += static_cast<size_t>(iRead);
    }
    return nDone;
}

}  // namespace plat
