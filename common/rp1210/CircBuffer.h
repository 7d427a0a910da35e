// CCircBuffer, RP1210 build: the bounded first-in-first-out queue of message
// copies of a channel (one receive ring, one transmit ring). A full ring
// refuses the new message and raises the overflow flag; the next read of the
// channel empties an overflowed ring at once (FlushIfOverflow), or, where the
// build reads through an overflow, only looks at the flag (IsOverflowed).
// No byte mode.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "common/J2534Defs.h"
#include "platform/TimedMutex.h"

enum : uint32_t {
    CIRC_BUFFER_LOCK_TIMEOUT_MS = 5000,
    // Writers give ulDataSize + this: the 24-byte header and ulDataBufferSize.
    CIRC_BUFFER_RECORD_OVERHEAD = 28,
    CIRC_BUFFER_DEFAULT_MESSAGES = 8192,  // capacity of a ring asked for with size 0
};

class CCircBuffer {
public:
    // The error flag is always set to false.
    CCircBuffer(uint32_t ulCapacity, bool* pbError);
    ~CCircBuffer();
    CCircBuffer(const CCircBuffer&) = delete;
    CCircBuffer& operator=(const CCircBuffer&) = delete;

    // Stores a copy of the header and ulDataSize data bytes. False when the
    // lock was not had, the message is null, memory ran out, or the ring is
    // full (which also sets the overflow flag; the queued messages stay).
    bool Write(const PASSTHRU_MSG* pMsg, uint32_t ulLength);
    // Moves up to *pulCount messages, oldest first, into the caller's records
    // (whose pucDataBuffer and ulDataBufferSize the caller set). The data is
    // cut to the buffer while ulDataSize reports the stored size. *pulCount
    // out: the number moved. Each message read clears the overflow flag.
    bool Read(PASSTHRU_MSG* pMsgs, uint32_t* pulCount);
    void Clear();
    // *pbOverflow: the overflow flag; an overflowed ring is emptied and the
    // flag cleared. False when the lock was not had.
    bool FlushIfOverflow(bool* pbOverflow);
    // *pbOverflow: the overflow flag; the ring is left as it is. False when
    // the lock was not had.
    bool IsOverflowed(bool* pbOverflow);
    bool IsEmpty(bool* pbEmpty);
    bool IsFull(bool* pbFull);

protected:
    // The guard of every member; tests hold it to provoke time-outs.
    plat::CTimedMutex& LockForTest() { return m_mutex; }
    uint32_t m_ulLockTimeoutMs;

private:
    struct SEntry {
        std::unique_ptr<uint8_t[]> pucRecord;  // header, data, ulDataBufferSize
        uint32_t ulLength;
    };

    void ClearLocked();

    bool m_bFull;
    bool m_bEmpty;
    bool m_bOverflow;
    uint32_t m_ulCapacity;
    std::deque<SEntry> m_entries;
    plat::CTimedMutex m_mutex;
};
