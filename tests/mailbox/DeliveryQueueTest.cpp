// The delivery queue between the receive callback and the delivery thread:
// order, the bound with its drop count, and the close that ends a waiting
// delivery thread.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "mailbox/DeliveryQueue.h"

namespace {

using Bytes = std::vector<uint8_t>;

DELIVERY_PUSH Push(CDeliveryQueue& queue, uint32_t ulProtocolID, const Bytes& vecData)
{
    return queue.Push(ulProtocolID, vecData.data(), static_cast<uint32_t>(vecData.size()));
}

// A full queue drops the newest record and counts it; what was queued comes
// out whole and in order.
TEST(DeliveryQueueTest, AFullQueueDropsTheNewestAndCountsIt)
{
    CDeliveryQueue queue(2);
    EXPECT_EQ(Push(queue, 5, {1, 2, 3}), DELIVERY_PUSH::Queued);
    EXPECT_EQ(Push(queue, 0x9780, {4}), DELIVERY_PUSH::Queued);
    EXPECT_EQ(Push(queue, 5, {5}), DELIVERY_PUSH::Dropped);
    EXPECT_EQ(Push(queue, 5, {6}), DELIVERY_PUSH::Dropped);
    EXPECT_EQ(queue.DroppedCount(), 2u);
    EXPECT_EQ(queue.Size(), 2u);

    SDeliveryRecord record;
    ASSERT_TRUE(queue.Pop(record));
    EXPECT_EQ(record.ulProtocolID, 5u);
    EXPECT_EQ(record.vecData, (Bytes{1, 2, 3}));
    ASSERT_TRUE(queue.Pop(record));
    EXPECT_EQ(record.ulProtocolID, 0x9780u);
    EXPECT_EQ(record.vecData, (Bytes{4}));

    // Room again: the next record is taken; the count stays.
    EXPECT_EQ(Push(queue, 5, {7}), DELIVERY_PUSH::Queued);
    EXPECT_EQ(queue.DroppedCount(), 2u);
    queue.Clear();
    EXPECT_EQ(queue.Size(), 0u);
}

// Close wakes a delivery thread that waits on an empty queue and refuses
// records until the queue opens again.
TEST(DeliveryQueueTest, CloseEndsAWaitingPopAndOpenTakesRecordsAgain)
{
    CDeliveryQueue queue(4);
    bool bPopped = true;
    std::thread waiter([&]() {
        SDeliveryRecord record;
        bPopped = queue.Pop(record);
    });
    queue.Close();
    waiter.join();
    EXPECT_FALSE(bPopped);
    EXPECT_EQ(Push(queue, 5, {1}), DELIVERY_PUSH::Closed);
    EXPECT_EQ(queue.DroppedCount(), 0u) << "a closed queue counts nothing as dropped";

    queue.Open();
    EXPECT_EQ(Push(queue, 5, {1}), DELIVERY_PUSH::Queued);
    SDeliveryRecord record;
    EXPECT_TRUE(queue.Pop(record));
}

}  // namespace
