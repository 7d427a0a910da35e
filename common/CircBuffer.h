// CCircBuffer: the bounded first-in-first-out queue of a channel. In message
// mode it stores copies of PASSTHRU_MSG records; in byte mode a plain byte
// stream. It never refuses for lack of room: a full queue drops its oldest
// entry (or byte) and raises the overflow flag.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "common/J2534Defs.h"
#include "platform/Event.h"
#include "platform/TimedMutex.h"

enum : uint32_t {
    CIRC_BUFFER_LOCK_TIMEOUT_MS = 5000,
    // Stored message record: seven 32-bit header fields, the data, the
    // writer's ulDataBufferSize; callers pass ulDataSize + this as the length.
    CIRC_BUFFER_RECORD_OVERHEAD = 32,
};

class CCircBuffer {
public:
    // The error flag is always set to false.
    CCircBuffer(uint32_t ulCapacity, bool* pbError);
    ~CCircBuffer();
    CCircBuffer(const CCircBuffer&) = delete;
    CCircBuffer& operator=(const CCircBuffer&) = delete;

    // Stores a copy (message mode) or the data bytes (byte mode). False when
    // the lock was not had, the message is null or memory ran out.
    bool Write(const PASSTHRU_MSG* pMsg, uint32_t ulLength);
    // Message mode: pDest is an array of PASSTHRU_MSG whose pucDataBuffer and
    // ulDataBufferSize the caller has set; the data is cut to the buffer while
    // ulDataSize reports the stored size. Byte mode: pDest is a byte buffer.
    // *pulCount: in the most to take, out the number taken.
    bool Read(void* pDest, uint32_t* pulCount);
    // Waits at most ulTimeoutMs for a Write that stored something since the
    // last wait (one that came before the wait counts); true when one did.
    // Readers wait here instead of polling the queue.
    bool WaitForWrite(uint32_t ulTimeoutMs);
    void Clear();
    bool IsEmpty(bool* pbEmpty);
    bool IsFull(bool* pbFull);
    bool IsOverflow(bool* pbOverflow);

    // False: message mode. The owner sets it right after construction.
    bool m_bByteMode;

protected:
    // The guard of every member; tests hold it to provoke time-outs.
    plat::CTimedMutex& LockForTest() { return m_mutex; }
    uint32_t m_ulLockTimeoutMs;

private:
    struct SEntry {
        std::unique_ptr<uint8_t[]> pucRecord;
        uint32_t ulLength;
    };

    bool Store(const PASSTHRU_MSG* pMsg, uint32_t ulLength);
    bool ReadMessages(PASSTHRU_MSG* pDest, uint32_t* pulCount);
    bool WriteBytes(const uint8_t* pucData, uint32_t ulSize);
    bool ReadBytes(uint8_t* pucDest, uint32_t* pulCount);

    bool m_bFull;
    bool m_bEmpty;
    bool m_bOverflow;
    std::deque<uint8_t> m_bytes;
    uint32_t m_ulCapacity;
    std::deque<SEntry> m_entries;
    plat::CTimedMutex m_mutex;
    plat::CEvent m_written;  // auto-reset: set by every Write that stored something
};
