// The bounded queue between the device's receive thread and the wrapper's
// delivery thread: the receive callback copies each record in and returns
// at once; the delivery thread takes them out in order. A full queue drops
// the newest record and counts it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

// What became of a record handed to Push.
enum class DELIVERY_PUSH : uint8_t {
    Queued,
    Dropped,  // the queue was full: the record is counted and dropped
    Closed,   // the queue is closed: nothing is taken
};

// One record of a channel, as the layer delivered it.
struct SDeliveryRecord {
    uint32_t ulProtocolID = 0;
    std::vector<uint8_t> vecData;
};

class CDeliveryQueue {
public:
    explicit CDeliveryQueue(size_t nCapacity);
    CDeliveryQueue(const CDeliveryQueue&) = delete;
    CDeliveryQueue& operator=(const CDeliveryQueue&) = delete;

    // Copies a record in.
    DELIVERY_PUSH Push(uint32_t ulProtocolID, const uint8_t* pucData, uint32_t ulSize);
    // Waits for the oldest record and takes it; false once the queue is
    // closed.
    bool Pop(SDeliveryRecord& record);
    // Drops every waiting record.
    void Clear();
    // Wakes every Pop with false; Push refuses until Open.
    void Close();
    void Open();

    size_t Size() const;
    // Records dropped because the queue was full, since it was made.
    uint64_t DroppedCount() const;

private:
    const size_t m_nCapacity;
    mutable std::mutex m_mutex;
    std::condition_variable m_cvReady;
    std::deque<SDeliveryRecord> m_queue;
    uint64_t m_ullDropped = 0;
    bool m_bClosed = false;
};
