// Vehicle-Ethernet sockets on Winsock (Win32). Error numbers are Winsock's.
#include "platform/win32/Win32Handle.h"

#include <ws2tcpip.h>

// After the socket headers, which its interface records need.
#include <iphlpapi.h>

#include <cstring>

#include "platform/NetSocket.h"
#include "platform/SocketAddress.h"
#include "platform/win32/SocketWait.h"

namespace plat {

// Connect stores the same number in m_iLastError when its wait runs out.
const int CNetSocket::kErrorTimedOut = WSAETIMEDOUT;

namespace {

// The interface index of a link-local IPv6 address's scope name (0: none).
uint32_t ScopeId(const std::string& strScope)
{
    // if_nametoindex also returns 0 for a name it does not know, so an unknown scope acts like no
    // scope.
    return strScope.empty() ? 0 : static_cast<uint32_t>(if_nametoindex(strScope.c_str()));
}

bool SetBlocking(SOCKET sSocket, bool bBlocking)
{
    // FIONBIO switches non-blocking mode on with a non-zero value, hence the reversed flag.
    u_long ulNonBlocking = bBlocking ? 0 : 1;
    return ioctlsocket(sSocket, static_cast<long>(FIONBIO), &ulNonBlocking) == 0;
}

// Winsock takes lengths as int, and a larger size could turn negative. 3000000000 becomes
// 2147483647, so one call handles only part of such a buffer.
int ClampToInt(size_t nSize)
{
    return nSize > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(nSize);
}

}  // namespace

CNetSocket::~CNetSocket()
{
    Close();
}

// Can be called again on the same object: the old socket is closed first, and after a failure the
// object holds none. The family is remembered because Bind, Connect, SendTo and SetHopLimit depend
// on it.
bool CNetSocket::Open(bool bIpv6, bool bDatagram)
{
    Close();
    m_bIpv6 = bIpv6;
    if (!win32::StartWinsock()) {
        m_iLastError = WSANOTINITIALISED;
        return false;
    }
    // The handle is not inheritable, since a started program that held a copy would keep the port
    // or connection alive after Close.
    const SOCKET sSocket = WSASocketW(bIpv6 ? AF_INET6 : AF_INET, bDatagram ? SOCK_DGRAM : SOCK_STREAM,
                                      bDatagram ? IPPROTO_UDP : IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (sSocket == INVALID_SOCKET) {
        m_iLastError = WSAGetLastError();
        return false;
    }
    m_iLastError = 0;
    m_hFd = win32::SysHandleOf(sSocket);
    return true;
}

// Has to come before Bind, as the option affects the binding itself.
bool CNetSocket::SetReuseAddress()
{
    const BOOL bOn = TRUE;
    if (setsockopt(win32::SocketOf(m_hFd), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&bOn),
                   sizeof(bOn)) != 0) {
        m_iLastError = WSAGetLastError();
        return false;
    }
    return true;
}

bool CNetSocket::Bind(const std::string& strAddress, uint16_t usPort, const std::string& strScope)
{
    SSOCKET_ADDRESS address;
    // A text that yields no address is reported as WSAEINVAL without touching the socket.
    if (!MakeSocketAddress(m_bIpv6, strAddress, usPort, ScopeId(strScope), address)) {
        m_iLastError = WSAEINVAL;
        return false;
    }
    if (bind(win32::SocketOf(m_hFd), reinterpret_cast<const sockaddr*>(&address.stStorage), address.nLength) != 0) {
        m_iLastError = WSAGetLastError();
        return false;
    }
    return true;
}

bool CNetSocket::SetHopLimit(uint32_t ulHops)
{
    // The hop count is one byte in the packet header, so 300 is sent as 255.
    const int iHops = ulHops > 255 ? 255 : static_cast<int>(ulHops);
    const char* pValue = reinterpret_cast<const char*>(&iHops);
    const int iRc = m_bIpv6 ? setsockopt(win32::SocketOf(m_hFd), IPPROTO_IPV6, IPV6_UNICAST_HOPS, pValue, sizeof(iHops))
                            : setsockopt(win32::SocketOf(m_hFd), IPPROTO_IP, IP_TTL, pValue, sizeof(iHops));
    if (iRc != 0) {
        m_iLastError = WSAGetLastError();
        return false;
    }
    return true;
}

// Gets its time limit by making the socket non-blocking, starting the connection, waiting until
// the socket is writable and then asking how the attempt ended. The socket is put back to blocking
// mode on each path after the switch.
ENetConnect CNetSocket::Connect(const std::string& strAddress, uint16_t usPort, uint32_t ulTimeoutMs,
                                const std::string& strScope)
{
    SSOCKET_ADDRESS address;
    if (m_hFd == kNoSysHandle || !MakeSocketAddress(m_bIpv6, strAddress, usPort, ScopeId(strScope), address) ||
        strAddress.empty()) {
        m_iLastError = m_hFd == kNoSysHandle ? WSAENOTSOCK : WSAEINVAL;
        return ENetConnect::Failed;
    }
    const SOCKET sSocket = win32::SocketOf(m_hFd);
    if (!SetBlocking(sSocket, false)) {
        m_iLastError = WSAGetLastError();
        return ENetConnect::Failed;
    }
    ENetConnect eResult = ENetConnect::Ok;
    if (connect(sSocket, reinterpret_cast<const sockaddr*>(&address.stStorage), address.nLength) != 0) {
        // Saved at once, before another Winsock call can replace it. WSAEWOULDBLOCK means here
        // that the attempt is under way.
        const int iError = WSAGetLastError();
        if (iError != WSAEWOULDBLOCK) {
            m_iLastError = iError;
            eResult = ENetConnect::Failed;
        } else {
            const int iReady = win32::WaitSocket(sSocket, win32::ESocketWait::Write, ulTimeoutMs);
            // The socket stays open after a time-out and the attempt is not cancelled; Close or a
            // new Open ends it.
            if (iReady == 0) {
                m_iLastError = WSAETIMEDOUT;
                eResult = ENetConnect::TimedOut;
            } else if (iReady < 0) {
                m_iLastError = WSAGetLastError();
                eResult = ENetConnect::Failed;
            } else {
                // Writable tells only that the attempt is over; the socket's pending error tells
                // whether it succeeded.
                const int iPending = PendingError();
                if (iPending != 0) {
                    m_iLastError = iPending;
                    // Any pending error gives Refused, an unreachable host too; m_iLastError holds
                    // the exact number.
                    eResult = ENetConnect::Refused;
                }
            }
        }
    }
    // A failure to restore the mode counts only after a successful connection, so that an earlier
    // error keeps its number.
    if (!SetBlocking(sSocket, true) && eResult == ENetConnect::Ok) {
        m_iLastError = WSAGetLastError();
        eResult = ENetConnect::Failed;
    }
    return eResult;
}

bool CNetSocket::Listen()
{
    if (listen(win32::SocketOf(m_hFd), SOMAXCONN) != 0) {
        m_iLastError = WSAGetLastError();
        return false;
    }
    return true;
}

// Returns 1 with a connection in peer, 0 when none came in time, and a negative value on an error.
int CNetSocket::Accept(CNetSocket& peer, uint32_t ulTimeoutMs)
{
    const int iReady = win32::WaitSocket(win32::SocketOf(m_hFd), win32::ESocketWait::Read, ulTimeoutMs);
    if (iReady <= 0) {
        m_iLastError = iReady < 0 ? WSAGetLastError() : 0;
        return iReady;
    }
    const SOCKET sPeer = accept(win32::SocketOf(m_hFd), nullptr, nullptr);
    if (sPeer == INVALID_SOCKET) {
        const int iError = WSAGetLastError();
        m_iLastError = iError;
        // The client can give up between the wait and the accept. That is no fault of the
        // listening socket, so it counts as no connection and the caller can go on accepting.
        return iError == WSAEWOULDBLOCK || iError == WSAEINTR || iError == WSAECONNRESET ? 0 : -1;
    }
    // accept has no flag against inheritance, so it is removed afterwards.
    SetHandleInformation(reinterpret_cast<HANDLE>(sPeer), HANDLE_FLAG_INHERIT, 0);
    // Closed only now, so a failed Accept leaves the peer's earlier socket untouched. The new one
    // takes over the listener's family.
    peer.Close();
    peer.m_hFd = win32::SysHandleOf(sPeer);
    peer.m_bIpv6 = m_bIpv6;
    peer.m_iLastError = 0;
    return 1;
}

int CNetSocket::Receive(void* pBuffer, size_t nSize, uint32_t ulTimeoutMs)
{
    return ReceiveFrom(pBuffer, nSize, ulTimeoutMs, nullptr, nullptr);
}

// The result may be smaller than nSize on a stream; the caller must send the rest. -1 means an
// error.
long CNetSocket::Send(const void* pData, size_t nSize)
{
    const int iSent = send(win32::SocketOf(m_hFd), static_cast<const char*>(pData), ClampToInt(nSize), 0);
    m_iLastError = iSent == SOCKET_ERROR ? WSAGetLastError() : 0;
    return iSent == SOCKET_ERROR ? -1L : static_cast<long>(iSent);
}

long CNetSocket::SendTo(const void* pData, size_t nSize, const std::string& strAddress, uint16_t usPort,
                        const std::string& strScope)
{
    SSOCKET_ADDRESS address;
    if (!MakeSocketAddress(m_bIpv6, strAddress, usPort, ScopeId(strScope), address)) {
        m_iLastError = WSAEINVAL;
        return -1;
    }
    const int iSent = sendto(win32::SocketOf(m_hFd), static_cast<const char*>(pData), ClampToInt(nSize), 0,
                             reinterpret_cast<const sockaddr*>(&address.stStorage), address.nLength);
    m_iLastError = iSent == SOCKET_ERROR ? WSAGetLastError() : 0;
    return iSent == SOCKET_ERROR ? -1L : static_cast<long>(iSent);
}

// Waits first, then reads once. Both address outputs may be null, as Receive passes them. A plain
// time-out leaves m_iLastError as it was.
int CNetSocket::ReceiveFrom(void* pBuffer, size_t nSize, uint32_t ulTimeoutMs, std::string* pstrAddress,
                            uint16_t* pusPort)
{
    const int iReady = win32::WaitSocket(win32::SocketOf(m_hFd), win32::ESocketWait::Read, ulTimeoutMs);
    if (iReady == 0) {
        return kReceiveTimeout;
    }
    if (iReady < 0) {
        m_iLastError = WSAGetLastError();
        return kReceiveError;
    }
    sockaddr_storage stFrom{};
    int nFrom = sizeof(stFrom);
    const int iRead = recvfrom(win32::SocketOf(m_hFd), static_cast<char*>(pBuffer), ClampToInt(nSize), 0,
                               reinterpret_cast<sockaddr*>(&stFrom), &nFrom);
    if (iRead == SOCKET_ERROR) {
        const int iError = WSAGetLastError();
        m_iLastError = iError;
        // A datagram longer than the buffer arrives cut, as elsewhere.
        if (iError == WSAEMSGSIZE) {
            // The buffer is full in this case, so its size is the number of bytes received.
            return ClampToInt(nSize);
        }
        // Data announced by the wait can be gone by the time of the read, for example a discarded
        // datagram; this is treated as if nothing had come.
        return iError == WSAEWOULDBLOCK ? kReceiveTimeout : kReceiveError;
    }
    if (pstrAddress != nullptr) {
        *pstrAddress = SocketAddressText(stFrom);
    }
    if (pusPort != nullptr) {
        *pusPort = SocketAddressPort(stFrom);
    }
    // 0 means that a stream's peer has finished sending, or that an empty datagram arrived.
    return iRead;
}

// Ends only the sending direction: the peer sees the end of the stream, while Receive still works.
bool CNetSocket::ShutdownSend()
{
    if (m_hFd == kNoSysHandle || shutdown(win32::SocketOf(m_hFd), SD_SEND) != 0) {
        m_iLastError = m_hFd == kNoSysHandle ? WSAENOTSOCK : WSAGetLastError();
        return false;
    }
    return true;
}

// Harmless when repeated, because the handle is reset. m_iLastError is kept, so the cause of a
// failure can still be read afterwards.
void CNetSocket::Close()
{
    if (m_hFd != kNoSysHandle) {
        closesocket(win32::SocketOf(m_hFd));
        m_hFd = kNoSysHandle;
    }
}

// Tells which port the system chose after a Bind to port 0. Without a socket or a local address
// the result is 0.
uint16_t CNetSocket::LocalPort() const
{
    sockaddr_storage stAddress{};
    int nLength = sizeof(stAddress);
    if (m_hFd == kNoSysHandle ||
        getsockname(win32::SocketOf(m_hFd), reinterpret_cast<sockaddr*>(&stAddress), &nLength) != 0) {
        return 0;
    }
    return SocketAddressPort(stAddress);
}

// Reading SO_ERROR also clears it, so a second call would no longer see the same error. The number
// is returned, not stored.
int CNetSocket::PendingError()
{
    int iError = 0;
    int nLength = sizeof(iError);
    if (m_hFd == kNoSysHandle ||
        getsockopt(win32::SocketOf(m_hFd), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&iError), &nLength) != 0) {
        return m_hFd == kNoSysHandle ? WSAENOTSOCK : WSAGetLastError();
    }
    return iError;
}

}  // namespace plat
