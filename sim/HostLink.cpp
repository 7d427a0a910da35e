/*
 * Carries bytes over one accepted socket: a send holds the mutex to its end, gaps included, while
 * closing takes no lock, sets a flag and shuts the socket down, so it can cut a send short.
 */
#include "sim/HostLink.h"

#include <algorithm>

#include "platform/Time.h"

namespace kvxsim {

CHostLink::CHostLink(std::unique_ptr<plat::CTcpSocket> pSocket, uint32_t ulNumber)
    : m_pSocket(std::move(pSocket)), m_ulNumber(ulNumber)
{
}

CHostLink::~CHostLink()
{
    Close();
}

bool CHostLink::Send(const std::vector<uint8_t>& vBytes, size_t nChunkSize, uint32_t ulGapMs)
{
    std::lock_guard<std::mutex> lock(m_sendMutex);
    if (m_bClosed.load()) {
        return false;
    }
    if (nChunkSize == 0 || nChunkSize >= vBytes.size()) {
        return m_pSocket->SendAll(vBytes.data(), vBytes.size());
    }
    for (size_t nPos = 0; nPos < vBytes.size(); nPos += nChunkSize) {
        if (nPos > 0 && ulGapMs > 0) {
            plat::SleepMs(ulGapMs);
        }
        const size_t nPart = std::min(nChunkSize, vBytes.size() - nPos);
        // The flag is checked again for each part, since a close may come during the gap; parts
        // already sent stay sent. 10 bytes in chunks of 4 go out as 4, 4 and 2.
        if (m_bClosed.load() || !m_pSocket->SendAll(vBytes.data() + nPos, nPart)) {
            return false;
        }
    }
    return true;
}

int CHostLink::Recv(uint8_t* pBuffer, size_t nSize, uint32_t ulTimeoutMs)
{
    if (m_bClosed.load()) {
        return plat::CTcpSocket::kRecvClosed;
    }
    return m_pSocket->Recv(pBuffer, nSize, ulTimeoutMs);
}

void CHostLink::Close()
{
    // Shutdown first: it wakes a reader without racing the descriptor's close,
    // which the owner of the reading thread does once that thread has ended.
    if (!m_bClosed.exchange(true)) {
        m_pSocket->Shutdown();
    }
}

}  // namespace kvxsim
