// Vehicle-Ethernet sockets on BSD sockets (POSIX).
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "platform/NetSocket.h"
#include "platform/SocketAddress.h"
#include "platform/posix/Descriptor.h"

namespace plat {

// Wraps one socket descriptor for stream and datagram use over IPv4 or IPv6. Open creates the
// descriptor and fixes the address family with which later calls build addresses; Accept instead
// installs a descriptor in another object. Accept and ReceiveFrom wait in WaitFor before the
// system call, and Connect waits there for its outcome, while Send and SendTo have no time-out.
// Failing operations mostly leave an errno value in m_iLastError.
const int CNetSocket::kErrorTimedOut = ETIMEDOUT;

namespace {

using Clock = std::chrono::steady_clock;

// The interface index of a link-local IPv6 address's scope name (0: none).
uint32_t ScopeId(const std::string& strScope)
{
    // An interface name the system does not know also gives 0.
    return strScope.empty() ? 0 : static_cast<uint32_t>(::if_nametoindex(strScope.c_str()));
}

// Waits for the events; 1 ready, 0 time-out, -1 failure.
int WaitFor(int iFd, short sEvents, uint32_t ulTimeoutMs, short* psRevents)
{
    // The deadline is fixed once, so a signal cannot lengthen the wait: 500 ms interrupted after
    // 200 polls again for about 300.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ulTimeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd pfd{};
        pfd.fd = iFd;
        pfd.events = sEvents;
        // A negative time-out would make poll wait forever, so a passed deadline becomes 0; a zero
        // time-out thus still checks once.
        const int iRc = ::poll(&pfd, 1, left > 0 ? static_cast<int>(left) : 0);
        if (iRc < 0 && errno == EINTR) {
            continue;
        }
        if (psRevents != nullptr) {
            *psRevents = pfd.revents;
        }
        // POLLERR and POLLHUP are not failures here: they count as ready, and the caller's next
        // socket call reports the actual cause.
        if (iRc < 0 || (pfd.revents & POLLNVAL) != 0) {
            return -1;
        }
        return iRc == 0 ? 0 : 1;
    }
}

}  // namespace

CNetSocket::~CNetSocket()
{
    Close();
}

// Any earlier descriptor is closed first, so an object can be reopened. SOCK_CLOEXEC is set at
// creation, leaving no moment in which a program started by another thread could inherit the
// descriptor.
bool CNetSocket::Open(bool bIpv6, bool bDatagram)
{
    Close();
    m_bIpv6 = bIpv6;
    m_hFd = ::socket(bIpv6 ? AF_INET6 : AF_INET, (bDatagram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
    m_iLastError = DescriptorOf(m_hFd) < 0 ? errno : 0;
    return DescriptorOf(m_hFd) >= 0;
}

// Has its effect at bind time, so call it between Open and Bind.
bool CNetSocket::SetReuseAddress()
{
    const int iOn = 1;
    if (::setsockopt(DescriptorOf(m_hFd), SOL_SOCKET, SO_REUSEADDR, &iOn, sizeof(iOn)) != 0) {
        m_iLastError = errno;
        return false;
    }
    return true;
}

// Port 0 lets the system pick a free port, which LocalPort then tells. An address that cannot be
// built gives EINVAL without a bind call.
bool CNetSocket::Bind(const std::string& strAddress, uint16_t usPort, const std::string& strScope)
{
    SSOCKET_ADDRESS address;
    if (!MakeSocketAddress(m_bIpv6, strAddress, usPort, ScopeId(strScope), address)) {
        m_iLastError = EINVAL;
        return false;
    }
    if (::bind(DescriptorOf(m_hFd), reinterpret_cast<const sockaddr*>(&address.stStorage),
               static_cast<socklen_t>(address.nLength)) != 0) {
        m_iLastError = errno;
        return false;
    }
    return true;
}

bool CNetSocket::SetHopLimit(uint32_t ulHops)
{
    // The hop field of an IP header is one byte, so 300 becomes 255.
    const int iHops = ulHops > 255 ? 255 : static_cast<int>(ulHops);
    const int iRc = m_bIpv6 ? ::setsockopt(DescriptorOf(m_hFd), IPPROTO_IPV6, IPV6_UNICAST_HOPS, &iHops, sizeof(iHops))
                            : ::setsockopt(DescriptorOf(m_hFd), IPPROTO_IP, IP_TTL, &iHops, sizeof(iHops));
    if (iRc != 0) {
        m_iLastError = errno;
        return false;
    }
    return true;
}

ENetConnect CNetSocket::Connect(const std::string& strAddress, uint16_t usPort, uint32_t ulTimeoutMs,
                                const std::string& strScope)
{
    SSOCKET_ADDRESS address;
    if (DescriptorOf(m_hFd) < 0 || !MakeSocketAddress(m_bIpv6, strAddress, usPort, ScopeId(strScope), address) ||
        strAddress.empty()) {
        m_iLastError = DescriptorOf(m_hFd) < 0 ? EBADF : EINVAL;
        return ENetConnect::Failed;
    }
    // Non-blocking mode makes connect return at once, so that WaitFor and not the system's own
    // limit bounds the wait.
    const int iFlags = ::fcntl(DescriptorOf(m_hFd), F_GETFL, 0);
    if (iFlags < 0 || ::fcntl(DescriptorOf(m_hFd), F_SETFL, iFlags | O_NONBLOCK) != 0) {
        m_iLastError = errno;
        return ENetConnect::Failed;
    }
    ENetConnect eResult = ENetConnect::Ok;
    if (::connect(DescriptorOf(m_hFd), reinterpret_cast<const sockaddr*>(&address.stStorage),
                  static_cast<socklen_t>(address.nLength)) != 0) {
        // An interrupted connect goes on in the background just like EINPROGRESS, so both wait for
        // the outcome instead of calling connect again.
        if (errno != EINPROGRESS && errno != EINTR) {
            m_iLastError = errno;
            eResult = ENetConnect::Failed;
        } else {
            short sEvents = 0;
            const int iReady = WaitFor(DescriptorOf(m_hFd), POLLOUT, ulTimeoutMs, &sEvents);
            if (iReady == 0) {
                m_iLastError = ETIMEDOUT;
                eResult = ENetConnect::TimedOut;
            } else if (iReady < 0) {
                m_iLastError = errno;
                eResult = ENetConnect::Failed;
            } else {
                // Writable only means that the attempt has ended; the pending socket error tells
                // how. Every error found this way is reported as Refused, while one that connect
                // returns directly is Failed.
                const int iError = PendingError();
                if (iError != 0) {
                    m_iLastError = iError;
                    eResult = ENetConnect::Refused;
                }
            }
        }
    }
    // The old flags come back after failures too, and an earlier error is not overwritten by one
    // from here.
    if (::fcntl(DescriptorOf(m_hFd), F_SETFL, iFlags) != 0 && eResult == ENetConnect::Ok) {
        m_iLastError = errno;
        eResult = ENetConnect::Failed;
    }
    return eResult;
}

bool CNetSocket::Listen()
{
    if (::listen(DescriptorOf(m_hFd), SOMAXCONN) != 0) {
        m_iLastError = errno;
        return false;
    }
    return true;
}

// Returns 1 with the connection in peer, 0 when there is none yet, -1 on failure.
int CNetSocket::Accept(CNetSocket& peer, uint32_t ulTimeoutMs)
{
    const int iReady = WaitFor(DescriptorOf(m_hFd), POLLIN, ulTimeoutMs, nullptr);
    if (iReady <= 0) {
        m_iLastError = iReady < 0 ? errno : 0;
        return iReady;
    }
    const int iFd = ::accept4(DescriptorOf(m_hFd), nullptr, nullptr, SOCK_CLOEXEC);
    if (iFd < 0) {
        m_iLastError = errno;
        // The client may be gone again between poll and accept; that counts as no connection, so
        // the caller can simply try again.
        return errno == EAGAIN || errno == EINTR || errno == ECONNABORTED ? 0 : -1;
    }
    // Reached only with a new connection in hand, so a time-out or failure leaves peer as it was.
    peer.Close();
    peer.m_hFd = iFd;
    peer.m_bIpv6 = m_bIpv6;
    peer.m_iLastError = 0;
    return 1;
}

int CNetSocket::Receive(void* pBuffer, size_t nSize, uint32_t ulTimeoutMs)
{
    return ReceiveFrom(pBuffer, nSize, ulTimeoutMs, nullptr, nullptr);
}

// May send fewer bytes than asked, so the caller must check the count. MSG_NOSIGNAL turns a broken
// connection into EPIPE instead of a SIGPIPE that would end the process.
long CNetSocket::Send(const void* pData, size_t nSize)
{
    for (;;) {
        const ssize_t nSent = ::send(DescriptorOf(m_hFd), pData, nSize, MSG_NOSIGNAL);
        if (nSent < 0 && errno == EINTR) {
            continue;
        }
        m_iLastError = nSent < 0 ? errno : 0;
        return static_cast<long>(nSent);
    }
}

long CNetSocket::SendTo(const void* pData, size_t nSize, const std::string& strAddress, uint16_t usPort,
                        const std::string& strScope)
{
    SSOCKET_ADDRESS address;
    if (!MakeSocketAddress(m_bIpv6, strAddress, usPort, ScopeId(strScope), address)) {
        m_iLastError = EINVAL;
        return -1;
    }
    for (;;) {
        const ssize_t nSent =
            ::sendto(DescriptorOf(m_hFd), pData, nSize, MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*>(&address.stStorage), static_cast<socklen_t>(address.nLength));
        if (nSent < 0 && errno == EINTR) {
            continue;
        }
        m_iLastError = nSent < 0 ? errno : 0;
        return static_cast<long>(nSent);
    }
}

// Returns the byte count, kReceiveTimeout or kReceiveError. A count of 0 is the end of a stream or
// an empty datagram. Both address pointers may be null.
int CNetSocket::ReceiveFrom(void* pBuffer, size_t nSize, uint32_t ulTimeoutMs, std::string* pstrAddress,
                            uint16_t* pusPort)
{
    const int iReady = WaitFor(DescriptorOf(m_hFd), POLLIN, ulTimeoutMs, nullptr);
    if (iReady == 0) {
        return kReceiveTimeout;
    }
    if (iReady < 0) {
        m_iLastError = errno;
        return kReceiveError;
    }
    // Zeroed because a connected stream need not supply a sender address.
    sockaddr_storage stFrom{};
    socklen_t nFrom = sizeof(stFrom);
    ssize_t nRead = 0;
    do {
        nRead = ::recvfrom(DescriptorOf(m_hFd), pBuffer, nSize, 0, reinterpret_cast<sockaddr*>(&stFrom), &nFrom);
    } while (nRead < 0 && errno == EINTR);
    if (nRead < 0) {
        m_iLastError = errno;
        return errno == EAGAIN ? kReceiveTimeout : kReceiveError;
    }
    if (pstrAddress != nullptr) {
        *pstrAddress = SocketAddressText(stFrom);
    }
    if (pusPort != nullptr) {
        *pusPort = SocketAddressPort(stFrom);
    }
    // Keeps the count within the range of int.
    return nRead > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(nRead);
}

// Closes only the sending half: the peer sees the end of the stream, and receiving still works.
bool CNetSocket::ShutdownSend()
{
    if (DescriptorOf(m_hFd) < 0 || ::shutdown(DescriptorOf(m_hFd), SHUT_WR) != 0) {
        m_iLastError = DescriptorOf(m_hFd) < 0 ? EBADF : errno;
        return false;
    }
    return true;
}

void CNetSocket::Close()
{
    if (DescriptorOf(m_hFd) >= 0) {
        ::close(DescriptorOf(m_hFd));
        // Makes Close repeatable; otherwise the destructor could close a number the system has
        // since given to another file.
        m_hFd = -1;
    }
}

uint16_t CNetSocket::LocalPort() const
{
    sockaddr_storage stAddress{};
    socklen_t nLength = sizeof(stAddress);
    if (DescriptorOf(m_hFd) < 0 ||
        ::getsockname(DescriptorOf(m_hFd), reinterpret_cast<sockaddr*>(&stAddress), &nLength) != 0) {
        return 0;
    }
    return SocketAddressPort(stAddress);
}

// Reading SO_ERROR also clears it, so a second call no longer returns the same error.
int CNetSocket::PendingError()
{
    int iError = 0;
    socklen_t nLength = sizeof(iError);
    if (DescriptorOf(m_hFd) < 0 || ::getsockopt(DescriptorOf(m_hFd), SOL_SOCKET, SO_ERROR, &iError, &nLength) != 0) {
        return DescriptorOf(m_hFd) < 0 ? EBADF : errno;
    }
    return iError;
}

}  // namespace plat
