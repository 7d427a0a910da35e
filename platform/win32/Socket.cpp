// TCP sockets on Winsock (Win32). Winsock raises no signal on a send to a
// closed peer, and its calls are not interrupted.
#include "platform/win32/Win32Handle.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>

#include "platform/Event.h"
#include "platform/Socket.h"
#include "platform/SocketAddress.h"
#include "platform/SpinLock.h"
#include "platform/win32/SocketWait.h"

namespace plat {

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point Deadline(uint32_t ulTimeoutMs)
{
    // For kInfinite this is just the present moment, which is never used: Left and the loops test
    // for kInfinite before they look at the deadline.
    return Clock::now() + std::chrono::milliseconds(ulTimeoutMs == kInfinite ? 0 : ulTimeoutMs);
}

// Milliseconds left until the deadline (kInfinite stays).
uint32_t Left(uint32_t ulTimeoutMs, Clock::time_point deadline)
{
    if (ulTimeoutMs == kInfinite) {
        return kInfinite;
    }
    // The cast drops fractions, so 0.9 ms left counts as 0. A deadline already past gives a
    // negative count, which must become 0 and not wrap to a huge unsigned wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<uint32_t>(left) : 0;
}

// Owns the result of getaddrinfo, so that each early return in Connect and Listen frees it.
struct SAddrList {
    addrinfo* pList = nullptr;
    ~SAddrList()
    {
        if (pList) {
            freeaddrinfo(pList);
        }
    }
};

bool Resolve(const std::string& strHost, uint16_t usPort, bool bPassive, SAddrList& list)
{
    if (!win32::StartWinsock()) {
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = bPassive ? AI_PASSIVE : 0;
    const std::string strPort = std::to_string(usPort);
    // Without a host, getaffrinfo picks the address by the flag: the wildcard address when
    // bPassive is set, the loopback address otherwise.
    const char* pszHost = strHost.empty() ? nullptr : strHost.c_str();
    return getaddrinfo(pszHost, strPort.c_str(), &hints, &list.pList) == 0 && list.pList != nullptr;
}

bool SetBlocking(SOCKET sSocket, bool bBlocking)
{
    u_long ulNonBlocking = bBlocking ? 0 : 1;
    return ioctlsocket(sSocket, static_cast<long>(FIONBIO), &ulNonBlocking) == 0;
}

void SetNoDelay(SOCKET sSocket)
{
    const BOOL bOne = TRUE;
    // Small writes go out at once instead of waiting to be merged. The result is ignored because a
    // failure costs only delay.
    setsockopt(sSocket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&bOne), sizeof(bOne));
}

// The sockets of this process that were shut down and are still open. The
// system does not end a wait on a socket when this process shuts it down, so
// a receive waits in slices and looks here between them. Threads may reach
// it while the library is unloaded: the lock needs no destruction and the
// set is never destroyed.
class CShutDownSockets {
public:
    void Add(SOCKET sSocket)
    {
        std::lock_guard<CSpinLock> lock(m_lock);
        Sockets().insert(sSocket);
    }
    void Remove(SOCKET sSocket)
    {
        std::lock_guard<CSpinLock> lock(m_lock);
        Sockets().erase(sSocket);
    }
    bool Contains(SOCKET sSocket)
    {
        std::lock_guard<CSpinLock> lock(m_lock);
        return Sockets().count(sSocket) != 0;
    }

private:
    // Call with m_lock held: the set is created here on first use, and two threads could otherwise
    // each create one.
    std::set<SOCKET>& Sockets()
    {
        if (m_pSockets == nullptr) {
            m_pSockets = new std::set<SOCKET>();
        }
        return *m_pSockets;
    }

    CSpinLock m_lock;
    std::set<SOCKET>* m_pSockets = nullptr;
};

CShutDownSockets g_shutDownSockets;

// How often a waiting receive looks whether its socket was shut down.
const uint32_t kShutdownCheckMs = 20;

// A socket that no started program inherits.
SOCKET NewSocket(const addrinfo& ai)
{
    const SOCKET sSocket =
        WSASocketW(ai.ai_family, ai.ai_socktype, ai.ai_protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    return sSocket;
}

}  // namespace

CTcpSocket::~CTcpSocket()
{
    Close();
}

// Tries the resolved addresses in turn and keeps the first that connects. The object holds no
// socket after a failure, since the old one is closed first.
bool CTcpSocket::Connect(const std::string& strHost, uint16_t usPort, uint32_t ulTimeoutMs)
{
    Close();
    SAddrList list;
    if (!Resolve(strHost, usPort, false, list)) {
        return false;
    }
    // All addresses share this one deadline, and the name lookup before it is not counted.
    const Clock::time_point deadline = Deadline(ulTimeoutMs);
    for (addrinfo* pAi = list.pList; pAi != nullptr; pAi = pAi->ai_next) {
        const SOCKET sSocket = NewSocket(*pAi);
        if (sSocket == INVALID_SOCKET) {
            continue;
        }
        bool bConnected = false;
        // In non-blocking mode connect returns at once, so that the wait below can bound it by the
        // time left.
        if (SetBlocking(sSocket, false)) {
            if (connect(sSocket, pAi->ai_addr, static_cast<int>(pAi->ai_addrlen)) == 0) {
                bConnected = true;
            } else if (WSAGetLastError() == WSAEWOULDBLOCK &&
                       win32::WaitSocket(sSocket, win32::ESocketWait::Write, Left(ulTimeoutMs, deadline)) == 1) {
                // The wait also ends with 1 when the connect failed, because it watches the
                // exception set. Only SO_ERROR tells the two apart: 0 means connected.
                int iError = 0;
                int iLen = sizeof(iError);
                bConnected = getsockopt(sSocket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&iError), &iLen) == 0 &&
                             iError == 0;
            }
        }
        // Back to blocking mode, because SendAll counts on send to wait for buffer space and takes
        // any error as final.
        if (bConnected && SetBlocking(sSocket, true)) {
            SetNoDelay(sSocket);
            m_hFd = win32::SysHandleOf(sSocket);
            return true;
        }
        closesocket(sSocket);
        if (ulTimeoutMs != kInfinite && Clock::now() >= deadline) {
            break;
        }
    }
    return false;
}

bool CTcpSocket::Listen(const std::string& strHost, uint16_t usPort)
{
    Close();
    SAddrList list;
    if (!Resolve(strHost, usPort, true, list)) {
        return false;
    }
    for (addrinfo* pAi = list.pList; pAi != nullptr; pAi = pAi->ai_next) {
        const SOCKET sSocket = NewSocket(*pAi);
        if (sSocket == INVALID_SOCKET) {
            continue;
        }
        // The port belongs to this socket alone (the Windows meaning of
        // address reuse would let another bind it as well).
        const BOOL bOne = TRUE;
        setsockopt(sSocket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&bOne), sizeof(bOne));
        // Stays non-blocking, as Accept requires. The first address that can be bound wins; the
        // others are not listened on.
        if (SetBlocking(sSocket, false) && bind(sSocket, pAi->ai_addr, static_cast<int>(pAi->ai_addrlen)) == 0 &&
            listen(sSocket, SOMAXCONN) == 0) {
            m_hFd = win32::SysHandleOf(sSocket);
            return true;
        }
        closesocket(sSocket);
    }
    return false;
}

// Asks the system rather than remembering the argument of Listen, so a socket bound to port 0
// reports the port that was chosen for it.
uint16_t CTcpSocket::LocalPort() const
{
    if (m_hFd == kNoSysHandle) {
        return 0;
    }
    sockaddr_storage addr{};
    int iLen = sizeof(addr);
    if (getsockname(win32::SocketOf(m_hFd), reinterpret_cast<sockaddr*>(&addr), &iLen) != 0) {
        return 0;
    }
    return SocketAddressPort(addr);
}

std::unique_ptr<CTcpSocket> CTcpSocket::Accept(uint32_t ulTimeoutMs)
{
    // The listening socket does not block: a peer that gives up between the
    // wait and the accept must not leave this call waiting past its time.
    const Clock::time_point deadline = Deadline(ulTimeoutMs);
    SOCKET sPeer = INVALID_SOCKET;
    while (sPeer == INVALID_SOCKET) {
        if (m_hFd == kNoSysHandle) {
            return nullptr;
        }
        const SOCKET sListen = win32::SocketOf(m_hFd);
        if (win32::WaitSocket(sListen, win32::ESocketWait::Read, Left(ulTimeoutMs, deadline)) != 1) {
            return nullptr;
        }
        sPeer = accept(sListen, nullptr, nullptr);
        if (sPeer == INVALID_SOCKET) {
            const int iError = WSAGetLastError();
            // These errors concern one lost peer or an interrupted call, not the listener, so the
            // loop waits for the next peer within the same deadline.
            if (iError != WSAEWOULDBLOCK && iError != WSAECONNRESET && iError != WSAEINTR) {
                return nullptr;
            }
            if (ulTimeoutMs != kInfinite && Clock::now() >= deadline) {
                return nullptr;
            }
        }
    }
    // An accepted socket takes the listener's non-blocking mode: undo it.
    SetBlocking(sPeer, true);
    // accept has no counterpart to the no-inherit flag of NewSocket, so inheritance is switched
    // off afterwards.
    SetHandleInformation(reinterpret_cast<HANDLE>(sPeer), HANDLE_FLAG_INHERIT, 0);
    SetNoDelay(sPeer);
    auto pSocket = std::make_unique<CTcpSocket>();
    pSocket->m_hFd = win32::SysHandleOf(sPeer);
    return pSocket;
}

bool CTcpSocket::SendAll(const void* pData, size_t nSize, size_t* pnSent)
{
    const auto* pBytes = static_cast<const char*>(pData);
    size_t nDone = 0;
    bool bOk = true;
    while (nDone < nSize) {
        if (m_hFd == kNoSysHandle) {
            bOk = false;
            break;
        }
        // send takes an int length, so large data goes in pieces of at most 1 GiB: 2.5 GiB needs
        // at least three calls. A call may also take less than offered, and nDone advances by what
        // it took.
        const size_t nChunk = nSize - nDone > 0x40000000u ? 0x40000000u : nSize - nDone;
        const int iSent = send(win32::SocketOf(m_hFd), pBytes + nDone, static_cast<int>(nChunk), 0);
        if (iSent == SOCKET_ERROR) {
            bOk = false;
            break;
        }
        nDone += static_cast<size_t>(iSent);
    }
    // Filled in on failure too, so the caller learns how many bytes the system accepted before the
    // error.
    if (pnSent != nullptr) {
        *pnSent = nDone;
    }
    return bOk;
}

int CTcpSocket::Recv(void* pBuffer, size_t nSize, uint32_t ulTimeoutMs)
{
    if (m_hFd == kNoSysHandle) {
        return kRecvError;
    }
    const SOCKET sSocket = win32::SocketOf(m_hFd);
    const Clock::time_point deadline = Deadline(ulTimeoutMs);
    int iReady = 0;
    for (;;) {
        const uint32_t ulLeft = Left(ulTimeoutMs, deadline);
        // Each wait lasts at most kShutdownCheckMs. A timeout of 50 ms becomes waits of about 20,
        // 20 and 10 ms; with kInfinite the slices go on until data, an error or a shutdown.
        iReady = win32::WaitSocket(sSocket, win32::ESocketWait::Read, std::min(ulLeft, kShutdownCheckMs));
        if (iReady != 0) {
            break;
        }
        // Looked up before the timeout test, so a shutdown during the last slice is reported as
        // closed and not as a timeout.
        if (g_shutDownSockets.Contains(sSocket)) {
            return kRecvClosed;
        }
        if (ulLeft <= kShutdownCheckMs) {
            return kRecvTimeout;
        }
    }
    if (iReady < 0) {
        return kRecvError;
    }
    // recv takes an int length. A shorter read is fine here, as the caller gets the count actually
    // read.
    if (nSize > 0x7FFFFFFF) {
        nSize = 0x7FFFFFFF;
    }
    const int iRead = recv(sSocket, static_cast<char*>(pBuffer), static_cast<int>(nSize), 0);
    if (iRead == SOCKET_ERROR) {
        const int iError = WSAGetLastError();
        if (iError == WSAESHUTDOWN) {
            return kRecvClosed;  // this side was shut down, as a closed peer reads
        }
        return iError == WSAEWOULDBLOCK ? kRecvTimeout : kRecvError;
    }
    return iRead == 0 ? kRecvClosed : iRead;
}

bool CTcpSocket::WaitReadable(uint32_t ulTimeoutMs)
{
    // A peer's close also makes the socket readable, so true does not promise data; the next Recv
    // tells which it was.
    return m_hFd != kNoSysHandle &&
           win32::WaitSocket(win32::SocketOf(m_hFd), win32::ESocketWait::Read, ulTimeoutMs) == 1;
}

void CTcpSocket::Shutdown()
{
    if (m_hFd != kNoSysHandle) {
        // Entered in the set so that a Recv waiting in another thread returns within about one
        // slice. The handle stays open until Close.
        g_shutDownSockets.Add(win32::SocketOf(m_hFd));
        shutdown(win32::SocketOf(m_hFd), SD_BOTH);
    }
}

void CTcpSocket::Close()
{
    if (m_hFd != kNoSysHandle) {
        // Must come before closesocket: the system may give the freed number to a new socket at
        // once, and a leftover entry would make that one read as shut down.
        g_shutDownSockets.Remove(win32::SocketOf(m_hFd));
        closesocket(win32::SocketOf(m_hFd));
        m_hFd = kNoSysHandle;
    }
}

bool CTcpSocket::IsOpen() const
{
    return m_hFd != kNoSysHandle;
}

uintptr_t CTcpSocket::Handle() const
{
    // With no socket the result has all bits set, the same value as INVALID_SOCKET.
    return m_hFd != kNoSysHandle ? static_cast<uintptr_t>(m_hFd) : ~static_cast<uintptr_t>(0);
}

bool CTcpSocket::SetTtl(int iTtl)
{
    if (m_hFd == kNoSysHandle) {
        return false;
    }
    const SOCKET sSocket = win32::SocketOf(m_hFd);
    sockaddr_storage addr{};
    int iLen = sizeof(addr);
    if (getsockname(sSocket, reinterpret_cast<sockaddr*>(&addr), &iLen) != 0) {
        return false;
    }
    const char* pValue = reinterpret_cast<const char*>(&iTtl);
    // The family of the local address picks the option, since IPv6 keeps its hop limit under a
    // separate level and name.
    if (addr.ss_family == AF_INET6) {
        return setsockopt(sSocket, IPPROTO_IPV6, IPV6_UNICAST_HOPS, pValue, sizeof(iTtl)) == 0;
    }
    return setsockopt(sSocket, IPPROTO_IP, IP_TTL, pValue, sizeof(iTtl)) == 0;
}

}  // namespace plat
