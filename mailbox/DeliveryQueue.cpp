/*
 * Hands records from Push to Pop under one mutex. A set m_bClosed outranks the content of the
 * queue, so Close ends the waiting readers at once, and Open after it starts with an empty queue.
 */
#include "mailbox/DeliveryQueue.h"

CDeliveryQueue::CDeliveryQueue(size_t nCapacity) : m_nCapacity(nCapacity) {}

DELIVERY_PUSH CDeliveryQueue::Push(uint32_t ulProtocolID, const uint8_t* pucData, uint32_t ulSize)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Checked before the capacity, so what a closed queue refuses does not count as dropped.
    if (m_bClosed) {
        return DELIVERY_PUSH::Closed;
    }
    if (m_queue.size() >= m_nCapacity) {
        ++m_ullDropped;
        return DELIVERY_PUSH::Dropped;
    }
    SDeliveryRecord record;
    record.ulProtocolID = ulProtocolID;
    // A null pointer or a zero size still queues a record, with empty data.
    if (pucData != nullptr && ulSize > 0) {
        record.vecData.assign(pucData, pucData + ulSize);
    }
    m_queue.push_back(std::move(record));
    // Unlocked first, so the woken reader need not wait for the mutex.
    lock.unlock();
    m_cvReady.notify_one();
    return DELIVERY_PUSH::Queued;
}

bool CDeliveryQueue::Pop(SDeliveryRecord& record)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The condition is tested again after a wake, so a spurious one never reaches front() on an
    // empty queue.
    m_cvReady.wait(lock, [this]() { return m_bClosed || !m_queue.empty(); });
    if (m_bClosed) {
        return false;
    }
    record = std::move(m_queue.front());
    m_queue.pop_front();
    return true;
}

void CDeliveryQueue::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.clear();
}

void CDeliveryQueue::Close()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bClosed = true;
        m_queue.clear();
    }
    m_cvReady.notify_all();
}

void CDeliveryQueue::Open()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bClosed = false;
}

size_t CDeliveryQueue::Size() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queue.size();
}

uint64_t CDeliveryQueue::DroppedCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ullDropped;
}
