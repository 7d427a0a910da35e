// The bounded record queue between LogRecord (the caller's thread) and the
// live log's writer thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "logshift/Logshift.h"
#include "platform/TimedMutex.h"

class CLiveLogQueue {
public:
    // Every entry holds one record of this size.
    static constexpr size_t kuiRecordSize = LOGSHIFT_RECORD_SIZE;
    // Longest wait for the queue's lock.
    static constexpr std::chrono::milliseconds kLockWait{5000};

    using Record = std::vector<uint8_t>;

    // ulMaxQueued must be at least 1 (the live log refuses 0).
    explicit CLiveLogQueue(uint32_t ulMaxQueued);
    CLiveLogQueue(const CLiveLogQueue&) = delete;
    CLiveLogQueue& operator=(const CLiveLogQueue&) = delete;

    // Appends a copy of the kuiRecordSize bytes at pvRecord. When the queue
    // is full the oldest records are dropped and the overflow flag is set.
    // Answers 0, 14 (lock time-out or queue closed) or 15 (no memory).
    int iPush(const void* pvRecord);

    // Waits at most tWait for a record or for the queue to be closed, then
    // moves every queued record, oldest first, to the end of aRecords.
    // False when the lock could not be taken.
    bool bTakeAll(std::deque<Record>& aRecords, std::chrono::milliseconds tWait);

    // Marks the queue closed (no more records are taken) and wakes the writer.
    void Close();

    bool bClosed();
    bool bOverflow();
    // True while no record is queued.
    bool bEmpty();

private:
    const uint32_t m_ulMaxQueued;
    plat::CTimedMutex m_mutex;
    std::condition_variable_any m_cvWork;
    std::deque<Record> m_aRecords;
    bool m_bClosed = false;
    bool m_bOverflow = false;
};
