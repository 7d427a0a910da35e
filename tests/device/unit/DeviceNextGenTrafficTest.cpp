// CDeviceNextGen's traffic against the adapter simulator: receive events
// injected as the firmware sends them reach every connection of their server
// in order; transmit confirmations in a receive event and in a write's reply;
// malformed events; the adapter filters, periodic messages and writes as they
// go on the wire; a disconnect against a callback in progress; the J1939
// address filters that the receive thread starts and stops.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "DeviceTestSupport.h"
#include "common/J2534Defs.h"
#include "common/TraceLogFile.h"
#include "device/DeviceNextGen.h"
#include "device/RouterManagerThread.h"
#include "j2534/LastError.h"
#include "platform/Time.h"
#include "support/FirmwareRequests.h"
#include "support/StatusNames.h"

namespace {

using devicetest::Bytes;
using devicetest::LastError;
using devicetest::WaitUntil;
using fwreq::kStartFilter;
using fwreq::kStartPeriodic;
using fwreq::kStopAllFilter;
using fwreq::kStopAllPeriodic;
using fwreq::kStopFilter;
using fwreq::kStopPeriodic;
using fwreq::kWrite;
using kvxsim::EFault;
using kvxsim::SFault;
using kvxsim::SRequest;
using kvxsim::SRequestFilter;

// An upper limit and not a delay: the waits return as soon as their condition holds. It bounds how
// long a failing test takes.
constexpr uint32_t kWaitMs = 3000;

// What a channel's receive callback saw.
struct SRxRecord {
    // Number of the connection, counted from 1 in the order of the Connect calls.
    uint32_t ulTag;
    // A plain copy of the structure: its pucDataBuffer still points to the device's buffer, which
    // may be gone or changed. Read the bytes from vecData instead.
    PASSTHRU_MSG stMsg;
    Bytes vecData;
};

// Filled on the device's receive thread and read on the test's thread, with one mutex over all of
// its state. It keeps every message as it arrived, can hold a callback in progress, and then
// spoils the message it was given.
class CRxRecorder {
public:
    // The copy is taken first, then the optional hold, and the message is spoilt last. In any
    // other order the records would show the damage done here.
    void Record(uint32_t ulTag, PASSTHRU_MSG* pMsg)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_vecRecords.push_back({ulTag, *pMsg, Bytes(pMsg->pucDataBuffer, pMsg->pucDataBuffer + pMsg->ulDataSize)});
        m_cond.notify_all();
        // The wait gives the mutex free, so the test can call WaitEntered, Records and Release
        // while the callback stands still. The limit of 5 seconds keeps a test that failed before
        // Release from blocking the receive thread for good.
        if (m_bHold) {
            m_bEntered = true;
            m_cond.notify_all();
            m_cond.wait_for(lock, std::chrono::seconds(5), [this] { return m_bRelease; });
        }
        // A channel may rewrite the message it gets.
        pMsg->ulProtocolID = 0xBAD;
        // Protocol, status, first byte and size are all changed, so a device that handed the same
        // message object to the next connection would be caught by
        // EventReachesEveryConnectionOfItsServerInOrderAsDecoded.
        pMsg->ulRxStatus = ~pMsg->ulRxStatus;
        // An empty message has no first byte to change.
        if (pMsg->ulDataSize != 0) {
            pMsg->pucDataBuffer[0] = static_cast<uint8_t>(~pMsg->pucDataBuffer[0]);
        }
        pMsg->ulDataSize = 0;
    }
    // Returns true for nCount records or more. A test that needs an exact number checks the size
    // of Records afterwards.
    bool WaitFor(size_t nCount)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return m_vecRecords.size() >= nCount; });
    }
    // Answers a copy, so the test can look through it while further messages arrive.
    std::vector<SRxRecord> Records()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecRecords;
    }
    // Must come before the event is sent, or the callback may run through without stopping.
    void Hold()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bHold = true;
    }
    // Once this is true the receive thread stands inside the callback, which is the state a
    // disconnect has to be tried against.
    bool WaitEntered()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::milliseconds(kWaitMs), [this] { return m_bEntered; });
    }
    void Release()
    {
        // m_bRelease stays set, so a recorder holds callbacks up to its first release and no later
        // one. Calling this with nothing held is harmless, which TearDown makes use of.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bHold = false;
        m_bRelease = true;
        m_cond.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<SRxRecord> m_vecRecords;
    bool m_bHold = false;
    bool m_bEntered = false;
    bool m_bRelease = false;
};

// Stands in for a channel object: the callback finds its recorder through it.
struct SChannelTag {
    // Not owned: the recorder is the fixture's and outlives the tags.
    CRxRecorder* pRecorder;
    uint32_t ulTag;
};

// Undoes the cast made in Connect: the pointer is the address of an SChannelTag and no
// CProtocolBase. It works as long as the device hands the pointer back as it got it.
void OnRx(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel)
{
    SChannelTag* pTag = reinterpret_cast<SChannelTag*>(pChannel);
    pTag->pRecorder->Record(pTag->ulTag, pMsg);
}

// A CAN receive event: two spare bytes, the flag byte, a time stamp, the frame.
Bytes CanEvent(uint8_t ucFlag, const Bytes& vecFrame)
{
    // The flag byte stands at index 2, and the four bytes after it are the time stamp 0x1234 that
    // the tests expect in ulTimeStamp. The head is 7 bytes long; a shorter event counts as
    // malformed.
    Bytes vecEvent = {0x00, 0x00, ucFlag, 0x00, 0x00, 0x12, 0x34};
    vecEvent.insert(vecEvent.end(), vecFrame.begin(), vecFrame.end());
    return vecEvent;
}

// Four bytes of identifier, 0x7E8, and three data bytes. It is constant, so tests that send it
// copy it first: a message needs a pointer it could write through.
const Bytes kFrame = {0x00, 0x00, 0x07, 0xE8, 0x02, 0x41, 0x00};

// The message points into vecData and copies nothing. The vector must outlive it and must not
// change its size while the message is in use.
PASSTHRU_MSG Msg(uint32_t ulProtocolID, Bytes& vecData, uint32_t ulTxFlags = 0, uint32_t ulRxStatus = 0)
{
    PASSTHRU_MSG msg{};
    msg.ulProtocolID = ulProtocolID;
    msg.ulTxFlags = ulTxFlags;
    msg.ulRxStatus = ulRxStatus;
    msg.ulDataSize = static_cast<uint32_t>(vecData.size());
    msg.pucDataBuffer = vecData.data();
    return msg;
}

// Adds recording connections, a clock under the test's control and canned adapter answers to the
// open device of the base class.
class DeviceNextGenTrafficTest : public devicetest::COpenDeviceTest {
protected:
    // A callback still held is let go first, since the base class takes the device down and that
    // could wait for it. The tick source uses this object, so it is taken out before the object
    // goes.
    void TearDown() override
    {
        m_recorder.Release();
        plat::SetTickSourceForTest(nullptr);
        COpenDeviceTest::TearDown();
    }
    // The device's millisecond count from now on is the test's.
    void HoldTicks(uint64_t ullNow)
    {
        // The value is stored before the source is installed, so the device never reads a count
        // from before the call.
        m_ullNow = ullNow;
        plat::SetTickSourceForTest([this] { return m_ullNow.load(); });
    }

    // Connects with a recording callback; the tag names the connection in the records.
    uint32_t Connect(uint32_t ulProtocolID, uint32_t ulFlags = 0, uint32_t ulRate = 500000)
    {
        // A deque, because the device keeps the address of the tag: adding to its end leaves the
        // earlier elements where they are, which a growing vector would not.
        m_tags.push_back({&m_recorder, static_cast<uint32_t>(m_tags.size() + 1)});
        uint32_t ulIndex = 0;
        EXPECT_STATUS(STATUS_NOERROR,
                      m_pDevice->vConnectProtocol(ulProtocolID, ulFlags, ulRate, 1, 0, nullptr, &OnRx,
                                                  reinterpret_cast<CProtocolBase*>(&m_tags.back()), &ulIndex, nullptr))
            << std::hex << ulProtocolID;
        // Stays 0 if the connect failed, and 0 is refused as a channel by the device, so later
        // calls fail too and do not hit another connection.
        return ulIndex;
    }
    uint8_t ServerOf(uint32_t ulIndex) const { return m_pDevice->Connection(ulIndex).u1ServerId; }
    // Requests of one command since the last Mark.
    std::vector<SRequest> SentSinceMark(uint8_t ucCommand) const
    {
        // Compares the request's own index with the mark, so requests recorded before it are
        // passed over. Without a Mark the limit is 0 and all requests count.
        std::vector<SRequest> vecSent;
        for (const SRequest& request : m_sim.Requests()) {
            if (request.nIndex >= m_nMark && request.ucCommand == ucCommand) {
                vecSent.push_back(request);
            }
        }
        return vecSent;
    }
    // The number of requests so far is the index the next one gets. Call it right before the
    // action whose requests are to be examined.
    void Mark() { m_nMark = m_sim.Requests().size(); }
    // Answers a server request with the given data in place of the simulated
    // firmware (the answers given before stand too).
    void AnswerWith(uint8_t ucCommand, const Bytes& vecData)
    {
        // The hook gets its own copy of the map and is replaced as a whole on each call, so it
        // never reads a map that the test is changing. Commands without an entry return false and
        // go to the simulated firmware.
        m_mapAnswers[ucCommand] = vecData;
        m_sim.SetRequestHook([mapAnswers = m_mapAnswers](const SRequest& request, kvxsim::SReply& reply) {
            const auto it = mapAnswers.find(request.ucCommand);
            if (it == mapAnswers.end()) {
                return false;
            }
            reply.vData = it->second;
            return true;
        });
    }
    std::map<uint8_t, Bytes> m_mapAnswers;

    CRxRecorder m_recorder;
    std::deque<SChannelTag> m_tags;
    size_t m_nMark = 0;
    // Atomic because the device's receive thread reads it while the test moves it.
    std::atomic<uint64_t> m_ullNow{0};
};

// ---- Receive dispatch ---------------------------------------------------------------

TEST_F(DeviceNextGenTrafficTest, EventReachesEveryConnectionOfItsServerInOrderAsDecoded)
{
    // CAN and CAN channel 1 share one server instance.
    const uint32_t ulFirst = Connect(5);
    const uint32_t ulSecond = Connect(0x9000);
    const uint32_t ulOther = Connect(0x9001);
    // The test depends on this sharing: one event can reach two connections only if both hang on
    // the same server.
    ASSERT_EQ(ServerOf(ulFirst), ServerOf(ulSecond));
    ASSERT_NE(ServerOf(ulFirst), ServerOf(ulOther));

    // The flag 0x04 has to come out as receive status 0x100 in both records.
    ASSERT_TRUE(m_sim.SendEvent(ServerOf(ulFirst), CanEvent(0x04, kFrame)));
    ASSERT_TRUE(m_recorder.WaitFor(2));
    const std::vector<SRxRecord> vecRecords = m_recorder.Records();
    // Three connections exist and two records are expected.
    ASSERT_EQ(vecRecords.size(), 2u) << "the connection of the other server gets nothing";
    EXPECT_EQ(vecRecords[0].ulTag, 1u);
    EXPECT_EQ(vecRecords[1].ulTag, 2u);
    for (const SRxRecord& record : vecRecords) {
        // The second channel sees the message as decoded, not as the first left it.
        EXPECT_EQ(record.stMsg.ulProtocolID, 5u) << "the protocol of the server's first connection";
        EXPECT_EQ(record.stMsg.ulRxStatus, 0x100u);
        EXPECT_EQ(record.stMsg.ulTimeStamp, 0x1234u);
        EXPECT_EQ(record.stMsg.ulDataSize, kFrame.size());
        EXPECT_EQ(record.stMsg.ulExtraDataIndex, kFrame.size());
        EXPECT_EQ(record.stMsg.ulMsgHandle, 0u);
        EXPECT_EQ(record.vecData, kFrame);
    }
}

TEST_F(DeviceNextGenTrafficTest, TrafficIsDetectedWithinTheIntervalSinceAConnectionWasLastHandedAMessage)
{
    const uint32_t ulCan = Connect(5);
    const uint32_t ulOther = Connect(0x9001);
    ASSERT_NE(ServerOf(ulCan), ServerOf(ulOther));
    // Set after the connects, so from here on elapsed time is exactly what the rows say and no
    // real delay plays a part.
    HoldTicks(5000000);
    struct SCase {
        const char* pszName;
        uint64_t ullReceivedAt;
        uint64_t ullAskedAt;
        uint32_t ulInterval;
        bool bDetected;
    };
    // The limit belongs to the interval: received at 6000000 with an interval of 100, a question
    // at 6000100 is answered true and one at 6000101 false.
    const SCase aCases[] = {
        {"50 ms ago, interval 100", 5000000, 5000050, 100, true},
        {"50 ms ago, interval 10", 5000000, 5000050, 10, false},
        {"exactly the interval ago", 6000000, 6000100, 100, true},
        {"one past the interval", 6000000, 6000101, 100, false},
        {"the 32-bit count wrapped since", 0xFFFFFFF0ull, 0x100000005ull, 1, true},
    };
    // The recorder is not cleared between rows, so the number to wait for grows by one with each
    // event.
    size_t nRecords = 0;
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        // The clock moves to the time of the question only after the callback has run. Moved
        // earlier, it could date the reception with the later time and make every row look recent.
        m_ullNow = c.ullReceivedAt;
        ASSERT_TRUE(m_sim.SendEvent(ServerOf(ulCan), CanEvent(0x04, kFrame)));
        ASSERT_TRUE(m_recorder.WaitFor(++nRecords));
        m_ullNow = c.ullAskedAt;
        EXPECT_EQ(m_pDevice->vIsTrafficDetected(ulCan, c.ulInterval), c.bDetected);
        EXPECT_FALSE(m_pDevice->vIsTrafficDetected(ulOther, c.ulInterval)) << "its server sent nothing";
    }

    // The entry taken again by a new connection has received nothing yet.
    m_ullNow = 7000000;
    ASSERT_TRUE(m_sim.SendEvent(ServerOf(ulCan), CanEvent(0x04, kFrame)));
    ASSERT_TRUE(m_recorder.WaitFor(++nRecords));
    // Fatal, because the end of the test means something only if the entry really held a fresh
    // reception before it was given up.
    ASSERT_TRUE(m_pDevice->vIsTrafficDetected(ulCan, 100));
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vDisconnectProtocol(ulCan));
    // The new connection gets the same index. If the old time of reception stayed in the entry, it
    // would still lie within the interval of 100.
    ASSERT_EQ(Connect(5), ulCan) << "the free entry is taken again";
    EXPECT_FALSE(m_pDevice->vIsTrafficDetected(ulCan, 100));
}

TEST_F(DeviceNextGenTrafficTest, IsoRecordsOfOneEventArriveInTurnWithRawFramesAsCan)
{
    const uint32_t ulIndex = Connect(0x9281);
    // Two records, each with its length, a status word, a time stamp and data. The first has
    // length 0x0B: 4 + 4 + 3 bytes, status 0, and comes out as raw CAN under 0x9001. The second
    // has length 0x0C: 4 + 4 + 4 bytes, status word 0x4001, and comes out as START_OF_MESSAGE
    // under 0x9281.
    const Bytes vecEvent = {0x00, 0x02, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x07,
                            0x00, 0x0C, 0x00, 0x00, 0x40, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x07, 0xE8};
    ASSERT_TRUE(m_sim.SendEvent(ServerOf(ulIndex), vecEvent));
    ASSERT_TRUE(m_recorder.WaitFor(2));
    const std::vector<SRxRecord> vecRecords = m_recorder.Records();
    ASSERT_EQ(vecRecords.size(), 2u);
    EXPECT_EQ(vecRecords[0].stMsg.ulProtocolID, 0x9001u);
    EXPECT_EQ(vecRecords[0].vecData, (Bytes{0x00, 0x00, 0x07}));
    EXPECT_EQ(vecRecords[1].stMsg.ulProtocolID, 0x9281u);
    EXPECT_EQ(vecRecords[1].stMsg.ulRxStatus, static_cast<uint32_t>(START_OF_MESSAGE));
    EXPECT_EQ(vecRecords[1].stMsg.ulExtraDataIndex, 0u);
    EXPECT_EQ(vecRecords[1].stMsg.ulTimeStamp, 2u);
}

TEST_F(DeviceNextGenTrafficTest, MalformedEventsAreDroppedAndTrafficGoesOn)
{
    const uint32_t ulIso = Connect(6);
    const uint32_t ulCan = Connect(0x9001);
    // In the first row the length of 11 has 9 bytes behind it and five records are announced. The
    // second claims 0xFFF0 bytes and has 8. The third has length 3, less than the 8 bytes of
    // status and time stamp. The last ends after 4 bytes of the 7-byte CAN head.
    const std::vector<std::pair<uint32_t, Bytes>> vecBad = {
        {ulIso, {0x00, 0x05, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}},  // count lies
        {ulIso, {0x00, 0x01, 0xFF, 0xF0, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}},        // length lies
        {ulIso, {0x00, 0x01, 0x00, 0x03, 0x00, 0x00, 0x00}},  // shorter than its head
        {ulCan, {0x00, 0x00, 0x02, 0x00}},                    // CAN head cut
    };
    for (const auto& bad : vecBad) {
        ASSERT_TRUE(m_sim.SendEvent(ServerOf(bad.first), bad.second));
    }
    // Events are handled in order: once this one is in, the bad ones were seen.
    ASSERT_TRUE(m_sim.SendEvent(ServerOf(ulCan), CanEvent(0x00, kFrame)));
    ASSERT_TRUE(m_recorder.WaitFor(1));
    const std::vector<SRxRecord> vecRecords = m_recorder.Records();
    // Exactly one record, the good frame: nothing of the four bad events got through, not even in
    // part.
    ASSERT_EQ(vecRecords.size(), 1u);
    EXPECT_EQ(vecRecords[0].vecData, kFrame);
    EXPECT_TRUE(m_pDevice->vIsDeviceConnected(false));
    const std::string strTrace = TraceText();
    EXPECT_NE(strTrace.find("Malformed event of server"), std::string::npos);
}

TEST_F(DeviceNextGenTrafficTest, ConfirmationReachesTheChannelsOnlyAsATransmittedMessage)
{
    const uint32_t ulIndex = Connect(5);
    Bytes vecData = kFrame;
    PASSTHRU_MSG msg = Msg(5, vecData);
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vWriteMsgs(ulIndex, &msg, nullptr));
    // The write has returned and its request was answered, yet the connection counts as busy. The
    // adapter's confirmation is a separate message.
    EXPECT_FALSE(m_pDevice->IsTxDone(ulIndex)) << "a write waits for its confirmation";

    // Bit 0 alone: neither delivered nor counted as the confirmation.
    ASSERT_TRUE(m_sim.SendEvent(ServerOf(ulIndex), CanEvent(0x01, kFrame)));
    // A marker with another identifier. Events are handled in order, so once it has arrived the
    // event before it has been dealt with, and one record means that event was dropped.
    ASSERT_TRUE(m_sim.SendEvent(ServerOf(ulIndex), CanEvent(0x00, {0x00, 0x00, 0x07, 0xE9})));
    ASSERT_TRUE(m_recorder.WaitFor(1));
    EXPECT_EQ(m_recorder.Records().size(), 1u);
    EXPECT_FALSE(m_pDevice->IsTxDone(ulIndex));

    // With bits 0 and 1 both set the event is the confirmation. It is delivered as an ordinary
    // message with TX_MSG_TYPE in its status.
    ASSERT_TRUE(m_sim.SendEvent(ServerOf(ulIndex), CanEvent(0x03, kFrame)));
    ASSERT_TRUE(m_recorder.WaitFor(2));
    const SRxRecord echo = m_recorder.Records()[1];
    EXPECT_EQ(echo.stMsg.ulRxStatus, static_cast<uint32_t>(TX_MSG_TYPE));
    EXPECT_EQ(echo.vecData, kFrame);
    // Set once the channels have had it.
    EXPECT_TRUE(WaitUntil([&] { return m_pDevice->IsTxDone(ulIndex); }));
}

TEST_F(DeviceNextGenTrafficTest, ConfirmationInTheWriteReplyIsDeliveredAndAnEmptyReplyDeliversNothing)
{
    const uint32_t ulIndex = Connect(5);
    Bytes vecData = kFrame;
    PASSTHRU_MSG msg = Msg(5, vecData);
    // The simulator's own reply to a write carries no data.
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vWriteMsgs(ulIndex, &msg, nullptr));
    // Another marker: if the empty reply had delivered anything, it would have come before this
    // frame and record 0 would not hold it.
    ASSERT_TRUE(m_sim.SendEvent(ServerOf(ulIndex), CanEvent(0x00, {0x00, 0x00, 0x01, 0x00})));
    ASSERT_TRUE(m_recorder.WaitFor(1));
    ASSERT_EQ(m_recorder.Records().size(), 1u);
    EXPECT_EQ(m_recorder.Records()[0].vecData, (Bytes{0x00, 0x00, 0x01, 0x00}));

    for (const bool bNoWait : {false, true}) {
        // The reply to the write carries the same bytes as a receive event, so the confirmation
        // takes the same way through the decoder.
        AnswerWith(kWrite, CanEvent(0x03, kFrame));
        // Bit 0 of ulRxStatus asks the write not to wait for its reply. It is set again in each
        // round, and the confirmation has to arrive either way.
        msg.ulRxStatus = bNoWait ? 1 : 0;
        const size_t nBefore = m_recorder.Records().size();
        ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vWriteMsgs(ulIndex, &msg, nullptr));
        ASSERT_TRUE(m_recorder.WaitFor(nBefore + 1)) << "no wait " << bNoWait;
        const SRxRecord echo = m_recorder.Records().back();
        EXPECT_EQ(echo.stMsg.ulRxStatus, static_cast<uint32_t>(TX_MSG_TYPE));
        EXPECT_EQ(echo.vecData, kFrame);
        // The event is handled on the receive thread, after the write returned.
        EXPECT_TRUE(WaitUntil([&] { return m_pDevice->IsTxDone(ulIndex); }));
    }
}

TEST_F(DeviceNextGenTrafficTest, DisconnectWaitsForACallbackInProgressAndNoneComesAfter)
{
    const uint32_t ulLeaving = Connect(5);
    const uint32_t ulStaying = Connect(0x9001);
    // Read while the connection is up, because the id is needed for an event sent after the
    // disconnect.
    const uint8_t ucServer = ServerOf(ulLeaving);
    m_recorder.Hold();
    ASSERT_TRUE(m_sim.SendEvent(ucServer, CanEvent(0x00, kFrame)));
    ASSERT_TRUE(m_recorder.WaitEntered());

    std::atomic<bool> bReturned{false};
    // The disconnect runs on a thread of its own, since it is expected to block while this thread
    // watches it.
    std::thread disconnect([&] {
        EXPECT_STATUS(STATUS_NOERROR, m_pDevice->vDisconnectProtocol(ulLeaving));
        bReturned = true;
    });
    // Gives a disconnect that does not wait enough time to return and be noticed. The callback
    // must be released before the join, which would otherwise last until the hold runs out.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(bReturned.load()) << "the channel could be deleted under its callback";
    m_recorder.Release();
    disconnect.join();
    EXPECT_TRUE(bReturned.load());

    // An event of the old server and one of another server: only the second is delivered.
    ASSERT_TRUE(m_sim.SendEvent(ucServer, CanEvent(0x00, kFrame)));
    ASSERT_TRUE(m_sim.SendEvent(ServerOf(ulStaying), CanEvent(0x00, kFrame)));
    // Record 1 is the held callback. The frame of the other server was sent last, so its arrival
    // shows that the one for the old server was handled and dropped.
    ASSERT_TRUE(m_recorder.WaitFor(2));
    const std::vector<SRxRecord> vecRecords = m_recorder.Records();
    ASSERT_EQ(vecRecords.size(), 2u);
    EXPECT_EQ(vecRecords[1].ulTag, 2u);
}

TEST_F(DeviceNextGenTrafficTest, AdapterDisconnectEndsEveryWaitForAConfirmation)
{
    const uint32_t ulIndex = Connect(5);
    Bytes vecData = kFrame;
    PASSTHRU_MSG msg = Msg(5, vecData);
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vWriteMsgs(ulIndex, &msg, nullptr));
    ASSERT_FALSE(m_pDevice->IsTxDone(ulIndex));
    ASSERT_TRUE(m_sim.SendDisconnect());
    EXPECT_TRUE(WaitUntil([&] { return !m_pDevice->vIsDeviceConnected(false); }));
    // Read without waiting, right after the connection is seen as lost. The device must therefore
    // end the waits before it shows itself as disconnected, or a waiting writer could miss the
    // end.
    EXPECT_TRUE(m_pDevice->IsTxDone(ulIndex));
    EXPECT_STATUS(ERR_FAILED, m_pDevice->vWriteMsgs(ulIndex, &msg, nullptr));
}

TEST_F(DeviceNextGenTrafficTest, J1939AddressReportsStartAndStopAPassFilterWithTheIdTheAdapterGave)
{
    const uint32_t ulIndex = Connect(0x9701);
    const uint8_t ucServer = ServerOf(ulIndex);
    // The id that the adapter gives to the filter which the device starts by itself on the address
    // report.
    AnswerWith(kStartFilter, {0x2A});
    Mark();
    const Bytes vecName = {1, 2, 3, 4, 5, 6, 7, 8};
    // An address report carries the address and the eight bytes of the NAME. The channel is shown
    // the address alone, as the check on the record's data demands.
    Bytes vecClaim = CanEvent(0x08, {0x80});
    vecClaim.insert(vecClaim.end(), vecName.begin(), vecName.end());
    ASSERT_TRUE(m_sim.SendEvent(ucServer, vecClaim));
    ASSERT_TRUE(m_recorder.WaitFor(1));
    EXPECT_EQ(m_recorder.Records()[0].stMsg.ulRxStatus, 0x10000u);
    EXPECT_EQ(m_recorder.Records()[0].vecData, Bytes{0x80});
    SRequest start;
    ASSERT_TRUE(m_sim.WaitForRequest(SRequestFilter(kStartFilter, ucServer), kWaitMs, &start, m_nMark));
    // A pass filter of five bytes: the pattern 0, 0, 0, 0, 0x80, then the mask 0, 0, 0, 0, 0xFF.
    // The identifier is ignored and the fifth byte must equal the address 0x80.
    EXPECT_EQ(start.vData, (Bytes{0x01, 0x01, 0x05, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0xFF}));
    // The id is stored once the adapter's reply is in, which is later than the request seen above.
    // The loss below must not be sent earlier, as the stop needs this id.
    EXPECT_TRUE(WaitUntil([&] {
        return m_pDevice->GetSlot(&m_pDevice->ConnectionState(ulIndex).ids.alJ1939AddressFilterIds[0x80]) == 0x2A;
    })) << "the filter id of the adapter's reply is kept";

    Bytes vecLost = CanEvent(0x10, {0x80});
    vecLost.insert(vecLost.end(), vecName.begin(), vecName.end());
    ASSERT_TRUE(m_sim.SendEvent(ucServer, vecLost));
    SRequest stop;
    ASSERT_TRUE(m_sim.WaitForRequest(SRequestFilter(kStopFilter, ucServer), kWaitMs, &stop, m_nMark));
    // The stop names the adapter's id 0x2A and not the address.
    EXPECT_EQ(stop.vData, Bytes{0x2A});
    ASSERT_TRUE(m_recorder.WaitFor(2));
    EXPECT_EQ(m_recorder.Records()[1].stMsg.ulRxStatus, 0x20000u);
}

TEST_F(DeviceNextGenTrafficTest, J1939ClaimAndReleaseAreCompletedByTheAdaptersReports)
{
    const uint32_t ulIndex = Connect(0x9700);
    const uint8_t ucServer = ServerOf(ulIndex);
    const uint8_t aucName[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint8_t aucOther[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    // Sends an address report for 0x80 with the given flag and an 8-byte NAME. Flag 0x08 reports a
    // claim and 0x10 a loss.
    const auto Report = [&](uint8_t ucFlag, const uint8_t* pName) {
        Bytes vecEvent = CanEvent(ucFlag, {0x80});
        vecEvent.insert(vecEvent.end(), pName, pName + 8);
        return m_sim.SendEvent(ucServer, vecEvent);
    };

    // A claim: a report for another NAME does not complete it, one for its NAME does.
    m_pDevice->PrepareJ1939AddressRequest(ulIndex);
    // The device now expects a report for address 0x80 with this NAME. The last argument is false
    // for a claim and true for a release, which decides the kind of report that completes it.
    m_pDevice->RecordJ1939AddressRequest(ulIndex, 0x80, aucName, false);
    ASSERT_TRUE(Report(0x08, aucOther));
    ASSERT_TRUE(m_recorder.WaitFor(1));
    // The record shows that the foreign report was handled, so the request is still pending
    // although the address matched. The NAME has to match too.
    EXPECT_FALSE(m_pDevice->IsIoctlDone(ulIndex));
    ASSERT_TRUE(Report(0x08, aucName));
    ASSERT_TRUE(m_recorder.WaitFor(2));
    EXPECT_TRUE(WaitUntil([&] { return m_pDevice->IsIoctlDone(ulIndex); }));

    // Another node losing the address that this one holds is thrown out:
    // the channel never sees it and no filter is stopped.
    Mark();
    ASSERT_TRUE(Report(0x10, aucOther));
    // A plain frame behind the foreign loss. As it turns up as record 2, the loss was taken out
    // before the channels.
    ASSERT_TRUE(m_sim.SendEvent(ucServer, CanEvent(0x00, kFrame)));
    ASSERT_TRUE(m_recorder.WaitFor(3));
    EXPECT_EQ(m_recorder.Records()[2].vecData, kFrame);
    EXPECT_TRUE(SentSinceMark(kStopFilter).empty());
    // The first byte of the stored NAME is 1 as in aucName. A cleared entry reads 0, as the check
    // after the connection's own loss shows.
    EXPECT_EQ(m_pDevice->ConnectionState(ulIndex).aucJ1939Names[0x80][0], 1) << "the claim stands";

    // Its own loss clears the claim and reaches the channel.
    ASSERT_TRUE(Report(0x10, aucName));
    ASSERT_TRUE(m_recorder.WaitFor(4));
    EXPECT_EQ(m_recorder.Records()[3].stMsg.ulRxStatus, 0x20000u);
    EXPECT_EQ(m_pDevice->ConnectionState(ulIndex).aucJ1939Names[0x80][0], 0);

    // A release of the address is completed by the report of its loss.
    m_pDevice->PrepareJ1939AddressRequest(ulIndex);
    // The claim was cleared by the loss before, and the release still completes, because it is
    // matched with the recorded request.
    m_pDevice->RecordJ1939AddressRequest(ulIndex, 0x80, aucName, true);
    ASSERT_TRUE(Report(0x10, aucName));
    ASSERT_TRUE(m_recorder.WaitFor(5));
    EXPECT_TRUE(WaitUntil([&] { return m_pDevice->IsIoctlDone(ulIndex); }));
}

// ---- Filters --------------------------------------------------------------------

TEST_F(DeviceNextGenTrafficTest, FiltersGoOnTheWireInTheLayoutOfTheirServer)
{
    struct SCase {
        uint32_t ulProtocolID;
        uint32_t ulFlags;
        uint32_t ulType;
        uint32_t ulTxFlags;
        Bytes vecExpected;
    };
    // Type, flags, length, pattern, mask. Protocol 3 has no flag byte, protocol 6 has one byte
    // more before the length, where CAN_29BIT_ID shows as 0x01. For 0x9700 the 4 bytes grow to 5:
    // 0xFF is added to the pattern and to the mask.
    const SCase aCases[] = {
        {5, 0, PASS_FILTER, 0, {0x01, 0x00, 0x04, 0x00, 0x00, 0x07, 0xE8, 0x00, 0x00, 0x07, 0xFF}},
        {3, 0, BLOCK_FILTER, 0, {0x02, 0x04, 0x00, 0x00, 0x07, 0xE8, 0x00, 0x00, 0x07, 0xFF}},
        {6, 0, PASS_FILTER, CAN_29BIT_ID, {0x01, 0x00, 0x01, 0x04, 0x00, 0x00, 0x07, 0xE8, 0x00, 0x00, 0x07, 0xFF}},
        {0x9700,
         0x10000,
         PASS_FILTER,
         0,
         {0x01, 0x00, 0x05, 0x00, 0x00, 0x07, 0xE8, 0xFF, 0x00, 0x00, 0x07, 0xFF, 0xFF}},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(::testing::Message() << "protocol 0x" << std::hex << c.ulProtocolID);
        const uint32_t ulIndex = Connect(c.ulProtocolID, c.ulFlags, c.ulProtocolID == 3 ? 10400 : 500000);
        Bytes vecMask = {0x00, 0x00, 0x07, 0xFF};
        Bytes vecPattern = {0x00, 0x00, 0x07, 0xE8};
        const PASSTHRU_MSG mask = Msg(c.ulProtocolID, vecMask, c.ulTxFlags);
        const PASSTHRU_MSG pattern = Msg(c.ulProtocolID, vecPattern, c.ulTxFlags);
        AnswerWith(kStartFilter, {0x33});
        AnswerWith(kStopFilter, {});  // the firmware knows no filter 0x33
        Mark();
        // A value that no first filter gets, so the 0 below must have been written by the call.
        uint32_t ulSlot = 99;
        ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vStartFilter(ulIndex, c.ulType, &mask, &pattern, nullptr, &ulSlot));
        EXPECT_EQ(ulSlot, 0u) << "the first filter of a connection";
        const std::vector<SRequest> vecStarts = SentSinceMark(kStartFilter);
        ASSERT_EQ(vecStarts.size(), 1u);
        EXPECT_EQ(vecStarts[0].ucDest, ServerOf(ulIndex));
        EXPECT_EQ(vecStarts[0].vData, c.vecExpected);
        // The caller holds the slot, 0, and the table translates it to the adapter's id, 0x33. The
        // stop below has to send the id; a freed slot reads -1.
        EXPECT_EQ(m_pDevice->ConnectionState(ulIndex).ids.alFilterIds[0], 0x33);

        ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vStopFilter(ulIndex, ulSlot, 0));
        const std::vector<SRequest> vecStops = SentSinceMark(kStopFilter);
        ASSERT_EQ(vecStops.size(), 1u);
        EXPECT_EQ(vecStops[0].vData, Bytes{0x33});
        EXPECT_EQ(m_pDevice->ConnectionState(ulIndex).ids.alFilterIds[0], -1);
        // Each row gives its connection back before the next one connects.
        ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vDisconnectProtocol(ulIndex));
    }
}

TEST_F(DeviceNextGenTrafficTest, FlowControlAndJ1939FiltersWithoutConnectFlag)
{
    const uint32_t ulIso = Connect(6);
    Bytes vecMask = {0xFF, 0xFF, 0xFF, 0xFF};
    Bytes vecPattern = {0x18, 0xDA, 0xF1, 0x10};
    Bytes vecFlow = {0x18, 0xDA, 0x10, 0xF1};
    const PASSTHRU_MSG mask = Msg(6, vecMask, CAN_29BIT_ID);
    const PASSTHRU_MSG pattern = Msg(6, vecPattern, CAN_29BIT_ID);
    const PASSTHRU_MSG flow = Msg(6, vecFlow, CAN_29BIT_ID | ISO15765_FRAME_PAD);
    uint32_t ulSlot = 0;
    // Takes slot 0, so that the flow control filter lands in slot 1 and its remembered slot cannot
    // be mistaken for a default of 0.
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vStartFilter(ulIso, PASS_FILTER, &mask, &pattern, nullptr, &ulSlot));
    Mark();
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vStartFilter(ulIso, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &ulSlot));
    EXPECT_EQ(ulSlot, 1u);
    EXPECT_EQ(m_pDevice->ConnectionState(ulIso).ulFlowControlFilterSlot, 1u);
    const std::vector<SRequest> vecStarts = SentSinceMark(kStartFilter);
    ASSERT_EQ(vecStarts.size(), 1u);
    // The call takes the mask first, but on the wire the pattern leads, then the mask, then the
    // flow control identifier. The flags come from the flow message as well: 0x05 has the bit of
    // CAN_29BIT_ID and a further one for the padding.
    EXPECT_EQ(vecStarts[0].vData,
              (Bytes{0x03, 0x00, 0x05, 0x04, 0x18, 0xDA, 0xF1, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0x18, 0xDA, 0x10, 0xF1}));

    // J1939 filters reach the adapter only with connect flag bit 16.
    const uint32_t ulJ1939 = Connect(0x9700);
    Mark();
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vStartFilter(ulJ1939, PASS_FILTER, &mask, &pattern, nullptr, &ulSlot));
    // The slot is handed out although nothing is sent, so the caller can stop the filter like any
    // other.
    EXPECT_EQ(ulSlot, 0u);
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vStopFilter(ulJ1939, ulSlot, 0));
    EXPECT_TRUE(SentSinceMark(kStartFilter).empty());
    EXPECT_TRUE(SentSinceMark(kStopFilter).empty());
}

TEST_F(DeviceNextGenTrafficTest, FullFilterTableAndSlotsOutOfRangeAreRefused)
{
    const uint32_t ulIndex = Connect(5);
    Bytes vecMask = {0x00, 0x00, 0x07, 0xFF};
    const PASSTHRU_MSG mask = Msg(5, vecMask);
    uint32_t ulSlot = 0;
    // A failed start takes no slot.
    m_sim.AddFault(SFault(SRequestFilter(kStartFilter), EFault::ErrorReply));
    EXPECT_STATUS(ERR_FAILED, m_pDevice->vStartFilter(ulIndex, PASS_FILTER, &mask, &mask, nullptr, &ulSlot));
    EXPECT_EQ(LastError(), "Device error in starting a message filter.");
    // The first round must answer slot 0, which proves that the failed start before it took none.
    for (uint32_t i = 0; i < DEVICE_FILTER_SLOTS; ++i) {
        ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vStartFilter(ulIndex, PASS_FILTER, &mask, &mask, nullptr, &ulSlot));
        ASSERT_EQ(ulSlot, i);
    }
    Mark();
    // The table is checked before the adapter is asked. Otherwise a filter would run there whose
    // id the host could not keep and never stop.
    EXPECT_STATUS(ERR_EXCEEDED_LIMIT, m_pDevice->vStartFilter(ulIndex, PASS_FILTER, &mask, &mask, nullptr, &ulSlot));
    EXPECT_TRUE(SentSinceMark(kStartFilter).empty()) << "nothing started that no slot could hold";
    EXPECT_STATUS(ERR_INVALID_FILTER_ID, m_pDevice->vStopFilter(ulIndex, DEVICE_FILTER_SLOTS, 0));
    EXPECT_STATUS(ERR_INVALID_FILTER_ID, m_pDevice->vStopFilter(ulIndex, 0xFFFFFFFFu, 0));

    // A failed stop keeps the slot; a stopped slot is the next one taken.
    m_sim.AddFault(SFault(SRequestFilter(kStopFilter), EFault::ErrorReply));
    EXPECT_STATUS(ERR_FAILED, m_pDevice->vStopFilter(ulIndex, 7, 0));
    EXPECT_EQ(LastError(), "Device error in stopping a message filter.");
    // The fault was used up by the call before. That this stop still reaches the adapter depends
    // on the failed one having kept the id.
    EXPECT_STATUS(STATUS_NOERROR, m_pDevice->vStopFilter(ulIndex, 7, 0));
    Mark();
    EXPECT_STATUS(STATUS_NOERROR, m_pDevice->vStopFilter(ulIndex, 7, 0)) << "a free slot";
    EXPECT_TRUE(SentSinceMark(kStopFilter).empty());
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vStartFilter(ulIndex, PASS_FILTER, &mask, &mask, nullptr, &ulSlot));
    // All other slots are in use, so the only one on offer is the one just stopped.
    EXPECT_EQ(ulSlot, 7u);

    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vStopAllFilter(ulIndex));
    EXPECT_EQ(SentSinceMark(kStopAllFilter).size(), 1u);
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vStartFilter(ulIndex, PASS_FILTER, &mask, &mask, nullptr, &ulSlot));
    EXPECT_EQ(ulSlot, 0u) << "every slot is free after stopping them all";
}

TEST_F(DeviceNextGenTrafficTest, PassAllFilterIsKeptApart)
{
    const uint32_t ulIndex = Connect(0x9002);
    AnswerWith(kStartFilter, {0x44});
    AnswerWith(kStopFilter, {});  // the firmware knows no filter 0x44
    Mark();
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vStartAllPassFilter(ulIndex, CAN_29BIT_ID));
    std::vector<SRequest> vecSent = SentSinceMark(kStartFilter);
    ASSERT_EQ(vecSent.size(), 1u);
    // One byte of pattern and one of mask, both 0, let every message through. The second 0x01
    // comes from CAN_29BIT_ID, the third is the length.
    EXPECT_EQ(vecSent[0].vData, (Bytes{0x01, 0x01, 0x01, 0x00, 0x00}));
    EXPECT_EQ(m_pDevice->ConnectionState(ulIndex).ids.lPassAllFilterId, 0x44);
    // The filter takes no slot of the table, so it cannot use up a place meant for the caller's
    // own filters.
    EXPECT_EQ(m_pDevice->ConnectionState(ulIndex).ids.alFilterIds[0], -1);
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vStopAllPassFilter(ulIndex));
    vecSent = SentSinceMark(kStopFilter);
    ASSERT_EQ(vecSent.size(), 1u);
    EXPECT_EQ(vecSent[0].vData, Bytes{0x44});
    EXPECT_EQ(m_pDevice->ConnectionState(ulIndex).ids.lPassAllFilterId, -1);
}

// ---- Periodic messages ------------------------------------------------------------

TEST_F(DeviceNextGenTrafficTest, PeriodicMessagesOnTheWireAndTheirSlots)
{
    const uint32_t ulIndex = Connect(5);
    Bytes vecData = {0x00, 0x00, 0x07, 0xDF, 0x02, 0x01, 0x00};
    const PASSTHRU_MSG msg = Msg(5, vecData);
    uint32_t ulSlot = 99;
    // Just outside the range on each side. The edges 5 and 65535 are accepted further down.
    EXPECT_STATUS(ERR_INVALID_TIME_INTERVAL, m_pDevice->vStartPeriodic(ulIndex, &msg, 4, &ulSlot));
    EXPECT_STATUS(ERR_INVALID_TIME_INTERVAL, m_pDevice->vStartPeriodic(ulIndex, &msg, 65536, &ulSlot));
    AnswerWith(kStartPeriodic, {0x21});
    AnswerWith(kStopPeriodic, {});  // the firmware knows no periodic message 0x21
    Mark();
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vStartPeriodic(ulIndex, &msg, 100, &ulSlot));
    EXPECT_EQ(ulSlot, 0u);
    std::vector<SRequest> vecSent = SentSinceMark(kStartPeriodic);
    ASSERT_EQ(vecSent.size(), 1u);
    EXPECT_EQ(vecSent[0].ucDest, ServerOf(ulIndex));
    // The interval of 100 ms as four bytes, 0x64 last, then two flag bytes, then the message as it
    // was given.
    EXPECT_EQ(vecSent[0].vData, (Bytes{0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00, 0x00, 0x07, 0xDF, 0x02, 0x01, 0x00}));
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vStopPeriodic(ulIndex, ulSlot));
    vecSent = SentSinceMark(kStopPeriodic);
    ASSERT_EQ(vecSent.size(), 1u);
    EXPECT_EQ(vecSent[0].vData, Bytes{0x21});
    // The host's own table of 65 slots: the adapter's answers stand in for a
    // firmware with room for all of them.
    AnswerWith(kStartPeriodic, {0x22});
    AnswerWith(kStopAllPeriodic, {});

    EXPECT_STATUS(STATUS_NOERROR, m_pDevice->vStartPeriodic(ulIndex, &msg, 5, &ulSlot));
    EXPECT_STATUS(STATUS_NOERROR, m_pDevice->vStartPeriodic(ulIndex, &msg, 65535, &ulSlot));
    // Begins at 2: the stop above freed slot 0, and the starts with the intervals 5 and 65535 took
    // slots 0 and 1.
    for (uint32_t i = 2; i < DEVICE_PERIODIC_SLOTS; ++i) {
        ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vStartPeriodic(ulIndex, &msg, 100, &ulSlot));
    }
    Mark();
    EXPECT_STATUS(ERR_EXCEEDED_LIMIT, m_pDevice->vStartPeriodic(ulIndex, &msg, 100, &ulSlot));
    EXPECT_TRUE(SentSinceMark(kStartPeriodic).empty());
    EXPECT_STATUS(ERR_INVALID_MSG_ID, m_pDevice->vStopPeriodic(ulIndex, DEVICE_PERIODIC_SLOTS));
    m_sim.AddFault(SFault(SRequestFilter(kStopAllPeriodic), EFault::ErrorReply));
    EXPECT_STATUS(ERR_FAILED, m_pDevice->vStopAllPeriodic(ulIndex));
    // The adapter refused to stop them, so the messages may still be running and the table stays
    // full.
    EXPECT_STATUS(ERR_EXCEEDED_LIMIT, m_pDevice->vStartPeriodic(ulIndex, &msg, 100, &ulSlot)) << "the slots stay";
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vStopAllPeriodic(ulIndex));
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vStartPeriodic(ulIndex, &msg, 100, &ulSlot));
    EXPECT_EQ(ulSlot, 0u);
}

TEST_F(DeviceNextGenTrafficTest, PinSwitchedConnectionsWithoutPinsNeitherWriteNorRepeat)
{
    const uint32_t ulCan = Connect(0x8004);
    const uint32_t ulIso = Connect(0x8005);
    Bytes vecData = kFrame;
    // The message names 0x8004 and is used on both connections. The error text for ulIso still
    // reads ISO15765_PS, so the device goes by the connection and not by the message.
    PASSTHRU_MSG msg = Msg(0x8004, vecData);
    uint32_t ulSlot = 0;
    Mark();
    EXPECT_STATUS(ERR_PIN_INVALID, m_pDevice->vStartPeriodic(ulCan, &msg, 100, &ulSlot));
    EXPECT_EQ(LastError(), "Pins not assigned for CAN_PS");
    EXPECT_STATUS(ERR_PIN_INVALID, m_pDevice->vWriteMsgs(ulIso, &msg, nullptr));
    EXPECT_EQ(LastError(), "Pins not assigned for ISO15765_PS");
    // The write is refused before the connection is marked as waiting. Otherwise it would wait for
    // a confirmation that nothing can bring.
    EXPECT_TRUE(m_pDevice->IsTxDone(ulIso)) << "untouched";
    EXPECT_TRUE(m_sim.Requests().size() == m_nMark);
}

// ---- Writes -----------------------------------------------------------------------

TEST_F(DeviceNextGenTrafficTest, WritesWithAndWithoutWaitingOnTheWire)
{
    const uint32_t ulIndex = Connect(5, 0x800);  // 11- and 29-bit identifiers
    Bytes vecData = {0x00, 0x00, 0x07, 0xDF, 0x02, 0x01, 0x00};
    PASSTHRU_MSG msg = Msg(5, vecData);
    // Two flag bytes in front of the message, both 0 here. CAN_29BIT_ID sets the second one to
    // 0x01 at the end of the test.
    const Bytes vecWire = {0x00, 0x00, 0x00, 0x00, 0x07, 0xDF, 0x02, 0x01, 0x00};

    // Without a wait the write returns with its reply still held by the adapter.
    m_sim.AddFault(SFault(SRequestFilter(kWrite), EFault::HoldReply));
    msg.ulRxStatus = 1;
    Mark();
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vWriteMsgs(ulIndex, &msg, nullptr));
    SRequest sent;
    ASSERT_TRUE(m_sim.WaitForRequest(SRequestFilter(kWrite), kWaitMs, &sent, m_nMark));
    EXPECT_EQ(sent.vData, vecWire) << "the no-wait bit stays off the wire";
    // The held reply shows that the write came back without it: the adapter had the request but
    // had not answered yet.
    EXPECT_TRUE(WaitUntil([&] { return m_sim.HeldReplyCount() != 0; }));
    EXPECT_EQ(m_sim.ReleaseHeldReplies(), 1u) << "the write's reply was still to come";

    // With a wait, a reply that does not come fails the write.
    m_sim.AddFault(SFault(SRequestFilter(kWrite), EFault::HoldReply));
    msg.ulRxStatus = 0;
    Mark();
    EXPECT_STATUS(ERR_FAILED, m_pDevice->vWriteMsgs(ulIndex, &msg, nullptr));
    EXPECT_EQ(LastError(), "Device error in transmit message.");
    // Nothing will confirm a failed write, so the busy mark must be taken back or the connection
    // would stay blocked.
    EXPECT_TRUE(m_pDevice->IsTxDone(ulIndex)) << "set again after a failed write";
    std::vector<SRequest> vecSent = SentSinceMark(kWrite);
    ASSERT_EQ(vecSent.size(), 1u);
    EXPECT_EQ(vecSent[0].vData, vecWire);
    // Lets the late reply go before the next write, which is expected to succeed with its own
    // reply.
    m_sim.ReleaseHeldReplies();

    msg.ulTxFlags = CAN_29BIT_ID;
    Mark();
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vWriteMsgs(ulIndex, &msg, nullptr));
    vecSent = SentSinceMark(kWrite);
    ASSERT_EQ(vecSent.size(), 1u);
    EXPECT_EQ(vecSent[0].vData[1], 0x01);
}

TEST_F(DeviceNextGenTrafficTest, ProtocolWithoutAWriteRowAnswersAnErrorAndSendsNothing)
{
    const uint32_t ulIndex = Connect(0x8013, 0, 100000000);
    Bytes vecData = {0x01, 0x02};
    PASSTHRU_MSG msg = Msg(0x8013, vecData);
    Mark();
    EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pDevice->vWriteMsgs(ulIndex, &msg, nullptr));
    // The total is compared and not one command, so no request of any kind went out.
    EXPECT_EQ(m_sim.Requests().size(), m_nMark);
    // The two ends of the range: index 0 and index kConnections are both refused, so a usable
    // index lies between them.
    EXPECT_STATUS(ERR_INVALID_CHANNEL_ID, m_pDevice->vWriteMsgs(0, &msg, nullptr));
    EXPECT_STATUS(ERR_INVALID_CHANNEL_ID, m_pDevice->vWriteMsgs(CDeviceNextGen::kConnections, &msg, nullptr));
}

}  // namespace
