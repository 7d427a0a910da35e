// Sockets on the adapter's network interface (vehicle Ethernet): TCP and UDP,
// IPv4 and IPv6, bound to an address of the interface. Link-local IPv6
// addresses take the interface's name as their scope. Sends never raise
// SIGPIPE; waits are bounded. One thread may wait in Accept or Receive while
// another calls Send or ShutdownSend; Close belongs to the owner alone.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/SysHandle.h"

namespace plat {

enum class ENetConnect : uint8_t {
    Ok,
    Failed,    // the connect could not be started or the wait failed
    TimedOut,  // no answer within the wait
    Refused,   // the peer or the network refused it (LastError says why)
};

class CNetSocket {
public:
    static constexpr int kReceiveClosed = 0;
    static constexpr int kReceiveError = -1;
    static constexpr int kReceiveTimeout = -2;
    // The system's error number meaning "timed out" (LastError after a connect time-out).
    static const int kErrorTimedOut;

    CNetSocket() = default;
    ~CNetSocket();
    CNetSocket(const CNetSocket&) = delete;
    CNetSocket& operator=(const CNetSocket&) = delete;

    // Creates a TCP (bDatagram false) or UDP socket of the family.
    bool Open(bool bIpv6, bool bDatagram);
    bool SetReuseAddress();
    // Binds to the address text (empty: any address) and port; strScope names
    // the interface of a link-local IPv6 address.
    bool Bind(const std::string& strAddress, uint16_t usPort, const std::string& strScope = std::string());
    // IP_TTL for IPv4, the unicast hop limit for IPv6.
    bool SetHopLimit(uint32_t ulHops);
    // Connects, waiting at most ulTimeoutMs; the socket stays blocking.
    ENetConnect Connect(const std::string& strAddress, uint16_t usPort, uint32_t ulTimeoutMs,
                        const std::string& strScope = std::string());
    bool Listen();
    // Waits at most ulTimeoutMs for a peer: 1 with the peer's socket in
    // peer, 0 on time-out, -1 on failure.
    int Accept(CNetSocket& peer, uint32_t ulTimeoutMs);
    // What is there, at most nSize bytes, within ulTimeoutMs: the count,
    // kReceiveClosed, kReceiveError or kReceiveTimeout.
    int Receive(void* pBuffer, size_t nSize, uint32_t ulTimeoutMs);
    // One send; the bytes sent or -1.
    long Send(const void* pData, size_t nSize);
    // UDP: one datagram to, or from, an address and port.
    long SendTo(const void* pData, size_t nSize, const std::string& strAddress, uint16_t usPort,
                const std::string& strScope = std::string());
    int ReceiveFrom(void* pBuffer, size_t nSize, uint32_t ulTimeoutMs, std::string* pstrAddress, uint16_t* pusPort);
    bool ShutdownSend();
    void Close();
    bool IsOpen() const { return m_hFd != kNoSysHandle; }
    bool IsIpv6() const { return m_bIpv6; }
    uint16_t LocalPort() const;
    // The error number of the last failed call (0 when none).
    int LastError() const { return m_iLastError; }
    // The socket's own pending error (SO_ERROR), read and cleared.
    int PendingError();

private:
    SysHandle m_hFd = kNoSysHandle;
    // Written by whichever thread's call failed last.
    std::atomic<int> m_iLastError{0};
    bool m_bIpv6 = false;
};

}  // namespace plat
