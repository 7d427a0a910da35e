// Transmit mailboxes on CAN data links: sends at loading, broadcasts and
// their intervals, TransmitMailBox from the caller's copy, every flag of
// UpdateTransmitMailBox, and unloading that stops a broadcast.
#include <gtest/gtest.h>

#include "TxLinkFixture.h"

namespace mailboxtxtest {
namespace {

constexpr uint8_t kCan = MBX_PROTOCOL_CAN1;

struct SRate {
    const char* pszName;
    const char* pszProtocol;
};

class CanTransmitTest : public CTxLinkTest, public ::testing::WithParamInterface<SRate> {};

// Counts 0, 1 and 3 on 11- and 29-bit identifiers: 0 sends only on
// TransmitMailBox, 1 once at loading, 3 three times at least the interval
// apart (the adapter's time stamps; a lower bound only) and no more.
TEST_P(CanTransmitTest, CountsZeroOneAndManyWithTheirIdentifierAndData)
{
    ASSERT_TRUE(Connect(kCan, GetParam().pszProtocol, "CAN"));
    struct SWidth {
        uint8_t ucIdSize;
        uint32_t ulId;
    };
    constexpr uint32_t kIntervalMs = 100;
    for (const SWidth& w : {SWidth{11, 0x7E0}, SWidth{29, 0x18DA10F1}}) {
        SCOPED_TRACE(static_cast<int>(w.ucIdSize));
        const Bytes vecData = {0x02, 0x10, 0x03};
        const size_t nStart = NextCanIndex();
        MailBoxDesc stQuiet = CanDesc(kCan, w.ucIdSize, w.ulId, vecData, 0);
        ASSERT_EQ(LoadMailBox(kHandle, &stQuiet), MBX_SUCCESS);
        ASSERT_NE(static_cast<MailboxRecord*>(stQuiet.hMailBox), nullptr)
            << "the handle is written into the descriptor";
        EXPECT_TRUE(StaysQuiet(w.ulId, nStart, 200)) << "count 0 sends nothing at loading";
        EXPECT_EQ(TransmitMailBox(kHandle, stQuiet.hMailBox), MBX_SUCCESS);
        ASSERT_TRUE(WaitForSent(w.ulId, nStart, 1));
        const SCanFrame frame = SentFrames(w.ulId, nStart)[0];
        EXPECT_EQ(frame.b29Bit, w.ucIdSize == 29);
        EXPECT_EQ(frame.vData, vecData);
        EXPECT_EQ(UnloadMailBox(kHandle, stQuiet.hMailBox), MBX_SUCCESS);

        const size_t nOnce = NextCanIndex();
        MailBoxDesc stOnce = CanDesc(kCan, w.ucIdSize, w.ulId, vecData, 1);
        ASSERT_EQ(LoadMailBox(kHandle, &stOnce), MBX_SUCCESS);
        ASSERT_TRUE(WaitForSent(w.ulId, nOnce, 1)) << "count 1 sends at loading";
        EXPECT_TRUE(StaysQuiet(w.ulId, NextCanIndex(), 200));
        EXPECT_EQ(SentFrames(w.ulId, nOnce).size(), 1u);
        EXPECT_EQ(UnloadMailBox(kHandle, stOnce.hMailBox), MBX_SUCCESS);

        const size_t nMany = NextCanIndex();
        MailBoxDesc stMany = CanDesc(kCan, w.ucIdSize, w.ulId, vecData, 3, kIntervalMs);
        ASSERT_EQ(LoadMailBox(kHandle, &stMany), MBX_SUCCESS);
        ASSERT_TRUE(WaitForSent(w.ulId, nMany, 3));
        EXPECT_TRUE(StaysQuiet(w.ulId, NextCanIndex(), 3 * kIntervalMs));
        const std::vector<SCanFrame> vecFrames = SentFrames(w.ulId, nMany);
        ASSERT_EQ(vecFrames.size(), 3u);
        // The adapter stamps a frame when its request arrives, so a send that
        // the busy machine delays shortens the gap after it: the bounds are
        // far below the interval and far above sends without a wait.
        for (size_t i = 1; i < vecFrames.size(); ++i) {
            EXPECT_GE(vecFrames[i].ulTimeStamp - vecFrames[i - 1].ulTimeStamp, kIntervalMs / 4 * 1000u);
            EXPECT_EQ(vecFrames[i].vData, vecData);
        }
        EXPECT_GE(vecFrames[2].ulTimeStamp - vecFrames[0].ulTimeStamp, kIntervalMs * 3 / 2 * 1000u);
        EXPECT_EQ(UnloadMailBox(kHandle, stMany.hMailBox), MBX_SUCCESS);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, CanTransmitTest,
                         ::testing::Values(SRate{"250k", "CAN:Channel=1,Baud=250"},
                                           SRate{"500k", "CAN:Channel=1,Baud=500"},
                                           SRate{"Auto", "CAN:Channel=1,Baud=Auto"}),
                         [](const ::testing::TestParamInfo<SRate>& stInfo) {
                             return std::string(stInfo.param.pszName);
                         });

class CanMailboxTest : public CTxLinkTest {
protected:
    void SetUp() override
    {
        CTxLinkTest::SetUp();
        if (!HasFatalFailure()) {
            ASSERT_TRUE(Connect(kCan, "CAN:Channel=1,Baud=500", "CAN"));
        }
    }
    // Sends the table record now (flag 0x40 with the others) and answers the
    // frame that went out.
    SCanFrame UpdateAndSend(MailboxRecord* pMailBox, uint8_t ucFlags, uint32_t ulId)
    {
        const size_t nStart = NextCanIndex();
        EXPECT_EQ(UpdateTransmitMailBox(kHandle, pMailBox, static_cast<uint8_t>(ucFlags | 0x40)), MBX_SUCCESS);
        EXPECT_TRUE(WaitForSent(ulId, nStart, 1)) << "flags 0x" << std::hex << static_cast<int>(ucFlags);
        const std::vector<SCanFrame> vecFrames = SentFrames(ulId, nStart);
        return vecFrames.empty() ? SCanFrame() : vecFrames[0];
    }
};

// Each flag takes its fields from the caller's copy into the table record,
// which flag 0x40 then sends; the copy alone changes nothing.
TEST_F(CanMailboxTest, UpdateFlagsTakeFieldsFromTheCopy)
{
    MailBoxDesc stDesc = CanDesc(kCan, 11, 0x100, {}, 0);
    stDesc.DataCnt = 2;
    stDesc.vpData = nullptr;  // the data comes from the record's own area
    ASSERT_EQ(LoadMailBox(kHandle, &stDesc), MBX_SUCCESS);
    MailboxRecord* pCopy = stDesc.hMailBox;
    pCopy->uchData[0] = 0xAA;
    pCopy->uchData[1] = 0xBB;
    pCopy->uchData[2] = 0xCC;
    EXPECT_EQ(UpdateAndSend(pCopy, 0, 0x100).vData, (Bytes{0, 0})) << "the table record is unchanged";
    EXPECT_EQ(UpdateAndSend(pCopy, 0x01, 0x100).vData, (Bytes{0xAA, 0xBB})) << "0x01 data";
    pCopy->wDataCount = 3;
    EXPECT_EQ(UpdateAndSend(pCopy, 0x01 | 0x20, 0x100).vData, (Bytes{0xAA, 0xBB, 0xCC})) << "0x20 data count";
    pCopy->bBitIdentSize = 29;
    pCopy->dwMailBoxIdent = 0x1ABCDE01;
    const SCanFrame frame = UpdateAndSend(pCopy, 0x02, 0x1ABCDE01);
    EXPECT_TRUE(frame.b29Bit) << "0x02 identifier and its size";

    // 0x08 and 0x10: a new count and interval start a broadcast.
    const size_t nStart = NextCanIndex();
    pCopy->iBroadcastCount = 3;
    pCopy->dwBroadcastTime = 10;
    EXPECT_EQ(UpdateTransmitMailBox(kHandle, pCopy, 0x08 | 0x10), MBX_SUCCESS);
    ASSERT_TRUE(WaitForSent(0x1ABCDE01, nStart, 3));
    EXPECT_TRUE(StaysQuiet(0x1ABCDE01, NextCanIndex(), 200));

    // Flags 0 start the finished broadcast again from count 0.
    const size_t nAgain = NextCanIndex();
    EXPECT_EQ(UpdateTransmitMailBox(kHandle, pCopy, 0), MBX_SUCCESS);
    ASSERT_TRUE(WaitForSent(0x1ABCDE01, nAgain, 3));
    EXPECT_EQ(UnloadMailBox(kHandle, pCopy), MBX_SUCCESS);
}

// The copy's identifier size and data count pass the load checks before
// TransmitMailBox or an update uses them; a failed update changes nothing.
TEST_F(CanMailboxTest, CopyFieldsAreCheckedBeforeUse)
{
    MailBoxDesc stDesc = CanDesc(kCan, 11, 0x200, {1, 2}, 0);
    ASSERT_EQ(LoadMailBox(kHandle, &stDesc), MBX_SUCCESS);
    MailboxRecord* pCopy = stDesc.hMailBox;
    const size_t nStart = NextCanIndex();
    pCopy->wDataCount = 3000;  // past the record's data area
    EXPECT_EQ(TransmitMailBox(kHandle, pCopy), MBX_ERR_DATA_COUNT);
    EXPECT_EQ(UpdateTransmitMailBox(kHandle, pCopy, 0x20 | 0x40), MBX_ERR_DATA_COUNT);
    pCopy->wDataCount = 9;
    EXPECT_EQ(UpdateTransmitMailBox(kHandle, pCopy, 0x01 | 0x20), MBX_ERR_DATA_COUNT);
    pCopy->wDataCount = 2;
    pCopy->bBitIdentSize = 12;
    EXPECT_EQ(TransmitMailBox(kHandle, pCopy), MBX_ERR_ID_SIZE);
    EXPECT_EQ(UpdateTransmitMailBox(kHandle, pCopy, 0x02), MBX_ERR_ID_SIZE);
    EXPECT_TRUE(StaysQuiet(0x200, nStart, 200));

    EXPECT_EQ(UpdateTransmitMailBox(kHandle, pCopy, 0x40), MBX_SUCCESS);
    ASSERT_TRUE(WaitForSent(0x200, nStart, 1));
    const SCanFrame frame = SentFrames(0x200, nStart)[0];
    EXPECT_FALSE(frame.b29Bit);
    EXPECT_EQ(frame.vData, (Bytes{1, 2})) << "the table record kept its size and count";
}

// Unloading and releasing stop a running broadcast (20 ms interval): nothing
// is sent after the call returns; the released slot is loaded again once
// its thread ended.
TEST_F(CanMailboxTest, UnloadAndReleaseStopTheBroadcast)
{
    MailBoxDesc stDesc = CanDesc(kCan, 11, 0x300, {7}, 30000, 20);
    ASSERT_EQ(LoadMailBox(kHandle, &stDesc), MBX_SUCCESS);
    ASSERT_TRUE(WaitForSent(0x300, 0, 2));
    EXPECT_EQ(UnloadMailBox(kHandle, stDesc.hMailBox), MBX_SUCCESS);
    EXPECT_TRUE(StoppedSending(0x300, NextCanIndex(), 300)) << "no frame after the unload returned";

    MailBoxDesc stReleased = CanDesc(kCan, 11, 0x301, {8}, 30000, 20);
    ASSERT_EQ(LoadMailBox(kHandle, &stReleased), MBX_SUCCESS);
    ASSERT_TRUE(WaitForSent(0x301, 0, 2));
    ReleaseTransmitSlot(kCan, false, 0);  // as the delivery thread does after the counted confirmations
    EXPECT_TRUE(StoppedSending(0x301, NextCanIndex(), 300)) << "no frame after the release";

    MailBoxDesc stNext = CanDesc(kCan, 11, 0x302, {9}, 1);
    ASSERT_EQ(LoadMailBox(kHandle, &stNext), MBX_SUCCESS);
    EXPECT_TRUE(WaitForSent(0x302, 0, 1));
    EXPECT_EQ(TransmitMailBox(kHandle, stReleased.hMailBox), MBX_ERR_UNKNOWN_MAILBOX)
        << "the released mailbox's slot holds another mailbox now";
    EXPECT_EQ(UnloadMailBox(kHandle, stReleased.hMailBox), MBX_SUCCESS);
    EXPECT_EQ(UnloadMailBox(kHandle, stNext.hMailBox), MBX_SUCCESS);
}

}  // namespace
}  // namespace mailboxtxtest
