// One accepted host connection. Writes are serialised so that frames from
// different threads never interleave; Close may be called from any thread
// and wakes a reader blocked on the socket.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Socket.h"

namespace kvxsim {

class CHostLink {
public:
    CHostLink(std::unique_ptr<plat::CTcpSocket> pSocket, uint32_t ulNumber);
    ~CHostLink();
    CHostLink(const CHostLink&) = delete;
    CHostLink& operator=(const CHostLink&) = delete;

    // Sends the bytes whole (nChunkSize 0) or in writes of nChunkSize bytes,
    // ulGapMs apart. False when the link is closed or the send fails.
    bool Send(const std::vector<uint8_t>& vBytes, size_t nChunkSize = 0, uint32_t ulGapMs = 0);
    // Reads what is there: count, plat::CTcpSocket::kRecvClosed,
    // kRecvError or kRecvTimeout.
    int Recv(uint8_t* pBuffer, size_t nSize, uint32_t ulTimeoutMs);
    void Close();
    bool IsOpen() const { return !m_bClosed.load(); }
    uint32_t Number() const { return m_ulNumber; }

private:
    std::unique_ptr<plat::CTcpSocket> m_pSocket;
    std::mutex m_sendMutex;
    std::atomic<bool> m_bClosed{false};
    uint32_t m_ulNumber;
};

}  // namespace kvxsim
