// Transmit mailboxes through the loaded library, as an application calls
// them: descriptors and records laid out byte by byte at this platform's
// offsets, broadcasts on a CAN data link, and RestoreKVX while they run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "MailbridgeLibFixture.h"
#include "RecordBytes.h"
#include "mailbox/TransmitDescs.h"
#include "sim/J1708Node.h"

namespace mailbridgelibtest {
namespace {

using Bytes = std::vector<uint8_t>;
using kvxsim::SCanFrame;

constexpr uint32_t kWaitMs = 10000;
constexpr uint8_t kCan = MBX_PROTOCOL_CAN1;
constexpr uint8_t kIso = MBX_PROTOCOL_ISO15765_1;

static_assert(sizeof(void*) == 8, "the offsets below are those of the 64-bit records");

class TransmitMailboxLibTest : public MailbridgeLibFixture {
protected:
    void SetUp() override
    {
        MailbridgeLibFixture::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        if (pfnInitKVX == nullptr || pfnInitDataLink == nullptr || pfnInitDataLinkExt == nullptr ||
            pfnRestoreKVX == nullptr) {
            GTEST_SKIP() << "the handle and data-link exports are not there yet";
        }
        ASSERT_EQ(pfnInitKVX(&m_wHandle, 1), MBX_SUCCESS);
    }
    void TearDown() override
    {
        if (pfnRestoreKVX != nullptr) {
            pfnRestoreKVX();
        }
        MailbridgeLibFixture::TearDown();
    }

    // A CAN data link at 500 kbit/s (bit timing 0x00, 0x1C), or the same
    // rate on an ISO 15765 link.
    void InitCan500()
    {
        DataLinkDesc stLink{};
        stLink.Protocol = kCan;
        stLink.Param0 = 0x00;
        stLink.Param1 = 0x1C;
        ASSERT_EQ(pfnInitDataLink(m_wHandle, &stLink), MBX_SUCCESS);
    }
    void InitIso500()
    {
        DataLinkDescExt stLink{};
        stLink.Protocol = kIso;
        stLink.Param0 = 0x00;
        stLink.Param1 = 0x1C;
        ASSERT_EQ(pfnInitDataLinkExt(m_wHandle, &stLink), MBX_SUCCESS);
    }

    // A transmit descriptor of either form over the caller's data.
    template <typename TDesc>
    static TDesc TransmitDesc(uint8_t ucProtocol, uint8_t ucIdSize, uint32_t ulId, int16_t nCount,
                              uint32_t ulIntervalMs, Bytes& vecData)
    {
        return mailboxtest::TransmitDesc<TDesc>(ucProtocol, ucIdSize, ulId, nCount, ulIntervalMs, vecData.data(),
                                                static_cast<uint16_t>(vecData.size()));
    }

    size_t NextCanIndex() const
    {
        const std::vector<SCanFrame> vecTraffic = m_sim.CanTraffic();
        return vecTraffic.empty() ? 0 : vecTraffic.back().nIndex + 1;
    }
    std::vector<SCanFrame> SentFrames(uint32_t ulId, size_t nFrom) const
    {
        std::vector<SCanFrame> vecFound;
        for (const SCanFrame& frame : m_sim.CanTraffic()) {
            if (frame.nIndex >= nFrom && frame.ucServerId != 0 && frame.ulId == ulId) {
                vecFound.push_back(frame);
            }
        }
        return vecFound;
    }
    bool WaitForSent(uint32_t ulId, size_t nFrom, size_t nCount) const
    {
        return devicetest::WaitUntil([&]() { return SentFrames(ulId, nFrom).size() >= nCount; }, kWaitMs);
    }
    // At most the frame the layer had taken before the stop returned (its
    // write pump may put it on the bus a little later); a broadcast still
    // running sends one every 10 ms.
    bool StoppedSending(uint32_t ulId, size_t nFrom, uint32_t ulMs) const
    {
        devicetest::WaitUntil([&]() { return SentFrames(ulId, nFrom).size() > 1; }, ulMs);
        return SentFrames(ulId, nFrom).size() <= 1;
    }

    uint16_t m_wHandle = 0;
};

// The 80-byte descriptor of a CAN broadcast, every field at its offset; the
// handle comes back at offset 1 and is the 2129-byte record whose data
// count (45) and data (47) the update then sends.
TEST_F(TransmitMailboxLibTest, DescriptorAndRecordLaidOutByteByByte)
{
    InitCan500();
    Bytes vecData = {0x11, 0x22, 0x33};
    Bytes vecDesc(80, 0);
    Put(vecDesc, 0, kCan, 1);
    Put(vecDesc, 9, 1, 1);  // Remote-Data: transmit
    Put(vecDesc, 12, 29, 1);
    Put(vecDesc, 13, 0x18DA10F1, 4);
    Put(vecDesc, 33, 40, 4);  // BroadcastTime
    Put(vecDesc, 37, 3, 2);   // BroadcastCount
    Put(vecDesc, 70, vecData.size(), 2);
    Put(vecDesc, 72, AddressOf(vecData.data()), 8);
    const size_t nStart = NextCanIndex();
    ASSERT_EQ(pfnLoadMailBox(m_wHandle, reinterpret_cast<MailBoxDesc*>(vecDesc.data())), MBX_SUCCESS);
    ASSERT_TRUE(WaitForSent(0x18DA10F1, nStart, 3));
    for (const SCanFrame& frame : SentFrames(0x18DA10F1, nStart)) {
        EXPECT_TRUE(frame.b29Bit);
        EXPECT_EQ(frame.vData, vecData);
    }

    MailboxRecord* pHandle = reinterpret_cast<MailboxRecord*>(static_cast<uintptr_t>(Get(vecDesc, 1, 8)));
    ASSERT_NE(pHandle, nullptr);
    uint8_t* pRecord = reinterpret_cast<uint8_t*>(pHandle);
    EXPECT_EQ(pRecord[0], kCan);
    EXPECT_EQ(pRecord[2], 29);
    pRecord[45] = 2;  // wDataCount
    pRecord[46] = 0;
    std::memset(pRecord + 2113, 0, 8);  // no data pointer: the record's own data
    pRecord[47] = 0xA5;
    pRecord[48] = 0x5A;
    const size_t nUpdate = NextCanIndex();
    // No flag copies the data pointer: the table record keeps it and sends
    // from the caller's buffer, cut to the new count. The update sends at
    // once and restarts the broadcast with the copy's count (3): all four
    // are out before the copy is sent, so that its frame is the next one.
    ASSERT_EQ(pfnUpdateTransmitMailBox(m_wHandle, pHandle, 0x20 | 0x40), MBX_SUCCESS);
    ASSERT_TRUE(WaitForSent(0x18DA10F1, nUpdate, 4));
    for (const SCanFrame& frame : SentFrames(0x18DA10F1, nUpdate)) {
        EXPECT_EQ(frame.vData, (Bytes{0x11, 0x22}));
    }
    const size_t nCopy = NextCanIndex();
    ASSERT_EQ(pfnTransmitMailBox(m_wHandle, pHandle), MBX_SUCCESS) << "built from the caller's copy";
    ASSERT_TRUE(WaitForSent(0x18DA10F1, nCopy, 1));
    EXPECT_EQ(SentFrames(0x18DA10F1, nCopy)[0].vData, (Bytes{0xA5, 0x5A}));
    EXPECT_EQ(pfnUnloadMailBox(m_wHandle, pHandle), MBX_SUCCESS);
}

// The 82-byte extended descriptor of an ISO 15765 request at its offsets.
TEST_F(TransmitMailboxLibTest, ExtendedDescriptorLaidOutByteByByte)
{
    m_sim.SetUdsNode();
    InitIso500();
    Bytes vecData = {0x3E, 0x00};
    Bytes vecDesc(82, 0);
    Put(vecDesc, 0, kIso, 1);
    Put(vecDesc, 9, 1, 1);
    Put(vecDesc, 14, 11, 1);
    Put(vecDesc, 15, 0x7E0, 4);
    Put(vecDesc, 24, 1, 1);  // DataPadInh
    Put(vecDesc, 45, 1, 2);  // BroadcastCount: once at loading
    Put(vecDesc, 72, vecData.size(), 2);
    Put(vecDesc, 74, AddressOf(vecData.data()), 8);
    const size_t nStart = NextCanIndex();
    ASSERT_EQ(pfnLoadMailBoxExt(m_wHandle, reinterpret_cast<MailBoxDescExt*>(vecDesc.data())), MBX_SUCCESS);
    ASSERT_TRUE(WaitForSent(0x7E0, nStart, 1));
    const Bytes vecFrame = SentFrames(0x7E0, nStart)[0].vData;
    ASSERT_GE(vecFrame.size(), 3u);
    EXPECT_EQ(Bytes(vecFrame.begin(), vecFrame.begin() + 3), (Bytes{0x02, 0x3E, 0x00}));
    MailboxRecordExt* pHandle = reinterpret_cast<MailboxRecordExt*>(static_cast<uintptr_t>(Get(vecDesc, 1, 8)));
    EXPECT_EQ(pfnUnloadMailBoxExt(m_wHandle, pHandle), MBX_SUCCESS);
}

// The no-PID flag comes from Param2 bit 2 of the J1708 InitDataLink: with
// it the message on the line is MID and data, without it MID, PID and data.
TEST_F(TransmitMailboxLibTest, J1708PidFollowsTheLinkFlag)
{
    m_sim.AddSerialNode(std::make_shared<kvxsim::CJ1708Node>());
    struct SCase {
        uint8_t ucParam2;
        Bytes vecExpected;
    };
    const SCase aCases[] = {
        {0x00, {0x8C, 0xF3, 0x11, 0x22}},
        {0x04, {0x8C, 0x11, 0x22}},
    };
    Bytes vecData = {0x11, 0x22};
    for (const SCase& c : aCases) {
        SCOPED_TRACE(static_cast<int>(c.ucParam2));
        DataLinkDesc stLink{};
        stLink.Protocol = MBX_PROTOCOL_J1708;
        stLink.Param2 = c.ucParam2;
        ASSERT_EQ(pfnInitDataLink(m_wHandle, &stLink), MBX_SUCCESS);
        const std::vector<kvxsim::SSerialMessage> vecBefore = m_sim.SerialTraffic();
        const size_t nFrom = vecBefore.empty() ? 0 : vecBefore.back().nIndex + 1;
        MailBoxDesc stDesc = TransmitDesc<MailBoxDesc>(MBX_PROTOCOL_J1708, 0, 0, 1, 0, vecData);
        stDesc.Priority = 8;
        stDesc.MID = 0x8C;
        stDesc.PID = 0xF3;
        ASSERT_EQ(pfnLoadMailBox(m_wHandle, &stDesc), MBX_SUCCESS);
        kvxsim::SSerialMessage message;
        ASSERT_TRUE(m_sim.WaitForSerialMessage([](const kvxsim::SSerialMessage& m) { return m.ucServerId != 0; },
                                               kWaitMs, &message, nFrom));
        ASSERT_GE(message.vBytes.size(), c.vecExpected.size());
        EXPECT_EQ(Bytes(message.vBytes.begin(), message.vBytes.begin() + static_cast<long>(c.vecExpected.size())),
                  c.vecExpected);
        EXPECT_EQ(pfnUnloadMailBox(m_wHandle, stDesc.hMailBox), MBX_SUCCESS);
    }
}

// A 20-byte request goes out as a first frame and consecutive frames once a
// receive mailbox for the answer's identifier gave the link its flow
// control; the simulated engine controller answers.
TEST_F(TransmitMailboxLibTest, Iso15765MultiFrameRequest)
{
    m_sim.SetUdsNode();
    InitIso500();
    MailBoxDescExt stAnswer{};
    stAnswer.Protocol = kIso;
    stAnswer.RemoteData = 0;
    stAnswer.BitIdSz = 11;
    stAnswer.MboxId = 0x7E8;
    stAnswer.MboxIdMsk = 0x7FF;
    stAnswer.FCId = 0x7E0;
    stAnswer.DataPadInh = 1;
    ASSERT_EQ(pfnLoadMailBoxExt(m_wHandle, &stAnswer), MBX_SUCCESS);

    Bytes vecRequest = {0x2E, 0xF1, 0x90};
    for (uint8_t i = 0; vecRequest.size() < 20; ++i) {
        vecRequest.push_back(static_cast<uint8_t>('A' + i));
    }
    MailBoxDescExt stDesc = TransmitDesc<MailBoxDescExt>(kIso, 11, 0x7E0, 1, 0, vecRequest);
    stDesc.DataPadInh = 1;
    const size_t nStart = NextCanIndex();
    ASSERT_EQ(pfnLoadMailBoxExt(m_wHandle, &stDesc), MBX_SUCCESS);
    ASSERT_TRUE(WaitForSent(0x7E0, nStart, 3));
    const std::vector<SCanFrame> vecFrames = SentFrames(0x7E0, nStart);
    Bytes vecPayload;
    EXPECT_EQ(Bytes(vecFrames[0].vData.begin(), vecFrames[0].vData.begin() + 2), (Bytes{0x10, 20})) << "first frame";
    vecPayload.insert(vecPayload.end(), vecFrames[0].vData.begin() + 2, vecFrames[0].vData.end());
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(vecFrames[i].vData[0], 0x20 + i) << "consecutive frame " << i;
        vecPayload.insert(vecPayload.end(), vecFrames[i].vData.begin() + 1, vecFrames[i].vData.end());
    }
    vecPayload.resize(std::min(vecPayload.size(), vecRequest.size()));
    EXPECT_EQ(vecPayload, vecRequest);
    EXPECT_TRUE(devicetest::WaitUntil(
        [&]() {
            for (const SCanFrame& frame : m_sim.CanTraffic()) {
                if (frame.nIndex > vecFrames[2].nIndex && frame.ucServerId == 0 && frame.ulId == 0x7E8) {
                    return true;
                }
            }
            return false;
        },
        kWaitMs))
        << "the engine controller answered";
}

std::atomic<uint32_t> g_ulConfirmations{0};

void KVX_API CountConfirmation(MailboxRecord*)
{
    ++g_ulConfirmations;
}

// A mailbox loaded with bResidentOrRelease 1 is released after BroadcastCount
// confirmations (counted on the delivery thread): its broadcast ends, the
// update finds no record any more, and its slot takes a new mailbox.
TEST_F(TransmitMailboxLibTest, ReleasedAfterItsCountedConfirmations)
{
    InitCan500();
    Bytes vecData = {0x42};
    MailBoxDesc stDesc = TransmitDesc<MailBoxDesc>(kCan, 11, 0x650, 3, 20, vecData);
    stDesc.bResidentOrRelease = 1;
    stDesc.pfApplicationRoutine = &CountConfirmation;
    ASSERT_EQ(pfnLoadMailBox(m_wHandle, &stDesc), MBX_SUCCESS);
    MailboxRecord* pHandle = stDesc.hMailBox;
    // An update with flags 0 restarts a broadcast that still runs: ask only
    // once the three confirmations are in.
    ASSERT_TRUE(devicetest::WaitUntil([&]() { return g_ulConfirmations.load() >= 3u; }, kWaitMs)) << "confirmed";
    ASSERT_TRUE(devicetest::WaitUntil(
        [&]() { return pfnUpdateTransmitMailBox(m_wHandle, pHandle, 0) == MBX_ERR_UNKNOWN_MAILBOX; }, kWaitMs))
        << "released";
    EXPECT_EQ(g_ulConfirmations.load(), 3u);
    EXPECT_EQ(SentFrames(0x650, 0).size(), 3u);

    std::vector<MailBoxDesc> vecLoaded(16);
    for (uint32_t i = 0; i < vecLoaded.size(); ++i) {
        vecLoaded[i] = stDesc;
        vecLoaded[i].bResidentOrRelease = 0;
        vecLoaded[i].BroadcastCount = 0;
        vecLoaded[i].pfApplicationRoutine = nullptr;
        ASSERT_EQ(pfnLoadMailBox(m_wHandle, &vecLoaded[i]), MBX_SUCCESS) << "slot " << i;
    }
    EXPECT_EQ(pfnUnloadMailBox(m_wHandle, pHandle), MBX_SUCCESS);
}

// RestoreKVX while broadcasts run: nothing goes on the bus after it returns.
TEST_F(TransmitMailboxLibTest, RestoreKVXStopsRunningBroadcasts)
{
    InitCan500();
    std::vector<Bytes> vecData = {{1}, {2}};
    for (uint32_t i = 0; i < vecData.size(); ++i) {
        MailBoxDesc stDesc = TransmitDesc<MailBoxDesc>(kCan, 11, 0x600 + i, 30000, 10, vecData[i]);
        ASSERT_EQ(pfnLoadMailBox(m_wHandle, &stDesc), MBX_SUCCESS);
    }
    ASSERT_TRUE(WaitForSent(0x600, 0, 3));
    ASSERT_TRUE(WaitForSent(0x601, 0, 3));
    EXPECT_EQ(pfnRestoreKVX(), MBX_SUCCESS);
    const size_t nAfter = NextCanIndex();
    EXPECT_TRUE(StoppedSending(0x600, nAfter, 300));
    EXPECT_TRUE(StoppedSending(0x601, nAfter, 300));
}

// Broadcasts on several mailboxes that are released after their counted
// confirmations (on the delivery thread), while the application's thread
// updates, transmits, unloads and loads them again: all at once for a
// bounded time (run under the sanitizers), then RestoreKVX stops the rest.
TEST_F(TransmitMailboxLibTest, ConfirmationsReleasesUpdatesAndUnloadsAtOnce)
{
    InitCan500();
    Bytes vecData = {0x99};
    std::vector<MailBoxDesc> vecDescs(4);
    for (uint32_t i = 0; i < vecDescs.size(); ++i) {
        MailBoxDesc& stDesc = vecDescs[i];
        stDesc = TransmitDesc<MailBoxDesc>(kCan, 11, 0x660 + i, 20, 2, vecData);
        stDesc.bResidentOrRelease = 1;
        stDesc.pfApplicationRoutine = &CountConfirmation;
        ASSERT_EQ(pfnLoadMailBox(m_wHandle, &stDesc), MBX_SUCCESS);
    }
    auto fnKnown = [](int32_t lStatus) { return lStatus == MBX_SUCCESS || lStatus == MBX_ERR_UNKNOWN_MAILBOX; };
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    for (uint32_t ulRound = 0; std::chrono::steady_clock::now() < tEnd; ++ulRound) {
        for (MailBoxDesc& stDesc : vecDescs) {
            MailboxRecord* pCopy = stDesc.hMailBox;
            if (ulRound % 3 == 0) {
                EXPECT_TRUE(fnKnown(pfnUpdateTransmitMailBox(m_wHandle, pCopy, 0x40)));
            } else if (ulRound % 3 == 1) {
                EXPECT_TRUE(fnKnown(pfnTransmitMailBox(m_wHandle, pCopy)));
            } else {
                EXPECT_EQ(pfnUnloadMailBox(m_wHandle, pCopy), MBX_SUCCESS);
                stDesc.hMailBox = nullptr;
                ASSERT_EQ(pfnLoadMailBox(m_wHandle, &stDesc), MBX_SUCCESS);
            }
        }
    }
    EXPECT_GT(g_ulConfirmations.load(), 0u);
    EXPECT_EQ(pfnRestoreKVX(), MBX_SUCCESS);
    const size_t nAfter = NextCanIndex();
    for (uint32_t i = 0; i < vecDescs.size(); ++i) {
        EXPECT_TRUE(StoppedSending(0x660 + i, nAfter, 300)) << "mailbox " << i;
    }
}

}  // namespace
}  // namespace mailbridgelibtest
