/*
 * A bounded queue that drops its oldest content to make room for new writes. It holds either whole
 * messages, each serialized into its own heap record, or a plain byte stream, as m_bByteMode
 * selects. Write stores under the lock through Store and then sets the event that WaitForWrite
 * waits on; Read takes content out again, oldest first. The full, empty and overflow flags are
 * kept up to date by writes, reads and Clear, and the queries just report them. An operation that
 * cannot get the lock within m_ulLockTimeoutMs gives up without touching the queue.
 */
#include "common/CircBuffer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

namespace {

// The stored record: seven header fields, the data, ulDataBufferSize, a NUL.
constexpr uint32_t kHeaderFields = 7;
constexpr uint32_t kHeaderBytes = kHeaderFields * sizeof(uint32_t);

void PutField(uint8_t* pucRecord, uint32_t ulIndex, uint32_t ulValue)
{
    std::memcpy(pucRecord + ulIndex * sizeof(uint32_t), &ulValue, sizeof(ulValue));
}

uint32_t GetField(const uint8_t* pucRecord, uint32_t ulIndex)
{
    uint32_t ulValue = 0;
    std::memcpy(&ulValue, pucRecord + ulIndex * sizeof(uint32_t), sizeof(ulValue));
    return ulValue;
}

}  // namespace

// The capacity counts messages in message mode and bytes in byte mode. pbError may be null.
CCircBuffer::CCircBuffer(uint32_t ulCapacity, bool* pbError)
    : m_bByteMode(false),
      m_ulLockTimeoutMs(CIRC_BUFFER_LOCK_TIMEOUT_MS),
      m_bFull(false),
      m_bEmpty(true),
      m_bOverflow(false),
      m_ulCapacity(ulCapacity),
      m_written(false, false)
{
    if (pbError != nullptr) {
        *pbError = false;
    }
}

CCircBuffer::~CCircBuffer() = default;

bool CCircBuffer::Write(const PASSTHRU_MSG* pMsg, uint32_t ulLength)
{
    const bool bStored = Store(pMsg, ulLength);
    if (bStored) {
        // Set after Store has released the lock, so a woken reader does not have to wait for this
        // writer to let go of it.
        m_written.Set();
    }
    return bStored;
}

bool CCircBuffer::WaitForWrite(uint32_t ulTimeoutMs)
{
    // Waits without holding the queue lock; otherwise no writer could store anything during the
    // wait.
    return m_written.Wait(ulTimeoutMs) == plat::WaitResult::Signaled;
}

bool CCircBuffer::Store(const PASSTHRU_MSG* pMsg, uint32_t ulLength)
{
    std::unique_lock<plat::CTimedMutex> lock(m_mutex, std::chrono::milliseconds(m_ulLockTimeoutMs));
    if (!lock.owns_lock() || pMsg == nullptr) {
        return false;
    }
    // A message without data may have a null data pointer.
    if (pMsg->ulDataSize > 0 && pMsg->pucDataBuffer == nullptr) {
        return false;
    }

    // Byte mode keeps only the data bytes; the header fields and ulLength are ignored.
    if (m_bByteMode) {
        return WriteBytes(pMsg->pucDataBuffer, pMsg->ulDataSize);
    }

    // With capacity 3 and three records stored, a fourth write drops the first record and sets the
    // overflow flag, and the count is back at 3 after the append.
    while (!m_entries.empty() && m_entries.size() >= m_ulCapacity) {
        m_entries.pop_front();
        m_bOverflow = true;
    }
    // A queue without room drops the message but still reports success, so Write sets the event
    // although nothing was stored.
    if (m_ulCapacity == 0) {
        m_bOverflow = true;
        return true;
    }
    // The record always has room for the whole message, whatever length the
    // writer gave.
    const uint32_t ulNeeded = pMsg->ulDataSize + CIRC_BUFFER_RECORD_OVERHEAD;
    const uint32_t ulRecordLength = std::max(ulLength, ulNeeded);
    SEntry entry;
    // The trailing parentheses zero the whole record, which supplies the closing NUL and clears
    // any room beyond the copied fields.
    entry.pucRecord.reset(new (std::nothrow) uint8_t[static_cast<size_t>(ulRecordLength) + 1]());
    if (!entry.pucRecord) {
        return false;
    }
    entry.ulLength = ulLength;
    uint8_t* pucRecord = entry.pucRecord.get();
    PutField(pucRecord, 0, pMsg->ulProtocolID);
    PutField(pucRecord, 1, pMsg->ulMsgHandle);
    PutField(pucRecord, 2, pMsg->ulRxStatus);
    PutField(pucRecord, 3, pMsg->ulTxFlags);
    PutField(pucRecord, 4, pMsg->ulTimeStamp);
    PutField(pucRecord, 5, pMsg->ulDataSize);
    PutField(pucRecord, 6, pMsg->ulExtraDataIndex);
    if (pMsg->ulDataSize > 0) {
        std::memcpy(pucRecord + kHeaderBytes, pMsg->pucDataBuffer, pMsg->ulDataSize);
    }
    // Copied with memcpy because the position depends on the data size and may be unaligned: 5
    // data bytes put this field at offset 28 + 5 = 33.
    std::memcpy(pucRecord + kHeaderBytes + pMsg->ulDataSize, &pMsg->ulDataBufferSize, sizeof(uint32_t));
    // Turns a failed allocation in the container into a false result, like the failed record
    // allocation above, instead of letting it leave Write as an exception.
    try {
        m_entries.push_back(std::move(entry));
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (m_entries.size() == m_ulCapacity) {
        m_bFull = true;
    }
    m_bEmpty = false;
    return true;
}

bool CCircBuffer::Read(void* pDest, uint32_t* pulCount)
{
    std::unique_lock<plat::CTimedMutex> lock(m_mutex, std::chrono::milliseconds(m_ulLockTimeoutMs));
    if (!lock.owns_lock() || pDest == nullptr || pulCount == nullptr) {
        return false;
    }
    if (m_bByteMode) {
        return ReadBytes(static_cast<uint8_t*>(pDest), pulCount);
    }
    // The mode also sets the meaning of the arguments: pDest is an array of messages here and a
    // byte array above, and the count is in the same unit.
    return ReadMessages(static_cast<PASSTHRU_MSG*>(pDest), pulCount);
}

// Called with the lock held. On entry *pulCount is the number of messages that pDest has room for,
// on return the number taken. The caller must have set pucDataBuffer and ulDataBufferSize in each
// of them.
bool CCircBuffer::ReadMessages(PASSTHRU_MSG* pDest, uint32_t* pulCount)
{
    const uint32_t ulWanted = *pulCount;
    uint32_t ulTaken = 0;
    while (ulTaken < ulWanted && !m_entries.empty()) {
        m_bFull = false;
        PASSTHRU_MSG& dest = pDest[ulTaken];
        const uint8_t* pucRecord = m_entries.front().pucRecord.get();
        const uint32_t ulStoredSize = GetField(pucRecord, 5);
        // Data beyond the caller's buffer is cut off, while ulDataSize still gives the stored
        // size: a 12-byte message read into an 8-byte buffer copies 8 bytes and reports 12.
        const uint32_t ulCopy = std::min(dest.ulDataBufferSize, ulStoredSize);
        dest.ulProtocolID = GetField(pucRecord, 0);
        dest.ulMsgHandle = GetField(pucRecord, 1);
        dest.ulRxStatus = GetField(pucRecord, 2);
        dest.ulTxFlags = GetField(pucRecord, 3);
        dest.ulTimeStamp = GetField(pucRecord, 4);
        dest.ulDataSize = ulStoredSize;
        dest.ulExtraDataIndex = GetField(pucRecord, 6);
        if (dest.pucDataBuffer != nullptr && ulCopy > 0) {
            std::memcpy(dest.pucDataBuffer, pucRecord + kHeaderBytes, ulCopy);
        }
        // Frees the record that pucRecord points into, so it has to follow the last copy.
        m_entries.pop_front();
        // Overflow therefore means that something was dropped since the last successful take or
        // Clear.
        m_bOverflow = false;
        ++ulTaken;
        if (m_entries.empty()) {
            m_bEmpty = true;
        }
    }
    *pulCount = ulTaken;
    // An empty queue is a success with count 0; false is left for a lock time-out or a null
    // argument.
    return true;
}

// Byte by byte, the stream keeps its newest m_ulCapacity bytes: what does
// not fit drops the oldest stored bytes first, then the message's own first
// bytes. Done as one drop and one append.
bool CCircBuffer::WriteBytes(const uint8_t* pucData, uint32_t ulSize)
{
    if (ulSize == 0) {
        return true;
    }
    if (m_ulCapacity == 0) {
        m_bOverflow = true;  // a queue without room drops every byte
        return true;
    }
    if (ulSize > m_ulCapacity) {
        // With capacity 10, a 14-byte message skips its first 4 bytes and keeps the last 10.
        pucData += ulSize - m_ulCapacity;
        ulSize = m_ulCapacity;
        m_bOverflow = true;
    }
    const size_t nTotal = m_bytes.size() + ulSize;
    if (nTotal > m_ulCapacity) {
        // With capacity 10, 8 stored bytes and 5 new ones make 13, so the 3 oldest go. The drop
        // never exceeds what is stored, because ulSize is at most the capacity by now.
        m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(nTotal - m_ulCapacity));
        m_bOverflow = true;
    }
    try {
        m_bytes.insert(m_bytes.end(), pucData, pucData + ulSize);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (m_bytes.size() == m_ulCapacity) {
        m_bFull = true;
    }
    m_bEmpty = false;
    return true;
}

bool CCircBuffer::ReadBytes(uint8_t* pucDest, uint32_t* pulCount)
{
    const size_t nTaken = std::min<size_t>(*pulCount, m_bytes.size());
    // Taking nothing leaves the flags alone, so a pending overflow stays visible.
    if (nTaken > 0) {
        std::copy_n(m_bytes.begin(), nTaken, pucDest);
        m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(nTaken));
        m_bFull = false;
        m_bOverflow = false;
        m_bEmpty = m_bytes.empty();
    }
    *pulCount = static_cast<uint32_t>(nTaken);
    return true;
}

void CCircBuffer::Clear()
{
    std::unique_lock<plat::CTimedMutex> lock(m_mutex, std::chrono::milliseconds(m_ulLockTimeoutMs));
    if (!lock.owns_lock()) {
        // On a lock time-out the content stays, and the caller is not told.
        return;
    }
    m_entries.clear();
    m_bytes.clear();
    m_bEmpty = true;
    m_bFull = false;
    m_bOverflow = false;
}

// The return value says whether the query worked, the answer goes to *pbEmpty, which is left
// unchanged on failure. IsFull and IsOverflow follow the same pattern.
bool CCircBuffer::IsEmpty(bool* pbEmpty)
{
    std::unique_lock<plat::CTimedMutex> lock(m_mutex, std::chrono::milliseconds(m_ulLockTimeoutMs));
    if (!lock.owns_lock() || pbEmpty == nullptr) {
        return false;
    }
    *pbEmpty = m_bEmpty;
    return true;
}

bool CCircBuffer::IsFull(bool* pbFull)
{
    std::unique_lock<plat::CTimedMutex> lock(m_mutex, std::chrono::milliseconds(m_ulLockTimeoutMs));
    if (!lock.owns_lock() || pbFull == nullptr) {
        return false;
    }
    *pbFull = m_bFull;
    return true;
}

bool CCircBuffer::IsOverflow(bool* pbOverflow)
{
    std::unique_lock<plat::CTimedMutex> lock(m_mutex, std::chrono::milliseconds(m_ulLockTimeoutMs));
    if (!lock.owns_lock() || pbOverflow == nullptr) {
        return false;
    }
    *pbOverflow = m_bOverflow;
    return true;
}
