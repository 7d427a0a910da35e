/*
 * Drives CCircBuffer in its two modes, whole messages and plain bytes, against the rule that a
 * full ring takes new data by dropping the oldest. Numbered builds messages that carry their own
 * sequence number, Write stores them, SReadBuffers supplies the destinations for reading, and
 * FlagsOf takes the empty, full and overflow state between steps. Later tests add a second thread:
 * one for a concurrent writer, one that sits on the ring's lock until calls time out, and one that
 * waits for a write. Byte mode has to be chosen before the first write, and the count given to
 * Read goes in as the room available and comes back as the amount taken.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "common/CircBuffer.h"
#include "support/TestMsg.h"

namespace {

using fw1test::CMsg;

// A message whose handle and first data bytes carry a sequence number.
CMsg Numbered(uint32_t ulNumber, size_t nSize = 4)
{
    // The number is laid out high byte first in at most four bytes, so 258 gives 00 00 01 02.
    // Bytes after the fourth stay 0, and a size below 4 keeps only the high bytes, which would
    // lose small numbers.
    std::vector<uint8_t> vecData(nSize, 0);
    for (size_t i = 0; i < nSize && i < 4; ++i)
        vecData[i] = static_cast<uint8_t>(ulNumber >> (8 * (3 - i)));
    CMsg msg(CAN, vecData);
    msg.Get()->ulMsgHandle = ulNumber;
    // Ten times the handle, so a reader can tell that the time stamp belongs to the same message
    // and was not copied from the handle.
    msg.Get()->ulTimeStamp = ulNumber * 10;
    return msg;
}

bool Write(CCircBuffer& ring, CMsg& msg)
{
    // The record length is the data size plus the fixed overhead, which is what the ring expects
    // from an ordinary caller; the test with length 0 calls ring.Write directly instead.
    return ring.Write(msg.Get(), msg.Get()->ulDataSize + CIRC_BUFFER_RECORD_OVERHEAD);
}

struct SFlags {
    bool bEmpty = false;
    bool bFull = false;
    bool bOverflow = false;
};

// Asks the three queries one after another, each under EXPECT_TRUE, because a query that cannot
// get the lock returns false and would leave the default false in the flag. The three answers are
// not one snapshot if another thread writes in between.
SFlags FlagsOf(CCircBuffer& ring)
{
    SFlags flags;
    EXPECT_TRUE(ring.IsEmpty(&flags.bEmpty));
    EXPECT_TRUE(ring.IsFull(&flags.bFull));
    EXPECT_TRUE(ring.IsOverflow(&flags.bOverflow));
    return flags;
}

// Destination records with their own buffers.
struct SReadBuffers {
    // Gives each record a buffer of its own filled with 0xEE, so bytes the ring did not write can
    // be recognised. The records point into vecData, so resizing an inner vector means setting
    // pucDataBuffer again, and a copy of this struct would still point into the original.
    explicit SReadBuffers(size_t nCount, uint32_t ulBufferSize = 64)
        : vecData(nCount, std::vector<uint8_t>(ulBufferSize, 0xEE)), vecMsgs(nCount)
    {
        for (size_t i = 0; i < nCount; ++i) {
            vecMsgs[i] = PASSTHRU_MSG{};
            vecMsgs[i].pucDataBuffer = vecData[i].data();
            vecMsgs[i].ulDataBufferSize = ulBufferSize;
        }
    }
    std::vector<std::vector<uint8_t>> vecData;
    std::vector<PASSTHRU_MSG> vecMsgs;
};

TEST(CircBufferTest, FullQueueDropsOldestAndFlagsOverflowUntilARead)
{
    // Starts as true so that the false checked below must have been written by the constructor.
    bool bError = true;
    CCircBuffer ring(4128, &bError);
    EXPECT_FALSE(bError);
    SFlags flags = FlagsOf(ring);
    EXPECT_TRUE(flags.bEmpty);
    EXPECT_FALSE(flags.bFull);

    // Exactly as many messages as the ring holds: it becomes full, but nothing has been lost yet,
    // so overflow must stay clear.
    for (uint32_t n = 1; n <= 4128; ++n) {
        CMsg msg = Numbered(n);
        ASSERT_TRUE(Write(ring, msg));
    }
    flags = FlagsOf(ring);
    EXPECT_TRUE(flags.bFull);
    EXPECT_FALSE(flags.bOverflow);

    CMsg last = Numbered(4129);
    ASSERT_TRUE(Write(ring, last));  // never refused
    flags = FlagsOf(ring);
    EXPECT_TRUE(flags.bFull);
    EXPECT_TRUE(flags.bOverflow);
    EXPECT_FALSE(flags.bEmpty);

    // One read of a single message is enough to clear both full and overflow, although 4127
    // messages are still stored.
    SReadBuffers one(1);
    uint32_t ulCount = 1;
    ASSERT_TRUE(ring.Read(one.vecMsgs.data(), &ulCount));
    ASSERT_EQ(1u, ulCount);
    EXPECT_EQ(2u, one.vecMsgs[0].ulMsgHandle);  // message 1 was dropped
    flags = FlagsOf(ring);
    EXPECT_FALSE(flags.bFull);
    EXPECT_FALSE(flags.bOverflow);

    // Asks for more than is left. Messages 1 (dropped) and 2 (read) are gone, so 3 to 4129 remain,
    // which is 4127 messages, and index i holds number i + 3.
    SReadBuffers rest(5000);
    ulCount = 5000;
    ASSERT_TRUE(ring.Read(rest.vecMsgs.data(), &ulCount));
    ASSERT_EQ(4127u, ulCount);
    for (uint32_t i = 0; i < ulCount; ++i) {
        ASSERT_EQ(i + 3, rest.vecMsgs[i].ulMsgHandle);
        ASSERT_EQ((i + 3) * 10, rest.vecMsgs[i].ulTimeStamp);
    }
    EXPECT_TRUE(FlagsOf(ring).bEmpty);
}

TEST(CircBufferTest, ReadTakesAtMostWhatIsStored)
{
    struct SCase {
        uint32_t ulStored;
        uint32_t ulAsked;
        uint32_t ulTaken;
        bool bEmptyAfter;
    };
    // Columns are stored, asked, taken, empty afterwards. Asking for more than is stored is no
    // error, and neither is asking for 0: the last case succeeds, takes nothing and leaves both
    // messages in place.
    const SCase kCases[] = {{3, 10, 3, true}, {0, 5, 0, true}, {5, 2, 2, false}, {4, 4, 4, true}, {2, 0, 0, false}};
    for (const SCase& c : kCases) {
        SCOPED_TRACE(::testing::Message() << c.ulStored << " stored, " << c.ulAsked << " asked");
        // Room for 16 messages while at most 5 are stored, so no case here can drop anything.
        CCircBuffer ring(16, nullptr);
        for (uint32_t n = 1; n <= c.ulStored; ++n) {
            CMsg msg = Numbered(n);
            ASSERT_TRUE(Write(ring, msg));
        }
        SReadBuffers buffers(16);
        // Read overwrites this with the number taken, so it is set anew for each case.
        uint32_t ulCount = c.ulAsked;
        ASSERT_TRUE(ring.Read(buffers.vecMsgs.data(), &ulCount));
        EXPECT_EQ(c.ulTaken, ulCount);
        for (uint32_t i = 0; i < ulCount; ++i)
            EXPECT_EQ(i + 1, buffers.vecMsgs[i].ulMsgHandle);
        EXPECT_EQ(c.bEmptyAfter, FlagsOf(ring).bEmpty);
    }
}

TEST(CircBufferTest, ReadCutsDataToTheBufferButReportsTheStoredSize)
{
    CCircBuffer ring(4, nullptr);
    // Twelve data bytes with distinct flags and status, so that a header field copied into the
    // wrong place shows up below.
    CMsg msg(ISO15765, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 0x40, 0x100);
    msg.Get()->ulExtraDataIndex = 12;
    ASSERT_TRUE(Write(ring, msg));

    SReadBuffers small(1, 8);
    // The resize may move the storage, hence the pointer is set again on the next line.
    // ulDataBufferSize stays 8, so the ring must not touch the last two bytes.
    small.vecData[0].resize(10, 0xEE);  // two guard bytes beyond the declared buffer
    small.vecMsgs[0].pucDataBuffer = small.vecData[0].data();
    uint32_t ulCount = 1;
    ASSERT_TRUE(ring.Read(small.vecMsgs.data(), &ulCount));
    ASSERT_EQ(1u, ulCount);
    const PASSTHRU_MSG& got = small.vecMsgs[0];
    // The stored size, 12, is reported although only 8 bytes were copied; a caller sees the cut by
    // comparing it with ulDataBufferSize.
    EXPECT_EQ(12u, got.ulDataSize);
    EXPECT_EQ(8u, got.ulDataBufferSize);
    // The buffer pointer and its size belong to the caller and must survive the copying of the
    // header from the ring.
    EXPECT_EQ(small.vecData[0].data(), got.pucDataBuffer);
    EXPECT_EQ(static_cast<uint32_t>(ISO15765), got.ulProtocolID);
    EXPECT_EQ(0x40u, got.ulTxFlags);
    EXPECT_EQ(0x100u, got.ulRxStatus);
    EXPECT_EQ(12u, got.ulExtraDataIndex);
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 0xEE, 0xEE}), small.vecData[0]);
}

TEST(CircBufferTest, RecordLengthBelowTheMessageSizeStillStoresTheWholeMessage)
{
    CCircBuffer ring(4, nullptr);
    CMsg msg(CAN, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2});
    // A length of 0 is less than the message itself needs; the ring must go by ulDataSize and not
    // cut the record.
    ASSERT_TRUE(ring.Write(msg.Get(), 0));
    SReadBuffers buffers(1);
    uint32_t ulCount = 1;
    ASSERT_TRUE(ring.Read(buffers.vecMsgs.data(), &ulCount));
    ASSERT_EQ(1u, ulCount);
    EXPECT_EQ(12u, buffers.vecMsgs[0].ulDataSize);
    // The twelfth byte, value 2, proves that the data was kept to its end.
    EXPECT_EQ(2u, buffers.vecData[0][11]);
}

TEST(CircBufferTest, RefusesNullArguments)
{
    CCircBuffer ring(4, nullptr);
    EXPECT_FALSE(ring.Write(nullptr, 32));
    PASSTHRU_MSG noData{};
    noData.ulDataSize = 4;  // data promised but no buffer
    EXPECT_FALSE(ring.Write(&noData, 36));
    uint32_t ulCount = 1;
    EXPECT_FALSE(ring.Read(nullptr, &ulCount));
    // None of the refused calls may leave a partial record behind.
    EXPECT_TRUE(FlagsOf(ring).bEmpty);
}

TEST(CircBufferTest, ByteModeKeepsTheNewestBytes)
{
    CCircBuffer ring(8, nullptr);
    ring.m_bByteMode = true;
    // A write without data succeeds in byte mode but stores nothing, so the ring still counts as
    // empty.
    CMsg empty(0x12001, {});
    ASSERT_TRUE(Write(ring, empty));
    EXPECT_TRUE(FlagsOf(ring).bEmpty);

    CMsg first(0x12001, {1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_TRUE(Write(ring, first));
    SFlags flags = FlagsOf(ring);
    EXPECT_TRUE(flags.bFull);
    EXPECT_FALSE(flags.bOverflow);
    EXPECT_FALSE(flags.bEmpty);

    // Five bytes into a full ring of eight push out 1 to 5, leaving 6 to 13.
    CMsg second(0x12001, {9, 10, 11, 12, 13});
    ASSERT_TRUE(Write(ring, second));
    flags = FlagsOf(ring);
    EXPECT_TRUE(flags.bFull);
    EXPECT_TRUE(flags.bOverflow);

    std::vector<uint8_t> vecOut(20, 0);
    // In byte mode the count is in bytes, not messages. This first read takes 6, 7 and 8 and is
    // enough to clear full and overflow.
    uint32_t ulCount = 3;
    ASSERT_TRUE(ring.Read(vecOut.data(), &ulCount));
    EXPECT_EQ(3u, ulCount);
    flags = FlagsOf(ring);
    EXPECT_FALSE(flags.bFull);
    EXPECT_FALSE(flags.bOverflow);
    ulCount = 20;
    // Appends behind the three bytes already read, so that one comparison covers the order across
    // both reads.
    ASSERT_TRUE(ring.Read(vecOut.data() + 3, &ulCount));
    EXPECT_EQ(5u, ulCount);
    vecOut.resize(8);
    EXPECT_EQ((std::vector<uint8_t>{6, 7, 8, 9, 10, 11, 12, 13}), vecOut);
    EXPECT_TRUE(FlagsOf(ring).bEmpty);
}

// Byte mode keeps the newest bytes whatever the sizes: a write that does not
// fit drops the oldest stored bytes, and a write longer than the whole ring
// keeps only its own last bytes.
TEST(CircBufferTest, ByteModeWritesOfEverySizeKeepTheNewestBytes)
{
    struct SCase {
        const char* pszName;
        std::vector<uint8_t> vecStored;
        std::vector<uint8_t> vecWritten;
        std::vector<uint8_t> vecExpected;
        bool bFull;
        bool bOverflow;
    };
    // The ring holds 6 bytes. In "drops the oldest" 4 + 3 = 7 bytes are one too many, so only the
    // 1 goes; in "longer than the ring" the 8 new bytes push out everything stored and lose their
    // own first two. The last case shows that overflow is also flagged when only bytes of the
    // write itself were lost.
    const SCase aCases[] = {
        {"fits", {1, 2}, {3, 4}, {1, 2, 3, 4}, false, false},
        {"fills exactly", {1, 2, 3}, {4, 5, 6}, {1, 2, 3, 4, 5, 6}, true, false},
        {"drops the oldest", {1, 2, 3, 4}, {5, 6, 7}, {2, 3, 4, 5, 6, 7}, true, true},
        {"longer than the ring", {1, 2}, {10, 11, 12, 13, 14, 15, 16, 17}, {12, 13, 14, 15, 16, 17}, true, true},
        {"longer than an empty ring", {}, {10, 11, 12, 13, 14, 15, 16}, {11, 12, 13, 14, 15, 16}, true, true},
    };
    for (const SCase& test : aCases) {
        SCOPED_TRACE(test.pszName);
        CCircBuffer ring(6, nullptr);
        ring.m_bByteMode = true;
        CMsg stored(0x12001, test.vecStored);
        CMsg written(0x12001, test.vecWritten);
        ASSERT_TRUE(Write(ring, stored));
        ASSERT_TRUE(Write(ring, written));
        const SFlags flags = FlagsOf(ring);
        EXPECT_EQ(test.bFull, flags.bFull);
        EXPECT_EQ(test.bOverflow, flags.bOverflow);
        EXPECT_FALSE(flags.bEmpty);

        std::vector<uint8_t> vecOut(16, 0);
        // 16 is more than the ring can hold, so a single read must empty it.
        uint32_t ulCount = static_cast<uint32_t>(vecOut.size());
        ASSERT_TRUE(ring.Read(vecOut.data(), &ulCount));
        vecOut.resize(ulCount);
        EXPECT_EQ(test.vecExpected, vecOut);
        EXPECT_TRUE(FlagsOf(ring).bEmpty);
    }
}

TEST(CircBufferTest, ClearResetsEveryFlag)
{
    for (bool bByteMode : {false, true}) {
        SCOPED_TRACE(bByteMode ? "byte mode" : "message mode");
        CCircBuffer ring(2, nullptr);
        ring.m_bByteMode = bByteMode;
        // Three messages overflow the ring in both modes: 3 messages against 2 places, or 12 bytes
        // against 2.
        for (uint32_t n = 1; n <= 3; ++n) {
            CMsg msg = Numbered(n);
            ASSERT_TRUE(Write(ring, msg));
        }
        SFlags flags = FlagsOf(ring);
        ASSERT_TRUE(flags.bFull);
        ASSERT_TRUE(flags.bOverflow);
        ring.Clear();
        flags = FlagsOf(ring);
        EXPECT_TRUE(flags.bEmpty);
        EXPECT_FALSE(flags.bFull);
        EXPECT_FALSE(flags.bOverflow);
        SReadBuffers buffers(4);
        uint32_t ulCount = 4;
        // Read takes an untyped destination, and the mode decides whether it is filled with bytes
        // or with PASSTHRU_MSG records, so the pointer must match the mode.
        ASSERT_TRUE(ring.Read(
            bByteMode ? static_cast<void*>(buffers.vecData[0].data()) : static_cast<void*>(buffers.vecMsgs.data()),
            &ulCount));
        EXPECT_EQ(0u, ulCount);
    }
}

// A writer and a reader on two threads: what arrives keeps the order, and
// every message is either read or was dropped while overflow was flagged.
TEST(CircBufferTest, ConcurrentWriterAndReaderKeepOrder)
{
    // Far more messages than the 64 places of the ring, so a reader that falls behind will meet
    // overflow; the test accepts runs with and without it.
    constexpr uint32_t kMessages = 20000;
    CCircBuffer ring(64, nullptr);
    std::atomic<bool> bWriterDone{false};
    std::atomic<bool> bWriteFailed{false};
    std::thread writer([&] {
        for (uint32_t n = 1; n <= kMessages; ++n) {
            CMsg msg = Numbered(n, 8);
            if (!Write(ring, msg))
                bWriteFailed = true;
            if (n % 256 == 0)
                std::this_thread::yield();
        }
        bWriterDone = true;
    });

    std::vector<uint32_t> vecSeen;
    bool bOverflowSeen = false;
    SReadBuffers buffers(16);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        // Loaded before the read on purpose. If it were loaded afterwards, the writer could store
        // its last messages and finish between an empty read and the load, and the loop would end
        // with them unread.
        const bool bDone = bWriterDone.load();
        uint32_t ulCount = 16;
        ASSERT_TRUE(ring.Read(buffers.vecMsgs.data(), &ulCount));
        bool bOverflow = false;
        // Read clears the flag, so this sees only an overflow that happened since then. Drops can
        // therefore go unnoticed, and bOverflowSeen is used in one direction only.
        ring.IsOverflow(&bOverflow);
        bOverflowSeen = bOverflowSeen || bOverflow;
        for (uint32_t i = 0; i < ulCount; ++i) {
            const PASSTHRU_MSG& msg = buffers.vecMsgs[i];
            ASSERT_EQ(8u, msg.ulDataSize);
            // Rebuilds the number from the high-byte-first layout that Numbered writes. A record
            // overwritten while it was being copied would show different numbers in header and
            // data.
            const uint32_t ulFromData = (uint32_t{buffers.vecData[i][0]} << 24) |
                                        (uint32_t{buffers.vecData[i][1]} << 16) |
                                        (uint32_t{buffers.vecData[i][2]} << 8) | buffers.vecData[i][3];
            ASSERT_EQ(msg.ulMsgHandle, ulFromData);  // header and data of one message
            vecSeen.push_back(msg.ulMsgHandle);
        }
        if (bDone && ulCount == 0)
            break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "reader did not finish";
    }
    writer.join();
    EXPECT_FALSE(bWriteFailed);
    ASSERT_FALSE(vecSeen.empty());
    // Strictly rising: gaps from dropped messages are allowed, repeats and swaps are not.
    for (size_t i = 1; i < vecSeen.size(); ++i) {
        ASSERT_LT(vecSeen[i - 1], vecSeen[i]) << "order broken at " << i;
    }
    EXPECT_EQ(kMessages, vecSeen.back());  // the newest message is never dropped
    if (bOverflowSeen) {
        EXPECT_LT(vecSeen.size(), static_cast<size_t>(kMessages));  // overflow means something was dropped
    }
}

// Holds the ring's mutex on another thread.
class CLockableRing : public CCircBuffer {
public:
    // A 50 ms lock timeout keeps the calls that are meant to fail short.
    CLockableRing() : CCircBuffer(4, nullptr) { m_ulLockTimeoutMs = 50; }
    // Returns once another thread owns the ring's mutex, or after 10 seconds at the latest.
    // m_bRelease is never set back, so the lock can be held this way only once per object.
    void HoldLock()
    {
        std::unique_lock<std::mutex> lock(m_guard);
        m_holder = std::thread([this] {
            // Held until the thread function returns, thus through the whole wait for m_bRelease
            // below; that wait gives up only m_guard.
            std::lock_guard<plat::CTimedMutex> guard(LockForTest());
            {
                // The inner scope frees m_guard before the notification, so the woken thread can
                // take it at once.
                std::lock_guard<std::mutex> inner(m_guard);
                m_bHeld = true;
            }
            m_cond.notify_all();
            std::unique_lock<std::mutex> wait(m_guard);
            // The predicate covers a release that came before this wait began, and the 30 second
            // bound lets the thread end even if nobody releases it.
            m_cond.wait_for(wait, std::chrono::seconds(30), [this] { return m_bRelease; });
        });
        m_cond.wait_for(lock, std::chrono::seconds(10), [this] { return m_bHeld; });
    }
    void ReleaseLock()
    {
        {
            // The flag changes under m_guard; otherwise the holder could test it, miss the
            // notification and sleep on until its time limit.
            std::lock_guard<std::mutex> guard(m_guard);
            m_bRelease = true;
        }
        m_cond.notify_all();
        // ReleaseLock runs again from the destructor after a test has called it, and by then the
        // thread is already joined.
        if (m_holder.joinable())
            m_holder.join();
    }
    // The holder thread uses the members and the base's mutex, so it must be joined before they
    // are destroyed; destroying a joinable std::thread would also end the program.
    ~CLockableRing() { ReleaseLock(); }

private:
    std::mutex m_guard;
    std::condition_variable m_cond;
    bool m_bHeld = false;
    bool m_bRelease = false;
    std::thread m_holder;
};

TEST(CircBufferTest, LockTimeOutChangesNothing)
{
    CLockableRing ring;
    CMsg stored = Numbered(1);
    // Stored before the lock is taken, so that the final read can tell whether any of the failed
    // calls changed the ring.
    ASSERT_TRUE(Write(ring, stored));
    ring.HoldLock();

    CMsg msg = Numbered(2);
    EXPECT_FALSE(Write(ring, msg));
    SReadBuffers buffers(2);
    uint32_t ulCount = 2;
    EXPECT_FALSE(ring.Read(buffers.vecMsgs.data(), &ulCount));
    // Starts as true, so an answer written in spite of the failed lock would be visible for a ring
    // that is neither empty nor full.
    bool bFlag = true;
    EXPECT_FALSE(ring.IsEmpty(&bFlag));
    EXPECT_TRUE(bFlag);  // left unchanged
    bFlag = true;
    EXPECT_FALSE(ring.IsFull(&bFlag));
    EXPECT_TRUE(bFlag);
    EXPECT_FALSE(ring.IsOverflow(&bFlag));
    ring.Clear();  // does nothing

    ring.ReleaseLock();
    // Room for two messages, yet only message 1 may come back: the write of message 2 failed, and
    // Read and Clear removed nothing.
    ulCount = 2;
    ASSERT_TRUE(ring.Read(buffers.vecMsgs.data(), &ulCount));
    ASSERT_EQ(1u, ulCount);
    EXPECT_EQ(1u, buffers.vecMsgs[0].ulMsgHandle);
}

}  // namespace

namespace {

// A reader waits for the next write instead of polling: a write before the
// wait counts once, a refused write or a read does not signal, and a reader
// blocked in the wait is woken by a writer on another thread.
TEST(CircBufferTest, WaitForWriteSeesEachStoringWriteOnce)
{
    CCircBuffer ring(4, nullptr);
    EXPECT_FALSE(ring.WaitForWrite(0)) << "nothing written yet";
    CMsg msg = Numbered(1);
    // Two writes leave a single signal, not a count of two: the first wait below takes it and the
    // second finds none. A reader must therefore empty the ring after a wake-up and not expect one
    // wake-up per message.
    ASSERT_TRUE(Write(ring, msg));
    ASSERT_TRUE(Write(ring, msg));
    EXPECT_TRUE(ring.WaitForWrite(0)) << "writes before the wait count";
    EXPECT_FALSE(ring.WaitForWrite(0)) << "the signal was taken by the last wait";
    EXPECT_FALSE(ring.Write(nullptr, 32));
    SReadBuffers buffers(2);
    uint32_t ulCount = 2;
    ASSERT_TRUE(ring.Read(buffers.vecMsgs.data(), &ulCount));
    EXPECT_FALSE(ring.WaitForWrite(0)) << "neither a refused write nor a read signals";

    std::atomic<bool> bWoken{false};
    // The timeout is only a bound for a failing run. Whether the write below comes before or after
    // the thread enters the wait, the signal is kept and the wait returns true.
    std::thread reader([&] { bWoken = ring.WaitForWrite(60000); });
    CMsg later = Numbered(2);
    ASSERT_TRUE(Write(ring, later));
    reader.join();
    EXPECT_TRUE(bWoken);
}

}  // namespace
