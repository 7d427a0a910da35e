// TCP sockets (IPv4 and IPv6). Sends never raise SIGPIPE, calls are retried
// on interruption.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/SysHandle.h"

namespace plat {

class CTcpSocket {
public:
    static constexpr int kRecvClosed = 0;
    static constexpr int kRecvError = -1;
    static constexpr int kRecvTimeout = -2;

    CTcpSocket() = default;
    ~CTcpSocket();
    CTcpSocket(const CTcpSocket&) = delete;
    CTcpSocket& operator=(const CTcpSocket&) = delete;

    // Connects with a bounded wait; false on failure or time-out.
    bool Connect(const std::string& strHost, uint16_t usPort, uint32_t ulTimeoutMs);
    // Binds and listens; port 0 takes an ephemeral port (see LocalPort).
    bool Listen(const std::string& strHost, uint16_t usPort);
    uint16_t LocalPort() const;
    // Waits at most ulTimeoutMs (kInfinite from Event.h: no limit) for a peer.
    std::unique_ptr<CTcpSocket> Accept(uint32_t ulTimeoutMs);

    // Sends every byte; false on error. *pnSent (when given) gets the bytes
    // that went out, also on error.
    bool SendAll(const void* pData, size_t nSize, size_t* pnSent = nullptr);
    // Reads what is there, at most nSize bytes, waiting at most ulTimeoutMs:
    // the count (>0), kRecvClosed, kRecvError or kRecvTimeout.
    int Recv(void* pBuffer, size_t nSize, uint32_t ulTimeoutMs);
    // Reads exactly nSize bytes unless the peer closes, an error occurs or
    // the time passes; answers the count read.
    size_t RecvAll(void* pBuffer, size_t nSize, uint32_t ulTimeoutMs);
    bool WaitReadable(uint32_t ulTimeoutMs);

    // Ends both directions; a thread blocked in Recv on this socket returns.
    void Shutdown();
    void Close();
    bool IsOpen() const;
    // The system's number of the socket (its descriptor), for log lines;
    // all bits set when closed.
    uintptr_t Handle() const;
    bool SetTtl(int iTtl);

private:
    SysHandle m_hFd = kNoSysHandle;
};

}  // namespace plat
