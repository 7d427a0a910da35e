/*
 * Keeps copies of messages in a deque guarded by one timed mutex. Write packs the header, the data
 * and the buffer size of a message into one allocated record and appends it; Read unpacks records
 * from the front into the caller's messages and buffers. The empty and full flags follow the
 * length of the queue, while the overflow flag remembers a refused write until a read, a flush or
 * a clear takes it back. The public methods take the lock themselves, so code that already holds
 * it uses ClearLocked.
 */
#include "common/rp1210/CircBuffer.h"

#include <chrono>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>

namespace {

using Lock = std::unique_lock<plat::CTimedMutex>;

}  // namespace

CCircBuffer::CCircBuffer(uint32_t ulCapacity, bool* pbError)
    : m_ulLockTimeoutMs(CIRC_BUFFER_LOCK_TIMEOUT_MS),
      m_bFull(false),
      m_bEmpty(true),
      m_bOverflow(false),
      m_ulCapacity(ulCapacity)
{
    if (pbError != nullptr) {
        *pbError = false;
    }
}

CCircBuffer::~CCircBuffer() = default;

bool CCircBuffer::Write(const PASSTHRU_MSG* pMsg, uint32_t ulLength)
{
    Lock lock(m_mutex, std::chrono::milliseconds(m_ulLockTimeoutMs));
    if (!lock.owns_lock() || pMsg == nullptr) {
        return false;
    }
    const uint32_t ulDataSize = pMsg->ulDataSize;
    const uint8_t* pucData = pMsg->pucDataBuffer;
    // A message without data may come with a null buffer; one that claims data must bring it.
    if (ulDataSize > 0 && pucData == nullptr) {
        return false;
    }
    // Checked before anything is allocated, so a refused message leaves the queue as it was.
    if (m_entries.size() >= m_ulCapacity) {
        m_bOverflow = true;
        return false;
    }
    // The record always has room for the header, the data and the buffer
    // size, whatever length the writer gave; one zero byte follows.
    const uint32_t ulNeeded = BUILD_MSG_HEADER_SIZE + ulDataSize + sizeof(uint32_t);
    // With 8 data bytes the record needs 24 + 8 + 4 = 36 bytes. A smaller ulLength is raised to
    // that, and a larger one only adds zero bytes at the end, because the array is
    // zero-initialised.
    const uint32_t ulStored = ulLength > ulNeeded ? ulLength : ulNeeded;
    std::unique_ptr<uint8_t[]> pucRecord(new (std::nothrow) uint8_t[ulStored + 1]());
    if (!pucRecord) {
        return false;
    }
    std::memcpy(pucRecord.get(), pMsg, BUILD_MSG_HEADER_SIZE);
    if (ulDataSize > 0) {
        std::memcpy(pucRecord.get() + BUILD_MSG_HEADER_SIZE, pucData, ulDataSize);
    }
    const uint32_t ulBufferSize = pMsg->ulDataBufferSize;
    // Copied with memcpy because the place behind the data need not be aligned for a 32-bit value.
    std::memcpy(pucRecord.get() + BUILD_MSG_HEADER_SIZE + ulDataSize, &ulBufferSize, sizeof(ulBufferSize));
    m_entries.push_back(SEntry{std::move(pucRecord), ulStored});
    m_bEmpty = false;
    m_bFull = m_entries.size() >= m_ulCapacity;
    return true;
}

bool CCircBuffer::Read(PASSTHRU_MSG* pMsgs, uint32_t* pulCount)
{
    Lock lock(m_mutex, std::chrono::milliseconds(m_ulLockTimeoutMs));
    if (!lock.owns_lock() || pMsgs == nullptr || pulCount == nullptr) {
        return false;
    }
    const uint32_t ulWanted = *pulCount;
    uint32_t ulRead = 0;
    while (ulRead < ulWanted && !m_entries.empty()) {
        const SEntry& entry = m_entries.front();
        PASSTHRU_MSG& msg = pMsgs[ulRead];
        uint8_t* pucBuffer = msg.pucDataBuffer;
        // A null buffer counts as size 0: the header is still delivered and the message leaves the
        // ring, without its data.
        const uint32_t ulBufferSize = pucBuffer != nullptr ? msg.ulDataBufferSize : 0;
        uint32_t ulStoredSize = 0;
        std::memcpy(&ulStoredSize, entry.pucRecord.get() + offsetof(PASSTHRU_MSG, ulDataSize), sizeof(ulStoredSize));
        // With 12 bytes stored and a buffer of 8, 8 bytes are copied while the header still
        // reports 12.
        const uint32_t ulCopy = ulStoredSize < ulBufferSize ? ulStoredSize : ulBufferSize;
        m_bFull = false;
        if (ulCopy > 0) {
            std::memset(pucBuffer, 0, ulCopy);
        }
        std::memcpy(&msg, entry.pucRecord.get(), BUILD_MSG_HEADER_SIZE);
        if (ulCopy > 0) {
            std::memcpy(pucBuffer, entry.pucRecord.get() + BUILD_MSG_HEADER_SIZE, ulCopy);
        }
        m_entries.pop_front();
        m_bOverflow = false;
        ++ulRead;
    }
    // Settled once after the loop, even when nothing was taken; m_bFull is cleared only when a
    // message leaves.
    m_bEmpty = m_entries.empty();
    *pulCount = ulRead;
    return true;
}

void CCircBuffer::ClearLocked()
{
    m_entries.clear();
    m_bEmpty = true;
    m_bFull = false;
    m_bOverflow = false;
}

void CCircBuffer::Clear()
{
    Lock lock(m_mutex, std::chrono::milliseconds(m_ulLockTimeoutMs));
    if (lock.owns_lock()) {
        ClearLocked();
    }
}

bool CCircBuffer::FlushIfOverflow(bool* pbOverflow)
{
    Lock lock(m_mutex, std::chrono::milliseconds(m_ulLockTimeoutMs));
    if (!lock.owns_lock() || pbOverflow == nullptr) {
        return false;
    }
    *pbOverflow = m_bOverflow;
    // Looking and emptying share one hold of the lock, so no message can slip in between and
    // vanish unreported.
    if (m_bOverflow) {
        ClearLocked();
    }
    return true;
}

bool CCircBuffer::IsOverflowed(bool* pbOverflow)
{
    Lock lock(m_mutex, std::chrono::milliseconds(m_ulLockTimeoutMs));
    if (!lock.owns_lock() || pbOverflow == nullptr) {
        return false;
    }
    *pbOverflow = m_bOverflow;
    return true;
}

bool CCircBuffer::IsEmpty(bool* pbEmpty)
{
    Lock lock(m_mutex, std::chrono::milliseconds(m_ulLockTimeoutMs));
    if (!lock.owns_lock() || pbEmpty == nullptr) {
        return false;
    }
    *pbEmpty = m_bEmpty;
    return true;
}

bool CCircBuffer::IsFull(bool* pbFull)
{
    Lock lock(m_mutex, std::chrono::milliseconds(m_ulLockTimeoutMs));
    if (!lock.owns_lock() || pbFull == nullptr) {
        return false;
    }
    *pbFull = m_bFull;
    return true;
}
