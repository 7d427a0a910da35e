// TCP sockets on BSD sockets (POSIX).
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "platform/Event.h"
#include "platform/Socket.h"
#include "platform/SocketAddress.h"
#include "platform/posix/Descriptor.h"

namespace plat {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, as poll takes them (-1: no limit).
int PollTimeout(uint32_t ulTimeoutMs, Clock::time_point deadline)
{
    // Tested before the deadline is looked at, because Deadline returns merely the current time
    // for an infinite wait.
    if (ulTimeoutMs == kInfinite) {
        return -1;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
        // Zero makes poll look once without blocking, so a descriptor that is ready is still found
        // after the deadline.
        return 0;
    }
    // poll takes an int: 3,000,000,000 ms left is passed as 2,147,483,647.
    return left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left);
}

// A fixed point in time keeps retries from starting the wait afresh: if a signal interrupts a 500
// ms wait after 200 ms, the next poll gets about 300. For kInfinite the result means nothing, so
// callers test for kInfinite before using it.
Clock::time_point Deadline(uint32_t ulTimeoutMs)
{
    return Clock::now() + std::chrono::milliseconds(ulTimeoutMs == kInfinite ? 0 : ulTimeoutMs);
}

// Waits for the events on fd; 1 when ready, 0 on time-out, -1 on error.
int PollFd(int iFd, short sEvents, uint32_t ulTimeoutMs)
{
    const Clock::time_point deadline = Deadline(ulTimeoutMs);
    for (;;) {
        pollfd pfd{};
        pfd.fd = iFd;
        pfd.events = sEvents;
        const int iRc = poll(&pfd, 1, PollTimeout(ulTimeoutMs, deadline));
        if (iRc < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (iRc == 0) {
            return 0;
        }
        // POLLNVAL means the descriptor is not open. Errors and hang-ups count as ready, so that
        // the recv or accept that follows reports them.
        if (pfd.revents & POLLNVAL) {
            return -1;
        }
        return 1;
    }
}

// Owns the list from getaddrinfo and frees it on every way out of Connect and Listen. Pass it by
// reference: a copy would free the same list twice.
struct SAddrList {
    addrinfo* pList = nullptr;
    ~SAddrList()
    {
        if (pList) {
            freeaddrinfo(pList);
        }
    }
};

// AF_UNSPEC asks for IPv4 and IPv6 alike, and the callers try the results in order. An empty host
// becomes a null name, which stands for all local addresses when bPassive is set and for loopback
// otherwise.
bool Resolve(const std::string& strHost, uint16_t usPort, bool bPassive, SAddrList& list)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = bPassive ? AI_PASSIVE : 0;
    const std::string strPort = std::to_string(usPort);
    const char* pszHost = strHost.empty() ? nullptr : strHost.c_str();
    return getaddrinfo(pszHost, strPort.c_str(), &hints, &list.pList) == 0 && list.pList != nullptr;
}

void CloseFd(int iFd)
{
    if (iFd >= 0) {
        ::close(iFd);
    }
}

}  // namespace

CTcpSocket::~CTcpSocket()
{
    Close();
}

bool CTcpSocket::Connect(const std::string& strHost, uint16_t usPort, uint32_t ulTimeoutMs)
{
    // Any earlier connection is dropped first, so a failed Connect leaves the object closed, not
    // on its old peer.
    Close();
    SAddrList list;
    if (!Resolve(strHost, usPort, false, list)) {
        return false;
    }
    // One deadline serves all addresses together. It starts after the name lookup, whose time is
    // not counted.
    const Clock::time_point deadline = Deadline(ulTimeoutMs);
    for (addrinfo* pAi = list.pList; pAi != nullptr; pAi = pAi->ai_next) {
        // Non-blocking, so that connect returns at once with EINPROGRESS and the poll below can
        // limit the wait.
        const int iFd = ::socket(pAi->ai_family, pAi->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, pAi->ai_protocol);
        if (iFd < 0) {
            continue;
        }
        int iRc = ::connect(iFd, pAi->ai_addr, pAi->ai_addrlen);
        // After EINTR the attempt carries on in the system, so it is waited for like EINPROGRESS
        // rather than started again.
        if (iRc != 0 && (errno == EINPROGRESS || errno == EINTR)) {
            pollfd pfd{};
            pfd.fd = iFd;
            pfd.events = POLLOUT;
            int iReady;
            do {
                iReady = poll(&pfd, 1, PollTimeout(ulTimeoutMs, deadline));
            } while (iReady < 0 && errno == EINTR);
            int iError = 0;
            socklen_t len = sizeof(iError);
            // POLLOUT also comes when the attempt has failed; SO_ERROR tells the two apart. On
            // time-out or failure iRc stays nonzero and the next address gets its turn.
            if (iReady == 1 && getsockopt(iFd, SOL_SOCKET, SO_ERROR, &iError, &len) == 0 && iError == 0) {
                iRc = 0;
            }
        }
        if (iRc == 0) {
            // The connected socket goes back to blocking because SendAll treats EAGAIN as a
            // failure, not as a reason to wait.
            const int iFlags = fcntl(iFd, F_GETFL);
            fcntl(iFd, F_SETFL, iFlags & ~O_NONBLOCK);
            int iOne = 1;
            // Small writes go out at once instead of waiting to be joined with later ones.
            setsockopt(iFd, IPPROTO_TCP, TCP_NODELAY, &iOne, sizeof(iOne));
            m_hFd = iFd;
            return true;
        }
        CloseFd(iFd);
        if (ulTimeoutMs != kInfinite && Clock::now() >= deadline) {
            break;
        }
    }
    return false;
}

// The first address that can be bound and listened on wins; the rest are not tried. With usPort 0
// the system picks a free port, which LocalPort then tells.
bool CTcpSocket::Listen(const std::string& strHost, uint16_t usPort)
{
    Close();
    SAddrList list;
    if (!Resolve(strHost, usPort, true, list)) {
        return false;
    }
    for (addrinfo* pAi = list.pList; pAi != nullptr; pAi = pAi->ai_next) {
        const int iFd = ::socket(pAi->ai_family, pAi->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, pAi->ai_protocol);
        if (iFd < 0) {
            continue;
        }
        int iOne = 1;
        // Must be set before bind: it lets a restarted program take its port again while old
        // connections are still in TIME_WAIT.
        setsockopt(iFd, SOL_SOCKET, SO_REUSEADDR, &iOne, sizeof(iOne));
        if (::bind(iFd, pAi->ai_addr, pAi->ai_addrlen) == 0 && ::listen(iFd, SOMAXCONN) == 0) {
            m_hFd = iFd;
            return true;
        }
        CloseFd(iFd);
    }
    return false;
}

uint16_t CTcpSocket::LocalPort() const
{
    if (DescriptorOf(m_hFd) < 0) {
        return 0;
    }
    sockaddr_storage addr{};
    socklen_t len = sizeof(addr);
    if (getsockname(DescriptorOf(m_hFd), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return 0;
    }
    return SocketAddressPort(addr);
}

std::unique_ptr<CTcpSocket> CTcpSocket::Accept(uint32_t ulTimeoutMs)
{
    // The listening socket does not block: a peer that gives up between the
    // poll and the accept must not leave this call waiting past its time.
    const Clock::time_point deadline = Deadline(ulTimeoutMs);
    int iFd = -1;
    while (iFd < 0) {
        if (DescriptorOf(m_hFd) < 0) {
            return nullptr;
        }
        uint32_t ulLeft = kInfinite;
        if (ulTimeoutMs != kInfinite) {
            // Worked out anew on each pass, so retries share the one time limit. PollTimeout gives
            // no negative value here, so the cast keeps the number.
            ulLeft = static_cast<uint32_t>(PollTimeout(ulTimeoutMs, deadline));
        }
        if (PollFd(DescriptorOf(m_hFd), POLLIN, ulLeft) != 1) {
            return nullptr;
        }
        // On Linux the new socket does not inherit O_NONBLOCK from the listening one, so it
        // blocks, as SendAll expects.
        iFd = ::accept4(DescriptorOf(m_hFd), nullptr, nullptr, SOCK_CLOEXEC);
        // The errors listed here mean a signal or a peer that has gone, and lead to another wait.
        // Any other error ends the call.
        if (iFd < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED) {
            return nullptr;
        }
        if (iFd < 0 && ulTimeoutMs != kInfinite && Clock::now() >= deadline) {
            return nullptr;
        }
    }
    int iOne = 1;
    setsockopt(iFd, IPPROTO_TCP, TCP_NODELAY, &iOne, sizeof(iOne));
    auto pSocket = std::make_unique<CTcpSocket>();
    pSocket->m_hFd = iFd;
    return pSocket;
}

bool CTcpSocket::SendAll(const void* pData, size_t nSize, size_t* pnSent)
{
    const auto* pBytes = static_cast<const uint8_t*>(pData);
    size_t nDone = 0;
    bool bOk = true;
    while (nDone < nSize) {
        if (DescriptorOf(m_hFd) < 0) {
            bOk = false;
            break;
        }
        // send may take only part: if 600 of 1000 bytes go, the next pass sends 400 from offset
        // 600. MSG_NOSIGNAL turns a closed connection into an error return, where SIGPIPE would by
        // default end the process.
        const ssize_t nSent = ::send(DescriptorOf(m_hFd), pBytes + nDone, nSize - nDone, MSG_NOSIGNAL);
        if (nSent < 0) {
            if (errno == EINTR) {
                continue;
            }
            bOk = false;
            break;
        }
        nDone += static_cast<size_t>(nSent);
    }
    // Filled in on failure too, so the caller can learn how much the system had accepted before
    // the error.
    if (pnSent != nullptr) {
        *pnSent = nDone;
    }
    return bOk;
}

int CTcpSocket::Recv(void* pBuffer, size_t nSize, uint32_t ulTimeoutMs)
{
    if (DescriptorOf(m_hFd) < 0) {
        return kRecvError;
    }
    const int iReady = PollFd(DescriptorOf(m_hFd), POLLIN, ulTimeoutMs);
    if (iReady == 0) {
        return kRecvTimeout;
    }
    if (iReady < 0) {
        return kRecvError;
    }
    // The count is returned as an int, so one call reads no more than an int can hold.
    if (nSize > 0x7FFFFFFF) {
        nSize = 0x7FFFFFFF;
    }
    for (;;) {
        const ssize_t nRead = ::recv(DescriptorOf(m_hFd), pBuffer, nSize, 0);
        if (nRead < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return kRecvTimeout;
            }
            return kRecvError;
        }
        // Zero bytes is the peer's orderly end of the stream, kept apart from time-out and error
        // by its own code.
        return nRead == 0 ? kRecvClosed : static_cast<int>(nRead);
    }
}

// True does not promise data: a closed or failed connection is readable as well, and Recv then
// says which it is.
bool CTcpSocket::WaitReadable(uint32_t ulTimeoutMs)
{
    return DescriptorOf(m_hFd) >= 0 && PollFd(DescriptorOf(m_hFd), POLLIN, ulTimeoutMs) == 1;
}

// Ends traffic both ways but keeps the descriptor, which Close still has to release.
void CTcpSocket::Shutdown()
{
    if (DescriptorOf(m_hFd) >= 0) {
        ::shutdown(DescriptorOf(m_hFd), SHUT_RDWR);
    }
}

void CTcpSocket::Close()
{
    if (DescriptorOf(m_hFd) >= 0) {
        ::close(DescriptorOf(m_hFd));
        // Marks the object closed, so a second Close, such as the destructor's, does not close a
        // number the system may have given out again.
        m_hFd = -1;
    }
}

bool CTcpSocket::IsOpen() const
{
    return DescriptorOf(m_hFd) >= 0;
}

uintptr_t CTcpSocket::Handle() const
{
    return DescriptorOf(m_hFd) >= 0 ? static_cast<uintptr_t>(DescriptorOf(m_hFd)) : ~static_cast<uintptr_t>(0);
}

bool CTcpSocket::SetTtl(int iTtl)
{
    if (DescriptorOf(m_hFd) < 0) {
        return false;
    }
    // The socket's own address is fetched just for its family, since IPv6 sets its hop limit
    // through a different option than IPv4.
    sockaddr_storage addr{};
    socklen_t len = sizeof(addr);
    if (getsockname(DescriptorOf(m_hFd), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return false;
    }
    if (addr.ss_family == AF_INET6) {
        return setsockopt(DescriptorOf(m_hFd), IPPROTO_IPV6, IPV6_UNICAST_HOPS, &iTtl, sizeof(iTtl)) == 0;
    }
    return setsockopt(DescriptorOf(m_hFd), IPPROTO_IP, IP_TTL, &iTtl, sizeof(iTtl)) == 0;
}

}  // namespace plat
