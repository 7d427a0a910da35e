// Broadcasts on several mailboxes while the application's thread updates,
// transmits, unloads and loads again and another thread releases slots as
// the delivery thread does after counted confirmations: all at once for a
// bounded time (run under the sanitizers), and nothing sent once the last
// mailbox is unloaded.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "TxLinkFixture.h"

namespace mailboxtxtest {
namespace {

constexpr uint8_t kCan = MBX_PROTOCOL_CAN1;
constexpr uint32_t kMailboxes = 4;
constexpr uint32_t kBaseId = 0x500;

bool IsKnownAnswer(int32_t lStatus)
{
    // A released mailbox has no table record left to update, and once its
    // slot is loaded again its handle is no longer known.
    return lStatus == MBX_SUCCESS || lStatus == MBX_ERR_UNKNOWN_MAILBOX;
}

TEST_F(CTxLinkTest, BroadcastsUpdatesUnloadsAndReleasesAtOnce)
{
    ASSERT_TRUE(Connect(kCan, "CAN:Channel=1,Baud=500", "CAN"));
    std::vector<MailBoxDesc> vecDescs;
    for (uint32_t i = 0; i < kMailboxes; ++i) {
        vecDescs.push_back(CanDesc(kCan, 11, kBaseId + i, {static_cast<uint8_t>(i)}, 1000, 2));
        ASSERT_EQ(LoadMailBox(kHandle, &vecDescs.back()), MBX_SUCCESS);
    }
    std::atomic<bool> bDone{false};
    std::thread releaser([&]() {
        for (uint32_t ulRound = 0; !bDone.load(); ++ulRound) {
            ReleaseTransmitSlot(kCan, false, ulRound % MBX_SLOT_COUNT);
            std::this_thread::sleep_for(std::chrono::milliseconds(7));
        }
    });
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    for (uint32_t ulRound = 0; std::chrono::steady_clock::now() < tEnd; ++ulRound) {
        for (MailBoxDesc& stDesc : vecDescs) {
            MailboxRecord* pCopy = stDesc.hMailBox;
            switch (ulRound % 4) {
            case 0:
                pCopy->iBroadcastCount = 50;
                pCopy->dwBroadcastTime = 1;
                EXPECT_TRUE(IsKnownAnswer(UpdateTransmitMailBox(kHandle, pCopy, 0x08 | 0x10)));
                break;
            case 1:
                EXPECT_TRUE(IsKnownAnswer(UpdateTransmitMailBox(kHandle, pCopy, 0x40)));
                break;
            case 2:
                EXPECT_TRUE(IsKnownAnswer(TransmitMailBox(kHandle, pCopy)));
                break;
            default:
                EXPECT_EQ(UnloadMailBox(kHandle, pCopy), MBX_SUCCESS);
                stDesc.hMailBox = nullptr;
                ASSERT_EQ(LoadMailBox(kHandle, &stDesc), MBX_SUCCESS);
                break;
            }
        }
    }
    bDone = true;
    releaser.join();
    for (MailBoxDesc& stDesc : vecDescs) {
        EXPECT_EQ(UnloadMailBox(kHandle, stDesc.hMailBox), MBX_SUCCESS);
    }
    const size_t nAfter = NextCanIndex();
    for (uint32_t i = 0; i < kMailboxes; ++i) {
        EXPECT_TRUE(StoppedSending(kBaseId + i, nAfter, 300)) << "mailbox " << i;
    }
}

}  // namespace
}  // namespace mailboxtxtest
