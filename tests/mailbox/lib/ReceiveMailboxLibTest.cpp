// Receive mailboxes and transmit confirmations on a CAN data link through the
// loaded library, as an application uses them: each receive mailbox gets
// what its filter admits (its copy, its data pointer), updates move the
// filter on the adapter, unloading the last one discards them, a routine
// may send from inside itself, and echoes confirm the transmit mailbox they
// belong to until it is released.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "ReceiveMailboxLibFixture.h"
#include "RecordBytes.h"

namespace mailbridgelibtest {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kCan = MBX_PROTOCOL_CAN1;
const kvxsim::SCanPort kCanPort(0, 6, 14);  // CAN channel 1

// Adapter requests of the filters.
constexpr uint8_t kStartFilter = 13;
constexpr uint8_t kStopFilter = 15;
constexpr uint8_t kStopAllFilter = 17;

constexpr size_t kAddr = sizeof(void*);

Bytes DataOf(const MailboxRecord& stRecord)
{
    return Bytes(stRecord.uchData, stRecord.uchData + std::min<size_t>(stRecord.wDataCount, sizeof(stRecord.uchData)));
}

// True when some request's data holds the bytes in this order.
bool HoldsBytes(const std::vector<kvxsim::SRequest>& vecRequests, const Bytes& vecBytes)
{
    return std::any_of(vecRequests.begin(), vecRequests.end(), [&](const kvxsim::SRequest& request) {
        return std::search(request.vData.begin(), request.vData.end(), vecBytes.begin(), vecBytes.end()) !=
               request.vData.end();
    });
}

using ReceiveMailboxLib = ReceiveMailboxLibFixture;

// Two receive mailboxes with different filters: each routine gets the
// frames its own filter admits and no other, a frame that neither admits
// reaches no routine. Mailbox A's descriptor is laid out byte by byte at
// this platform's offsets; its data pointer gets no more than its data
// count.
TEST_F(ReceiveMailboxLib, TwoMailboxesEachGetWhatTheirFilterAdmits)
{
    InitCan(kCan);
    Bytes& vecBufferA = KeepBuffer(Bytes(8, 0xEE));
    int iUserValue = 0;
    Bytes vecDesc(48 + 4 * kAddr, 0);
    ASSERT_EQ(vecDesc.size(), sizeof(MailBoxDesc));
    Put(vecDesc, 0, kCan, 1);
    Put(vecDesc, 1 + kAddr, 0, 1);  // Remote-Data: receive
    Put(vecDesc, 4 + kAddr, 11, 1);
    Put(vecDesc, 5 + kAddr, 0x100, 4);   // MboxId
    Put(vecDesc, 10 + kAddr, 0x7F0, 4);  // MboxIdMsk: 0x100 to 0x10F
    Put(vecDesc, 41 + kAddr, AddressOf(reinterpret_cast<void*>(&PlainRoutine<0>)), kAddr);
    Put(vecDesc, 46 + 2 * kAddr, AddressOf(&iUserValue), kAddr);
    Put(vecDesc, 46 + 3 * kAddr, 4, 2);  // DataCnt
    Put(vecDesc, 48 + 3 * kAddr, AddressOf(vecBufferA.data()), kAddr);
    ASSERT_MBX(MBX_SUCCESS, pfnLoadMailBox(m_wHandle, reinterpret_cast<MailBoxDesc*>(vecDesc.data())));
    const uint64_t ullHandleA = Get(vecDesc, 1, kAddr);
    ASSERT_NE(ullHandleA, 0u);

    MailboxRecord* pHandleB = Load(RxDesc(kCan, 11, 0x200, 0x7FF, &PlainRoutine<1>));
    ASSERT_NE(pHandleB, nullptr);
    EXPECT_NE(AddressOf(pHandleB), ullHandleA);

    uint32_t ulStampA = 0;
    ASSERT_TRUE(Inject(kCanPort, 0x105, false, {1, 2, 3, 4, 5, 6, 7, 8}, &ulStampA));
    ASSERT_TRUE(Inject(kCanPort, 0x300, false, {0x30}));
    ASSERT_TRUE(Inject(kCanPort, 0x200, false, {0x20}));
    ASSERT_TRUE(Inject(kCanPort, 0x201, false, {0x21}));
    ASSERT_TRUE(Inject(kCanPort, 0x10F, false, {0x0F}));
    ASSERT_TRUE(g_aRoutineLogs[0].WaitForCount(2));
    ASSERT_TRUE(g_aRoutineLogs[1].WaitForCount(1));

    const std::vector<MailboxRecord> vecA = g_aRoutineLogs[0].Plain();
    ASSERT_EQ(vecA.size(), 2u);
    EXPECT_EQ(vecA[0].bProtocol, kCan);
    EXPECT_EQ(vecA[0].bTransmit, 0);
    EXPECT_EQ(vecA[0].bBitIdentSize, 11);
    EXPECT_EQ(Val(vecA[0].dwMailBoxIdent), 0x105u);
    EXPECT_EQ(Val(vecA[0].dwMailBoxIdentMask), 0x7F0u);
    EXPECT_EQ(DataOf(vecA[0]), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(Val(vecA[0].dwTimeStamp), ulStampA / 1000) << "the copy's time stamp is in milliseconds";
    // The copy as the application reads it: identifier at 6; time stamp,
    // data count and data after the routine's address (27, 41 and 43 for a
    // 32-bit application).
    Bytes vecRawA(sizeof(MailboxRecord));
    std::memcpy(vecRawA.data(), &vecA[0], vecRawA.size());
    EXPECT_EQ(Get(vecRawA, 6, 4), 0x105u);
    EXPECT_EQ(Get(vecRawA, 23 + kAddr, 4), ulStampA / 1000);
    EXPECT_EQ(Get(vecRawA, 37 + kAddr, 2), 8u);
    EXPECT_EQ(Bytes(vecRawA.begin() + 39 + kAddr, vecRawA.begin() + 47 + kAddr), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(Val(vecA[0].vpUserPointer), &iUserValue);
    EXPECT_EQ(Val(vecA[0].vpData), vecBufferA.data());
    EXPECT_EQ(Val(vecA[1].dwMailBoxIdent), 0x10Fu);
    EXPECT_EQ(DataOf(vecA[1]), Bytes{0x0F});
    // The data pointer took the second frame's byte, and the first four
    // bytes at most of any frame.
    EXPECT_EQ(vecBufferA, (Bytes{0x0F, 2, 3, 4, 0xEE, 0xEE, 0xEE, 0xEE}));

    const std::vector<MailboxRecord> vecB = g_aRoutineLogs[1].Plain();
    ASSERT_EQ(vecB.size(), 1u) << "0x201 is outside B's mask";
    EXPECT_EQ(Val(vecB[0].dwMailBoxIdent), 0x200u);
    EXPECT_EQ(DataOf(vecB[0]), Bytes{0x20});
    EXPECT_EQ(g_aRoutineLogs[2].Count(), 0u);
}

// An update moves a mailbox to another identifier and mask: the adapter
// drops the old filter and starts the new one, the mailbox gets the new
// identifier's frames and no longer the old one's, and the other mailbox
// of the link keeps its filter.
TEST_F(ReceiveMailboxLib, UpdateMovesTheMailboxToAnotherIdentifierAndMask)
{
    InitCan(kCan);
    MailboxRecord* pHandleA = Load(RxDesc(kCan, 11, 0x100, 0x7FF, &PlainRoutine<0>));
    MailboxRecord* pHandleB = Load(RxDesc(kCan, 11, 0x200, 0x7FF, &PlainRoutine<1>));
    ASSERT_TRUE(pHandleA != nullptr && pHandleB != nullptr);
    ASSERT_TRUE(Inject(kCanPort, 0x100, false, {1}));
    ASSERT_TRUE(g_aRoutineLogs[0].WaitForCount(1));

    const size_t nRequests = NextRequestIndex();
    pHandleA->dwMailBoxIdent = 0x300;
    pHandleA->dwMailBoxIdentMask = 0x7F0;
    pHandleA->bBitIdentSize = 11;
    ASSERT_MBX(MBX_SUCCESS, pfnUpdateReceiveMailBox(m_wHandle, pHandleA, 0x12));
    EXPECT_EQ(RequestsOf(kStopFilter, nRequests).size(), 1u) << "the old filter goes from the adapter";
    const std::vector<kvxsim::SRequest> vecStarted = RequestsOf(kStartFilter, nRequests);
    EXPECT_EQ(vecStarted.size(), 1u);
    EXPECT_TRUE(HoldsBytes(vecStarted, {0x00, 0x00, 0x03, 0x00})) << "the new filter names 0x300";

    ASSERT_TRUE(Inject(kCanPort, 0x100, false, {2}));
    ASSERT_TRUE(Inject(kCanPort, 0x305, false, {3}));
    ASSERT_TRUE(Inject(kCanPort, 0x200, false, {4}));
    ASSERT_TRUE(g_aRoutineLogs[1].WaitForCount(1));
    ASSERT_TRUE(g_aRoutineLogs[0].WaitForCount(2));
    const std::vector<MailboxRecord> vecA = g_aRoutineLogs[0].Plain();
    ASSERT_EQ(vecA.size(), 2u);
    EXPECT_EQ(Val(vecA[1].dwMailBoxIdent), 0x305u);
    EXPECT_EQ(Val(vecA[1].dwMailBoxIdentMask), 0x7F0u);
    EXPECT_EQ(Val(g_aRoutineLogs[1].Plain()[0].dwMailBoxIdent), 0x200u) << "B's filter was left alone";
}

// Updates that fail their checks change nothing; handles the library did
// not hand out are never read.
TEST_F(ReceiveMailboxLib, UpdateChecksTheMailboxAndItsFields)
{
    InitCan(kCan);
    MailboxRecord* pHandle = Load(RxDesc(kCan, 11, 0x100, 0x7FF, &PlainRoutine<0>));
    ASSERT_NE(pHandle, nullptr);

    struct SCase {
        const char* pszCase;
        uint8_t ucIdSize;
        uint16_t wDataCount;
        uint8_t ucFlags;
        int32_t lStatus;
    };
    const SCase aCases[] = {
        {"identifier size 12", 12, 8, 0x02, MBX_ERR_ID_SIZE},
        {"data count 9", 11, 9, 0x20, MBX_ERR_DATA_COUNT},
    };
    for (const SCase& c : aCases) {
        pHandle->dwMailBoxIdent = 0x300;
        pHandle->bBitIdentSize = c.ucIdSize;
        pHandle->wDataCount = c.wDataCount;
        const size_t nRequests = NextRequestIndex();
        EXPECT_MBX(c.lStatus, pfnUpdateReceiveMailBox(m_wHandle, pHandle, c.ucFlags)) << c.pszCase;
        EXPECT_TRUE(RequestsOf(kStopFilter, nRequests).empty()) << c.pszCase << ": the filter stays";
    }
    ASSERT_TRUE(Inject(kCanPort, 0x100, false, {1}));
    ASSERT_TRUE(g_aRoutineLogs[0].WaitForCount(1)) << "the mailbox still has its identifier";
    EXPECT_EQ(Val(g_aRoutineLogs[0].Plain()[0].dwMailBoxIdent), 0x100u);

    std::unique_ptr<MailboxRecord> pStranger(new MailboxRecord());
    EXPECT_MBX(MBX_ERR_UNKNOWN_MAILBOX, pfnUpdateReceiveMailBox(m_wHandle, pStranger.get(), 0));
    EXPECT_MBX(MBX_ERR_NULL_MAILBOX, pfnUpdateReceiveMailBox(m_wHandle, nullptr, 0));
    EXPECT_MBX(MBX_ERR_INVALID_HANDLE, pfnUpdateReceiveMailBox(static_cast<uint16_t>(m_wHandle + 1), pHandle, 0));
}

// Unloading a receive mailbox removes its own filter; unloading the last
// receive mailbox of the link also discards the client's filters.
TEST_F(ReceiveMailboxLib, UnloadingTheLastReceiveMailboxDiscardsTheFilters)
{
    InitCan(kCan);
    MailboxRecord* pHandleA = Load(RxDesc(kCan, 11, 0x100, 0x7FF, &PlainRoutine<0>));
    MailboxRecord* pHandleB = Load(RxDesc(kCan, 11, 0x200, 0x7FF, &PlainRoutine<1>));
    ASSERT_TRUE(pHandleA != nullptr && pHandleB != nullptr);

    size_t nRequests = NextRequestIndex();
    ASSERT_MBX(MBX_SUCCESS, pfnUnloadMailBox(m_wHandle, pHandleA));
    EXPECT_EQ(RequestsOf(kStopFilter, nRequests).size(), 1u);
    EXPECT_TRUE(RequestsOf(kStopAllFilter, nRequests).empty()) << "B is still loaded";
    ASSERT_TRUE(Inject(kCanPort, 0x200, false, {1}));
    ASSERT_TRUE(g_aRoutineLogs[1].WaitForCount(1)) << "B keeps its filter";

    nRequests = NextRequestIndex();
    ASSERT_MBX(MBX_SUCCESS, pfnUnloadMailBox(m_wHandle, pHandleB));
    EXPECT_FALSE(RequestsOf(kStopFilter, nRequests).empty() && RequestsOf(kStopAllFilter, nRequests).empty())
        << "no filter is left on the adapter";
    ASSERT_TRUE(Inject(kCanPort, 0x200, false, {2}));
    ASSERT_TRUE(Inject(kCanPort, 0x100, false, {3}));
    // A mailbox loaded afterwards sees the frames that follow it only.
    MailboxRecord* pHandleC = Load(RxDesc(kCan, 11, 0x000, 0x000, &PlainRoutine<2>));
    ASSERT_NE(pHandleC, nullptr);
    ASSERT_TRUE(Inject(kCanPort, 0x123, false, {4}));
    ASSERT_TRUE(g_aRoutineLogs[2].WaitForCount(1));
    EXPECT_EQ(Val(g_aRoutineLogs[2].Plain().back().dwMailBoxIdent), 0x123u);
    EXPECT_EQ(g_aRoutineLogs[1].Count(), 1u);
    EXPECT_EQ(g_aRoutineLogs[0].Count(), 0u);
}

// A filter that the adapter refuses loads nothing and answers 19; loading
// checks the receive fields before anything reaches the adapter.
TEST_F(ReceiveMailboxLib, LoadChecksTheReceiveFieldsAndTheFilterCommand)
{
    InitCan(kCan);
    struct SCase {
        const char* pszCase;
        uint8_t ucIdSize;
        uint16_t wDataCount;
        uint8_t ucFilterType;
        int32_t lStatus;
    };
    const SCase aCases[] = {
        {"filter type 2", 11, 8, 2, MBX_ERR_NOT_SUPPORTED},
        {"identifier size 12", 12, 8, 0, MBX_ERR_ID_SIZE},
        {"data count 9", 11, 9, 0, MBX_ERR_DATA_COUNT},
    };
    for (const SCase& c : aCases) {
        MailBoxDesc stDesc = RxDesc(kCan, c.ucIdSize, 0x100, 0x7FF, &PlainRoutine<0>, c.wDataCount);
        stDesc.FltrType = c.ucFilterType;
        const size_t nRequests = NextRequestIndex();
        EXPECT_MBX(c.lStatus, pfnLoadMailBox(m_wHandle, &stDesc)) << c.pszCase;
        EXPECT_EQ(Val(stDesc.hMailBox), nullptr) << c.pszCase;
        EXPECT_TRUE(RequestsOf(kStartFilter, nRequests).empty()) << c.pszCase;
    }

    m_sim.AddFault(kvxsim::SFault(kvxsim::SRequestFilter(kStartFilter), kvxsim::EFault::ErrorReply));
    MailBoxDesc stDesc = RxDesc(kCan, 11, 0x100, 0x7FF, &PlainRoutine<0>);
    EXPECT_MBX(MBX_ERR_RP1210_FAILED, pfnLoadMailBox(m_wHandle, &stDesc));
    EXPECT_EQ(Val(stDesc.hMailBox), nullptr);
    ASSERT_TRUE(Inject(kCanPort, 0x100, false, {1}));
    // The mailbox filter (1) goes out with its own command and loads.
    const size_t nRequests = NextRequestIndex();
    stDesc = RxDesc(kCan, 29, 0x18DAF110, 0x1FFFFFFF, &PlainRoutine<1>);
    stDesc.FltrType = 1;
    ASSERT_MBX(MBX_SUCCESS, pfnLoadMailBox(m_wHandle, &stDesc));
    EXPECT_NE(Val(stDesc.hMailBox), nullptr);
    EXPECT_TRUE(HoldsBytes(RequestsOf(kStartFilter, nRequests), {0x18, 0xDA, 0xF1, 0x10}));
    // A mailbox of the standard filter type on the refused one's identifier
    // gets the frame alone.
    ASSERT_NE(Load(RxDesc(kCan, 11, 0x100, 0x7FF, &PlainRoutine<2>)), nullptr);
    ASSERT_TRUE(Inject(kCanPort, 0x100, false, {2}));
    ASSERT_TRUE(g_aRoutineLogs[2].WaitForCount(1));
    EXPECT_EQ(g_aRoutineLogs[0].Count(), 0u) << "the refused mailbox was not loaded";
}

// Mailboxes of the mailbox filter type (1) get what their identifier and
// mask admit, on either identifier width, and nothing else: the adapter's
// filter passes those frames rather than blocking them.
TEST_F(ReceiveMailboxLib, MailboxFilterTypeGetsWhatItsIdentifierAndMaskAdmit)
{
    InitCan(kCan);
    struct SCase {
        uint8_t ucIdSize;
        uint32_t ulIdent;
        uint32_t ulMask;
        uint32_t ulAdmitted;
        uint32_t ulRefused;
    };
    const SCase aCases[] = {
        {11, 0x100, 0x7F0, 0x10A, 0x110},
        {29, 0x18DAF110, 0x1FFFFF00, 0x18DAF1F1, 0x18DAF210},
    };
    const MBX_APP_ROUTINE aRoutines[] = {&PlainRoutine<0>, &PlainRoutine<1>};
    for (size_t i = 0; i < 2; ++i) {
        MailBoxDesc stDesc = RxDesc(kCan, aCases[i].ucIdSize, aCases[i].ulIdent, aCases[i].ulMask, aRoutines[i]);
        stDesc.FltrType = 1;
        ASSERT_NE(Load(stDesc), nullptr);
    }
    // The refused frames go first: once the admitted ones are in, they
    // would have been too.
    for (const SCase& c : aCases) {
        ASSERT_TRUE(Inject(kCanPort, c.ulRefused, c.ucIdSize == 29, {0x0E}));
    }
    for (const SCase& c : aCases) {
        ASSERT_TRUE(Inject(kCanPort, c.ulAdmitted, c.ucIdSize == 29, {0x0A}));
    }
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(testing::Message() << aCases[i].ucIdSize << "-bit mailbox");
        ASSERT_TRUE(g_aRoutineLogs[i].WaitForCount(1));
        const std::vector<MailboxRecord> vecGot = g_aRoutineLogs[i].Plain();
        ASSERT_EQ(vecGot.size(), 1u);
        EXPECT_EQ(Val(vecGot[0].dwMailBoxIdent), aCases[i].ulAdmitted);
        EXPECT_EQ(DataOf(vecGot[0]), Bytes{0x0A});
    }
}

// A receive routine answers with TransmitMailBox from inside itself: every
// request gets its answer on the bus while the adapter link goes on.
TEST_F(ReceiveMailboxLib, RoutineAnswersWithTransmitMailBoxFromInsideItself)
{
    InitCan(kCan);
    Bytes& vecAnswer = KeepBuffer({0x02, 0x7E, 0x00});
    MailboxRecord* pAnswer = Load(TxDesc(kCan, 11, 0x7E8, vecAnswer, 0));
    ASSERT_NE(pAnswer, nullptr);
    // What the routine's sends answered; shared with the routine, which may
    // outlive this body when a wait fails.
    struct SSends {
        std::mutex mutex;
        std::vector<int32_t> vecStatus;
    };
    auto pSends = std::make_shared<SSends>();
    auto pfnTransmit = pfnTransmitMailBox;
    const uint16_t wHandle = m_wHandle;
    g_aRoutineLogs[0].SetHook([pSends, pfnTransmit, wHandle, pAnswer]() {
        const int32_t lStatus = pfnTransmit(wHandle, pAnswer);
        std::lock_guard<std::mutex> lock(pSends->mutex);
        pSends->vecStatus.push_back(lStatus);
    });
    ASSERT_NE(Load(RxDesc(kCan, 11, 0x7E0, 0x7FF, &PlainRoutine<0>)), nullptr);

    const size_t nFrom = NextCanIndex();
    constexpr size_t kRequests = 5;
    for (size_t i = 0; i < kRequests; ++i) {
        ASSERT_TRUE(Inject(kCanPort, 0x7E0, false, {0x02, 0x3E, 0x00}));
    }
    EXPECT_TRUE(devicetest::WaitUntil([&]() { return SentFrames(0x7E8, nFrom).size() >= kRequests; }, kRxWaitMs))
        << SentFrames(0x7E8, nFrom).size() << " answers";
    EXPECT_TRUE(devicetest::WaitUntil(
        [&]() {
            std::lock_guard<std::mutex> lock(pSends->mutex);
            return pSends->vecStatus.size() >= kRequests;
        },
        kRxWaitMs));
    std::lock_guard<std::mutex> lock(pSends->mutex);
    EXPECT_EQ(pSends->vecStatus, std::vector<int32_t>(kRequests, MBX_SUCCESS));
}

// Echoes confirm the transmit mailbox of their identifier, not the first
// loaded one: the confirmation carries the echo's time in milliseconds, and
// a mailbox that releases after its count is freed by its third echo.
TEST_F(ReceiveMailboxLib, ConfirmationsGoToTheirMailboxAndReleaseAfterTheCount)
{
    InitCan(kCan);
    Bytes& vecQuiet = KeepBuffer({0x11});
    Bytes& vecCounted = KeepBuffer({0x22, 0x33});
    MailboxRecord* pQuiet = Load(TxDesc(kCan, 11, 0x124, vecQuiet, 0, &PlainRoutine<1>));
    ASSERT_NE(pQuiet, nullptr);
    // Fourteen more mailboxes fill the transmit slots but one.
    for (size_t i = 0; i < 14; ++i) {
        ASSERT_NE(Load(TxDesc(kCan, 11, 0x600, KeepBuffer({0}), 0)), nullptr);
    }
    const size_t nFrom = NextCanIndex();
    MailBoxDesc stCounted = TxDesc(kCan, 11, 0x123, vecCounted, 3, &PlainRoutine<0>);
    stCounted.bResidentOrRelease = 1;
    ASSERT_NE(Load(stCounted), nullptr);

    ASSERT_TRUE(g_aRoutineLogs[0].WaitForCount(3));
    const std::vector<kvxsim::SCanFrame> vecSent = SentFrames(0x123, nFrom);
    ASSERT_EQ(vecSent.size(), 3u);
    const std::vector<MailboxRecord> vecConfirmed = g_aRoutineLogs[0].Plain();
    for (size_t i = 0; i < vecConfirmed.size(); ++i) {
        EXPECT_EQ(vecConfirmed[i].bTransmit, 1);
        EXPECT_EQ(Val(vecConfirmed[i].dwMailBoxIdent), 0x123u);
        EXPECT_EQ(Val(vecConfirmed[i].wDataCount), vecCounted.size());
        EXPECT_EQ(Val(vecConfirmed[i].vpData), vecCounted.data()) << "the data stays where the application keeps it";
        EXPECT_EQ(Val(vecConfirmed[i].dwConfirmTime), vecSent[i].ulTimeStamp / 1000) << "confirmation " << i;
        // The confirmation time sits at offset 27 + the address width (31 for
        // a 32-bit application).
        Bytes vecRaw(sizeof(MailboxRecord));
        std::memcpy(vecRaw.data(), &vecConfirmed[i], vecRaw.size());
        EXPECT_EQ(Get(vecRaw, 27 + kAddr, 4), vecSent[i].ulTimeStamp / 1000);
    }
    EXPECT_EQ(g_aRoutineLogs[1].Count(), 0u) << "the first loaded mailbox saw none of the echoes";

    // The released slot takes a new mailbox.
    Bytes& vecLater = KeepBuffer({0x44});
    MailBoxDesc stLater = TxDesc(kCan, 11, 0x125, vecLater, 0);
    EXPECT_TRUE(devicetest::WaitUntil([&]() { return pfnLoadMailBox(m_wHandle, &stLater) == MBX_SUCCESS; }, kRxWaitMs))
        << "the counted mailbox was released";

    // The quiet mailbox's own send is confirmed to it.
    ASSERT_MBX(MBX_SUCCESS, pfnTransmitMailBox(m_wHandle, pQuiet));
    ASSERT_TRUE(g_aRoutineLogs[1].WaitForCount(1));
    EXPECT_EQ(Val(g_aRoutineLogs[1].Plain()[0].dwMailBoxIdent), 0x124u);
    EXPECT_NE(Val(g_aRoutineLogs[1].Plain()[0].dwConfirmTime), 0u);
    EXPECT_EQ(g_aRoutineLogs[0].Count(), 3u);
}

// ReceiveMailBox finds no message on a data link whose channel hands every
// message to the receive routine; a handle it did not hand out is not read.
TEST_F(ReceiveMailboxLib, ReceiveMailBoxFindsNoMessageOnACallbackLink)
{
    InitCan(kCan);
    MailboxRecord* pHandle = Load(RxDesc(kCan, 11, 0x100, 0x7FF, &PlainRoutine<0>));
    ASSERT_NE(pHandle, nullptr);
    ASSERT_TRUE(Inject(kCanPort, 0x100, false, {1}));
    ASSERT_TRUE(g_aRoutineLogs[0].WaitForCount(1));
    EXPECT_MBX(MBX_ERR_RP1210_CALL, pfnReceiveMailBox(m_wHandle, pHandle));

    std::unique_ptr<MailboxRecord> pStranger(new MailboxRecord());
    EXPECT_MBX(MBX_ERR_UNKNOWN_MAILBOX, pfnReceiveMailBox(m_wHandle, pStranger.get()));
    EXPECT_MBX(MBX_ERR_NULL_MAILBOX, pfnReceiveMailBox(m_wHandle, nullptr));
    EXPECT_MBX(MBX_ERR_INVALID_HANDLE, pfnReceiveMailBox(static_cast<uint16_t>(m_wHandle + 1), pHandle));
}

// Broadcasts on several mailboxes confirmed on the delivery thread, frames
// from the bus, and the application's thread updating, unloading and
// loading receive mailboxes, all at once for a bounded time: every export
// answers as it should, and every confirmation lands in a routine.
TEST_F(ReceiveMailboxLib, ConfirmationsAndReceptionRunWhileTheApplicationChangesMailboxes)
{
    InitCan(kCan);
    constexpr size_t kBroadcasts = 4;
    for (size_t i = 0; i < kBroadcasts; ++i) {
        MailBoxDesc stDesc =
            TxDesc(kCan, 11, static_cast<uint32_t>(0x400 + i), KeepBuffer({0x5A, 0xA5}), 10000, &PlainRoutine<0>);
        stDesc.BroadcastTime = 2;
        ASSERT_NE(Load(stDesc), nullptr);
    }
    std::atomic<bool> bStop{false};
    std::thread node([&]() {
        while (!bStop.load()) {
            Inject(kCanPort, 0x100, false, {1});
            Inject(kCanPort, 0x200, false, {2});
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    size_t nRounds = 0;
    while (std::chrono::steady_clock::now() < tEnd) {
        MailboxRecord* pHandle = Load(RxDesc(kCan, 11, 0x100, 0x7FF, &PlainRoutine<1>));
        ASSERT_NE(pHandle, nullptr);
        pHandle->dwMailBoxIdent = 0x200;
        EXPECT_MBX(MBX_SUCCESS, pfnUpdateReceiveMailBox(m_wHandle, pHandle, 0x02));
        EXPECT_MBX(MBX_SUCCESS, pfnUnloadMailBox(m_wHandle, pHandle));
        ++nRounds;
    }
    bStop = true;
    node.join();
    EXPECT_GT(nRounds, 0u);
    EXPECT_TRUE(g_aRoutineLogs[0].WaitForCount(kBroadcasts)) << "the broadcasts were confirmed";
    for (const MailboxRecord& stRecord : g_aRoutineLogs[0].Plain()) {
        ASSERT_EQ(stRecord.bTransmit, 1);
        ASSERT_GE(Val(stRecord.dwMailBoxIdent), 0x400u);
        ASSERT_LT(Val(stRecord.dwMailBoxIdent), 0x400u + kBroadcasts);
    }
    for (const MailboxRecord& stRecord : g_aRoutineLogs[1].Plain()) {
        ASSERT_TRUE(Val(stRecord.dwMailBoxIdent) == 0x100u || Val(stRecord.dwMailBoxIdent) == 0x200u);
    }
}

}  // namespace
}  // namespace mailbridgelibtest
