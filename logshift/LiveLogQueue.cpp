/*
 * Hands records from the logging caller to the writer thread through a bounded deque guarded by
 * one timed mutex. iPush copies a record in and signals m_cvWork; bTakeAll sleeps on that
 * condition and takes the whole backlog in one go. Close ends the intake but leaves queued records
 * in place, so they can still be drained afterwards.
 */
#include "logshift/LiveLogQueue.h"

#include <cstring>
#include <iterator>
#include <new>

// The writer holds the lock only to move records, never while writing.

CLiveLogQueue::CLiveLogQueue(uint32_t ulMaxQueued) : m_ulMaxQueued(ulMaxQueued == 0 ? 1 : ulMaxQueued) {}

int CLiveLogQueue::iPush(const void* pvRecord)
{
    std::unique_lock<plat::CTimedMutex> lock(m_mutex, std::defer_lock);
    if (!lock.try_lock_for(kLockWait)) {
        return LOGSHIFT_ERR_QUEUE_LOCK;
    }
    if (m_bClosed) {
        return LOGSHIFT_ERR_QUEUE_LOCK;
    }
    // With a limit of 3 and 3 records waiting, one is dropped here and the push below brings the
    // count back to 3.
    while (m_aRecords.size() >= m_ulMaxQueued) {
        m_aRecords.pop_front();
        m_bOverflow = true;
    }
    try {
        Record aucEntry(kuiRecordSize);
        std::memcpy(aucEntry.data(), pvRecord, kuiRecordSize);
        m_aRecords.push_back(std::move(aucEntry));
    } catch (const std::bad_alloc&) {
        return LOGSHIFT_ERR_QUEUE_LOCK2;
    }
    lock.unlock();
    m_cvWork.notify_one();
    return LOGSHIFT_OK;
}

bool CLiveLogQueue::bTakeAll(std::deque<Record>& aRecords, std::chrono::milliseconds tWait)
{
    std::unique_lock<plat::CTimedMutex> lock(m_mutex, std::defer_lock);
    if (!lock.try_lock_for(kLockWait)) {
        return false;
    }
    // The predicate is tested before sleeping and after each wake-up, so an earlier notification
    // is not lost. A time-out still answers true, with nothing added.
    m_cvWork.wait_for(lock, tWait, [this] { return m_bClosed || !m_aRecords.empty(); });
    aRecords.insert(aRecords.end(), std::make_move_iterator(m_aRecords.begin()),
                    std::make_move_iterator(m_aRecords.end()));
    m_aRecords.clear();
    return true;
}

void CLiveLogQueue::Close()
{
    {
        std::lock_guard<plat::CTimedMutex> lock(m_mutex);
        m_bClosed = true;
    }
    m_cvWork.notify_all();
}

bool CLiveLogQueue::bClosed()
{
    std::lock_guard<plat::CTimedMutex> lock(m_mutex);
    return m_bClosed;
}

bool CLiveLogQueue::bOverflow()
{
    std::lock_guard<plat::CTimedMutex> lock(m_mutex);
    return m_bOverflow;
}

bool CLiveLogQueue::bEmpty()
{
    std::lock_guard<plat::CTimedMutex> lock(m_mutex);
    return m_aRecords.empty();
}
