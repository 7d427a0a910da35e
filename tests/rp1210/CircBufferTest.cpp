// The RP1210 build's ring: refuses when full, reports and drops an overflow
// once, reports the stored size to a short buffer.
#include <gtest/gtest.h>

#include "Rp1210TestSupport.h"
#include "common/rp1210/CircBuffer.h"

using rp1210test::CMsg;

namespace {

// The ring's own answer comes back, false for a refusal. Callers that fill a ring on purpose
// ignore it; the others assert it.
bool Write(CCircBuffer& ring, uint8_t ucFirst, uint32_t ulSize = 3)
{
    std::vector<uint8_t> vecData(ulSize, ucFirst);
    CMsg msg(CAN, vecData);
    // The second argument is the size of the whole record, data plus CIRC_BUFFER_RECORD_OVERHEAD,
    // so a 3-byte message passes 3 plus the overhead.
    return ring.Write(msg.Get(), msg.Get()->ulDataSize + CIRC_BUFFER_RECORD_OVERHEAD);
}

// Reads at most ulWanted messages into 16-byte buffers; the first bytes read.
std::vector<uint8_t> ReadFirstBytes(CCircBuffer& ring, uint32_t ulWanted)
{
    std::vector<std::unique_ptr<CMsg>> vecMsgs;
    std::vector<PASSTHRU_MSG> vecRecords;
    for (uint32_t i = 0; i < ulWanted; ++i) {
        vecMsgs.push_back(std::make_unique<CMsg>(0, std::vector<uint8_t>{}, 0, 0, 16));
        // The record is a plain struct copy that shares its data pointer with the CMsg, so vecMsgs
        // has to stay in scope until the bytes have been picked out below.
        vecRecords.push_back(*vecMsgs.back()->Get());
    }
    // The count goes both ways: in, the records offered; out, the messages delivered. Asking for 5
    // of 2 queued messages returns true with a count of 2.
    uint32_t ulCount = ulWanted;
    EXPECT_TRUE(ring.Read(vecRecords.data(), &ulCount));
    std::vector<uint8_t> vecFirst;
    for (uint32_t i = 0; i < ulCount; ++i) {
        // Byte 0 is taken without a look at ulDataSize, so this helper suits only messages of at
        // least one byte.
        vecFirst.push_back(vecRecords[i].pucDataBuffer[0]);
    }
    return vecFirst;
}

}  // namespace

TEST(Rp1210CircBuffer, FullRingRefusesTheNewMessageAndKeepsTheQueuedOnes)
{
    CCircBuffer ring(2, nullptr);
    ASSERT_TRUE(Write(ring, 0xA1));
    ASSERT_TRUE(Write(ring, 0xA2));
    bool bFull = false;
    ASSERT_TRUE(ring.IsFull(&bFull));
    EXPECT_TRUE(bFull);

    EXPECT_FALSE(Write(ring, 0xA3)) << "a full ring refuses instead of dropping its oldest message";
    EXPECT_EQ(ReadFirstBytes(ring, 5), (std::vector<uint8_t>{0xA1, 0xA2}));
}

TEST(Rp1210CircBuffer, OverflowIsFlushedAndReportedOnce)
{
    CCircBuffer ring(2, nullptr);
    Write(ring, 1);
    Write(ring, 2);
    Write(ring, 3);  // refused: overflow
    bool bOverflow = false;
    ASSERT_TRUE(ring.FlushIfOverflow(&bOverflow));
    EXPECT_TRUE(bOverflow);
    bool bEmpty = false;
    ASSERT_TRUE(ring.IsEmpty(&bEmpty));
    EXPECT_TRUE(bEmpty) << "an overflowed ring is emptied by the flush";
    // bOverflow is still true from the first flush, so the false expected next must be written by
    // this call.
    ASSERT_TRUE(ring.FlushIfOverflow(&bOverflow));
    EXPECT_FALSE(bOverflow) << "the overflow is reported once";

    ASSERT_TRUE(Write(ring, 4)) << "the ring starts afresh";
    EXPECT_EQ(ReadFirstBytes(ring, 5), (std::vector<uint8_t>{4}));
}

TEST(Rp1210CircBuffer, ReadingAMessageClearsTheOverflowFlag)
{
    CCircBuffer ring(1, nullptr);
    Write(ring, 1);
    Write(ring, 2);  // refused
    EXPECT_EQ(ReadFirstBytes(ring, 1), (std::vector<uint8_t>{1}));
    // Starts as true so that the check passes only if FlushIfOverflow writes false.
    bool bOverflow = true;
    ASSERT_TRUE(ring.FlushIfOverflow(&bOverflow));
    EXPECT_FALSE(bOverflow);
}

TEST(Rp1210CircBuffer, ShortBufferTakesWhatFitsAndTheRecordKeepsTheStoredSize)
{
    CCircBuffer ring(4, nullptr);
    CMsg sent(CAN, {1, 2, 3, 4, 5, 6}, 0x100, 0);
    ASSERT_TRUE(ring.Write(sent.Get(), 6 + CIRC_BUFFER_RECORD_OVERHEAD));

    // The vector holds 8 bytes but the record declares 4. The last four 0xEE bytes are guards: a
    // copy of all 6 stored bytes would overwrite two of them.
    std::vector<uint8_t> vecBuffer(8, 0xEE);
    PASSTHRU_MSG stRecord = {};
    stRecord.pucDataBuffer = vecBuffer.data();
    stRecord.ulDataBufferSize = 4;
    uint32_t ulCount = 1;
    ASSERT_TRUE(ring.Read(&stRecord, &ulCount));
    ASSERT_EQ(ulCount, 1u);
    EXPECT_EQ(stRecord.ulDataSize, 6u) << "the stored size, not the bytes copied";
    EXPECT_EQ(stRecord.ulTxFlags, 0x100u);
    EXPECT_EQ(stRecord.ulDataBufferSize, 4u) << "the caller's buffer fields stay";
    EXPECT_EQ(vecBuffer, (std::vector<uint8_t>{1, 2, 3, 4, 0xEE, 0xEE, 0xEE, 0xEE})) << "nothing past the buffer";
    bool bEmpty = false;
    ring.IsEmpty(&bEmpty);
    EXPECT_TRUE(bEmpty) << "the message is removed";
}

TEST(Rp1210CircBuffer, ReadMovesWhatThereIsAndZeroLengthMessagesPass)
{
    CCircBuffer ring(8, nullptr);
    Write(ring, 1);
    // An empty message between two others shows that it takes a record of its own: it must come
    // back as record 1 with size 0, and the 3 behind it as record 2.
    Write(ring, 0, 0);
    Write(ring, 3);
    std::vector<std::unique_ptr<CMsg>> vecMsgs;
    PASSTHRU_MSG astRecords[5];
    for (PASSTHRU_MSG& stRecord : astRecords) {
        vecMsgs.push_back(std::make_unique<CMsg>(0, std::vector<uint8_t>{}, 0, 0, 16));
        stRecord = *vecMsgs.back()->Get();
    }
    uint32_t ulCount = 5;
    ASSERT_TRUE(ring.Read(astRecords, &ulCount));
    EXPECT_EQ(ulCount, 3u);
    EXPECT_EQ(astRecords[1].ulDataSize, 0u);
    EXPECT_EQ(astRecords[2].pucDataBuffer[0], 3);
    bool bEmpty = false;
    ring.IsEmpty(&bEmpty);
    EXPECT_TRUE(bEmpty);
}
