// The command channel driver against the adapter simulator over loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "XrbSimFixture.h"
#include "device/XRB_EventAssembler.h"
#include "support/StatusNames.h"

namespace xrbtest {
namespace {

using kvxsim::EFault;
using kvxsim::SFault;
using kvxsim::SRequestFilter;

// The request and its expected response are passed to SendAndWait separately. A reply completes
// the call only if it carries kResponse, or if it is the error reply 0xFF, so a test can break the
// match by altering the command alone.
constexpr uint8_t kServer = 0x09;
constexpr uint8_t kRequest = 0x31;
constexpr uint8_t kResponse = 0x32;

// Takes every byte as text, so it suits data without a terminator. The driver's own error texts
// count a closing zero in their size and are read as C strings in the tests below instead.
std::string Text(const Bytes& data)
{
    return std::string(data.begin(), data.end());
}

// The simulator's reply to one request, altered by fnAlter, is held while the
// caller waits; then the altered reply goes out and after it the right reply
// with the same sequence. The caller must get the right one: the altered
// reply reached the host first and was passed over, and nothing of it
// reached the receive callback.
void ExpectAlteredReplyPassedOver(kvxsim::CAdapterSim& sim, XRB_Driver& driver, uint8_t ucClientId, CCallbackLog& log,
                                  const std::function<void(kvxsim::SReply&)>& fnAlter)
{
    // fnAlter is captured by value because nothing here takes the hook out again before the
    // function returns. The seven-byte payload differs from "ok" in length and content, so
    // accepting the wrong reply would show in both checks.
    sim.SetRequestHook([fnAlter](const kvxsim::SRequest&, kvxsim::SReply& reply) {
        reply.vData = {'a', 'l', 't', 'e', 'r', 'e', 'd'};
        fnAlter(reply);
        return true;
    });
    sim.AddFault(SFault(SRequestFilter(kRequest), EFault::HoldReply));
    const size_t nDeliveries = log.All().size();
    // Both marks are taken before the request starts. Callers have already sent a kRequest that
    // timed out, and without nFrom the wait below would match that one and pick up its old
    // sequence.
    const size_t nFrom = sim.Requests().size();
    Bytes reply(16, 0xCC);
    uint16_t usLength = static_cast<uint16_t>(reply.size());
    // The lambda writes to reply and usLength by reference. The future is declared after them, and
    // its destructor joins the task, so a failing ASSERT leaves only once SendAndWait has ended,
    // at the latest after its 5000 ms.
    std::future<XRB_RESULT> waiting = std::async(std::launch::async, [&] {
        return driver.SendAndWait(kRequest, kResponse, kServer, nullptr, 0, reply.data(), &usLength, 5000, true);
    });
    kvxsim::SRequest request;
    ASSERT_TRUE(sim.WaitForRequest(SRequestFilter(kRequest), 3000, &request, nFrom));
    // A recorded request does not prove that its reply is held yet, so this polls for up to 300 x
    // 10 ms = 3 s. If that runs out, the release below returns 0 and the assertion stops the
    // helper.
    for (int i = 0; i < 300 && sim.HeldReplyCount() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(1u, sim.ReleaseHeldReplies()) << "the altered reply goes out";
    // Built from the sequence of the recorded request, so that command, sequence and client id all
    // match. It follows the altered reply on the same connection, which fixes the order in which
    // the driver sees them.
    ASSERT_TRUE(sim.SendMessage(kResponse, request.ucSequence, kServer, ucClientId, {'o', 'k'}));
    ASSERT_EQ(std::future_status::ready, waiting.wait_for(std::chrono::seconds(5)));
    EXPECT_EQ(XRB_OK, waiting.get());
    ASSERT_EQ(2, usLength);
    EXPECT_EQ("ok", std::string(reply.begin(), reply.begin() + 2));
    // The altered reply was ahead of the one that completed the call, so it has been dealt with by
    // now, and an unchanged count means that it was not handed to the callback.
    EXPECT_EQ(nDeliveries, log.All().size());
}

// Sends 300 requests one after another, enough to run past 255, then checks the sequences the
// simulator recorded. Zero has to be skipped because messages that expect no answer carry it.
TEST_F(XrbSimTest, SequencesStartAtTwoWrapPastZeroAndRepliesMatchTheirCallers)
{
    EchoEveryRequest();
    for (int i = 0; i < 300; ++i) {
        // The second byte keeps payloads distinct once i passes 255: 43 is sent as 2B 00 and 299
        // as 2B 01. A reply handed to the wrong caller would therefore differ.
        const uint8_t aucData[] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)};
        uint8_t aucReply[8] = {};
        uint16_t usLength = sizeof(aucReply);
        ASSERT_EQ(XRB_OK,
                  m_driver.SendAndWait(kRequest, kResponse, kServer, aucData, 2, aucReply, &usLength, 3000, true));
        ASSERT_EQ(2, usLength);
        ASSERT_EQ(0, std::memcmp(aucData, aucReply, 2)) << i;
    }
    const std::vector<kvxsim::SRequest> all = m_sim.Requests();
    ASSERT_EQ(301u, all.size());
    // Registration is the first waited request: sequence 2, source 0xFF.
    EXPECT_EQ(0xFE, all[0].ucCommand);
    EXPECT_EQ(2, all[0].ucSequence);
    EXPECT_EQ(0xFF, all[0].ucSource);
    EXPECT_EQ(0xFE, all[0].ucDest);
    uint8_t ucExpected = 2;
    for (size_t i = 1; i < all.size(); ++i) {
        // From registration's 2, all[1] carries 3, all[253] carries 255, all[254] carries 1 and
        // all[300] carries 47.
        ucExpected = ucExpected == 255 ? 1 : static_cast<uint8_t>(ucExpected + 1);
        ASSERT_EQ(ucExpected, all[i].ucSequence) << i;
        EXPECT_EQ(m_ucClientId, all[i].ucSource);
        EXPECT_EQ(kServer, all[i].ucDest);
    }
    EXPECT_EQ(0u, m_sim.BadFramesReceived());
}

TEST_F(XrbSimTest, ReplyLongerThanTheCallersBufferIsCut)
{
    m_sim.SetRequestHook([](const kvxsim::SRequest&, kvxsim::SReply& reply) {
        reply.vData.assign(100, 0xAB);
        return true;
    });
    uint8_t aucBuffer[16];
    std::memset(aucBuffer, 0xCC, sizeof(aucBuffer));
    // The length is the capacity going in and the number of bytes copied coming out. It is set
    // below the real 16 bytes so that a write past it lands in the 0xCC filler, where the loop
    // finds it, and not outside the array.
    uint16_t usLength = 10;
    ASSERT_EQ(XRB_OK, m_driver.SendAndWait(kRequest, kResponse, kServer, nullptr, 0, aucBuffer, &usLength, 3000, true));
    EXPECT_EQ(10, usLength);
    for (size_t i = 0; i < sizeof(aucBuffer); ++i) {
        EXPECT_EQ(i < 10 ? 0xAB : 0xCC, aucBuffer[i]) << i;
    }
}

TEST_F(XrbSimTest, ReplyToAnotherClientIdIsIgnored)
{
    m_sim.SetRequestHook([](const kvxsim::SRequest&, kvxsim::SReply& reply) {
        reply.ucDest = 0x33;
        return true;
    });
    uint8_t aucReply[8] = {};
    uint16_t usLength = sizeof(aucReply);
    EXPECT_EQ(XRB_ERR_TIMEOUT,
              m_driver.SendAndWait(kRequest, kResponse, kServer, nullptr, 0, aucReply, &usLength, 300, true));
    // A time-out alone would also come from a reply that never arrived, so the second half proves
    // that the reply came and was passed over. An ASSERT inside the helper only leaves the helper;
    // the macro makes such a failure end this test too.
    ASSERT_NO_FATAL_FAILURE(ExpectAlteredReplyPassedOver(m_sim, m_driver, m_ucClientId, m_log,
                                                         [](kvxsim::SReply& reply) { reply.ucDest = 0x33; }));
}

// The sequence finds the waiting slot, but the command must match as well. If a wrong command
// freed the slot, the right reply sent afterwards by the helper would find nobody waiting.
TEST_F(XrbSimTest, OtherCommandWithTheSequenceLeavesTheSlotWaiting)
{
    m_sim.SetRequestHook([](const kvxsim::SRequest&, kvxsim::SReply& reply) {
        reply.ucCommand = 0x44;  // not the expected response
        return true;
    });
    uint8_t aucReply[8] = {};
    uint16_t usLength = sizeof(aucReply);
    EXPECT_EQ(XRB_ERR_TIMEOUT,
              m_driver.SendAndWait(kRequest, kResponse, kServer, nullptr, 0, aucReply, &usLength, 300, true));
    ASSERT_NO_FATAL_FAILURE(ExpectAlteredReplyPassedOver(m_sim, m_driver, m_ucClientId, m_log,
                                                         [](kvxsim::SReply& reply) { reply.ucCommand = 0x44; }));
}

TEST_F(XrbSimTest, LateReplyIsNeverWrittenIntoAReturnedCallersBuffer)
{
    EchoEveryRequest();
    SFault hold(SRequestFilter(kRequest), EFault::HoldReply);
    m_sim.AddFault(hold);
    std::vector<uint8_t> buffer(32, 0xCC);
    uint16_t usLength = static_cast<uint16_t>(buffer.size());
    const uint8_t aucData[] = {1, 2, 3, 4};
    ASSERT_EQ(XRB_ERR_TIMEOUT,
              m_driver.SendAndWait(kRequest, kResponse, kServer, aucData, 4, buffer.data(), &usLength, 200, true));
    // The reply must be held before it is released, or the release would return 0. Since the call
    // has already timed out, the reply reaches the driver when its caller no longer owns the wait.
    ASSERT_TRUE(WaitHeld(1));
    ASSERT_EQ(1u, m_sim.ReleaseHeldReplies());
    RoundTrip();  // the late reply has been handled by now
    EXPECT_EQ(std::vector<uint8_t>(32, 0xCC), buffer);
    // A time-out leaves the caller's length as it was passed in, here 32, just as it leaves the
    // buffer.
    EXPECT_EQ(32, usLength);
}

// One error reply takes two ways: the waiting caller gets only the status, and the adapter's bytes
// arrive through the receive callback. A caller that wants the reason has to look there.
TEST_F(XrbSimTest, ErrorReplyAnswersErrDeviceAndReachesTheCallback)
{
    SFault refuse(SRequestFilter(kRequest), EFault::ErrorReply);
    refuse.vData = {'n', 'o'};
    m_sim.AddFault(refuse);
    uint8_t aucReply[8];
    std::memset(aucReply, 0xCC, sizeof(aucReply));
    uint16_t usLength = sizeof(aucReply);
    EXPECT_EQ(XRB_ERR_DEVICE,
              m_driver.SendAndWait(kRequest, kResponse, kServer, nullptr, 0, aucReply, &usLength, 3000, true));
    EXPECT_EQ(0xCC, aucReply[0]);  // an error reply's data are not copied
    Delivery d;
    ASSERT_TRUE(m_log.WaitFor(0xFF, &d));
    EXPECT_EQ("no", Text(d.data));
}

TEST_F(XrbSimTest, DisconnectFailsWaitingAndLaterRequestsWithErrDisconnected)
{
    EchoEveryRequest();
    SFault hold(SRequestFilter(kRequest), EFault::HoldReply);
    m_sim.AddFault(hold);
    std::future<XRB_RESULT> waiting = std::async(std::launch::async, [this] {
        uint8_t aucReply[8] = {};
        uint16_t usLength = sizeof(aucReply);
        return m_driver.SendAndWait(kRequest, kResponse, kServer, nullptr, 0, aucReply, &usLength, 8000, true);
    });
    // The request must be at the adapter before the disconnect goes out. Otherwise it could be
    // refused on entry, which is the later case checked below, and the waiting case would go
    // untested.
    ASSERT_TRUE(m_sim.WaitForRequest(SRequestFilter(kRequest), 3000));
    ASSERT_TRUE(m_sim.SendDisconnect("unplugged"));
    EXPECT_EQ(XRB_ERR_DISCONNECTED, waiting.get());
    Delivery d;
    ASSERT_TRUE(m_log.WaitFor(0xF5, &d));
    EXPECT_EQ("unplugged", Text(d.data));
    // The 0xF5 message is enough to end the connected state; the simulator has not been told to
    // close the connection here. From then on requests are refused, registration included.
    EXPECT_FALSE(m_driver.IsConnected());
    uint8_t aucReply[8] = {};
    uint16_t usLength = sizeof(aucReply);
    EXPECT_EQ(XRB_ERR_DISCONNECTED,
              m_driver.SendAndWait(kRequest, kResponse, kServer, nullptr, 0, aucReply, &usLength, 3000, true));
    EXPECT_EQ(XRB_ERR_DISCONNECTED, m_driver.XRB_Server_Register(aucReply, &usLength));
}

// Holds back the replies to CAN writes so that tests decide when the driver's count of unanswered
// no-wait writes goes down. The driver lets nine such writes return at once; the tenth is sent
// too, but its caller waits.
class XrbNoWaitTest : public XrbSimTest {
protected:
    void SetUp() override
    {
        XrbSimTest::SetUp();
        EchoEveryRequest();
        SFault hold(SRequestFilter(5, kServer), EFault::HoldReply, 0);  // every CAN write reply is held
        m_sim.AddFault(hold);
    }
    XRB_RESULT Write(uint8_t ucTag)
    {
        // The top bit of the first byte asks the driver not to wait, and the driver clears it
        // before sending. The tag comes last so that a test can find one particular write among
        // the recorded requests.
        const uint8_t aucData[] = {0x80, 0x00, 0x00, 0x00, 0x07, 0xDF, ucTag};
        uint8_t aucReply[16];
        uint16_t usLength = sizeof(aucReply);
        // The reply buffer ends with this call, which for a no-wait write is before the reply
        // arrives. The driver must therefore not keep the pointer for later use.
        return m_driver.XRB_Server_CAN_Write(kServer, aucData, sizeof(aucData), aucReply, &usLength);
    }
};

TEST_F(XrbNoWaitTest, NineUnansweredWritesReturnAtOnceAndTheTenthWaitsForAReply)
{
    for (uint8_t i = 0; i < 9; ++i) {
        ASSERT_EQ(XRB_OK, Write(i));
    }
    EXPECT_EQ(9u, m_driver.OutstandingNoWait());
    std::future<XRB_RESULT> tenth = std::async(std::launch::async, [this] { return Write(9); });
    ASSERT_TRUE(m_sim.WaitForRequest(
        [&](const kvxsim::SRequest& r) { return r.ucCommand == 5 && !r.vData.empty() && r.vData.back() == 9; }, 3000));
    // The request has been recorded while its caller is still blocked, so the limit delays the
    // return and not the sending.
    EXPECT_EQ(std::future_status::timeout, tenth.wait_for(std::chrono::milliseconds(0)));
    ASSERT_TRUE(WaitHeld(10));
    // Ten replies are held and a single one is enough to let the tenth writer go.
    ASSERT_EQ(1u, m_sim.ReleaseHeldReplies(1));
    EXPECT_EQ(XRB_OK, tenth.get());
    // The no-wait bit never reaches the adapter.
    for (const kvxsim::SRequest& r : RequestsOf(5)) {
        EXPECT_EQ(0x00, r.vData[0]);
        EXPECT_NE(0, r.ucSequence);
    }
    // Lets the remaining nine replies out. The round trip after them makes sure the receive thread
    // has handled them before the count is read.
    m_sim.ReleaseHeldReplies();
    RoundTrip();
    EXPECT_EQ(0u, m_driver.OutstandingNoWait());
}

TEST_F(XrbNoWaitTest, TenthWriteGivesUpWithTimeoutWhenTheAdapterStopsAnswering)
{
    for (uint8_t i = 0; i < 9; ++i) {
        ASSERT_EQ(XRB_OK, Write(i));
    }
    EXPECT_EQ(XRB_ERR_TIMEOUT, Write(9));
    // The tenth withdrew itself; the nine are still counted.
    EXPECT_EQ(9u, m_driver.OutstandingNoWait());
    // All ten are held because the tenth write had gone out before its caller gave up, so ten
    // replies will meet a count of nine.
    ASSERT_TRUE(WaitHeld(10));
    // Once the adapter answers, the count comes back down, and the tenth's
    // reply lowers nothing.
    EXPECT_EQ(10u, m_sim.ReleaseHeldReplies());
    RoundTrip();
    // Nine replies take the count from 9 to 0 and the tenth must leave it there. Lowering it once
    // for each reply would take it below zero.
    EXPECT_EQ(0u, m_driver.OutstandingNoWait());
    EXPECT_EQ(XRB_OK, Write(10));
}

TEST_F(XrbNoWaitTest, DisconnectClearsTheOutstandingCount)
{
    for (uint8_t i = 0; i < 5; ++i) {
        ASSERT_EQ(XRB_OK, Write(i));
    }
    ASSERT_TRUE(m_sim.SendDisconnect());
    // The count is read as soon as the callback has been told, so the driver has to clear it
    // before it delivers the disconnect. The held replies are not released, so only the disconnect
    // can bring the five down to 0.
    ASSERT_TRUE(m_log.WaitFor(0xF5));
    EXPECT_EQ(0u, m_driver.OutstandingNoWait());
    EXPECT_EQ(XRB_ERR_DISCONNECTED, Write(5));
}

// Eight threads share one driver, each with its own payload size and fill byte. Frames interleaved
// on the wire would show as bad frames in the simulator, and replies given to the wrong thread
// would fail the comparison.
TEST_F(XrbSimTest, ConcurrentSendersNeverMixTheirFrames)
{
    EchoEveryRequest();
    constexpr int kThreads = 8;
    constexpr int kEach = 40;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Sizes run from 50 to 260 bytes, so the longest needs both bytes of the size
                // field. The fill names the thread and the first byte names the round.
                std::vector<uint8_t> data(50 + static_cast<size_t>(t) * 30, static_cast<uint8_t>(t));
                data[0] = static_cast<uint8_t>(i);
                std::vector<uint8_t> reply(400, 0);
                uint16_t usLength = static_cast<uint16_t>(reply.size());
                const XRB_RESULT eResult =
                    m_driver.SendAndWait(kRequest, kResponse, kServer, data.data(), static_cast<uint16_t>(data.size()),
                                         reply.data(), &usLength, 5000, true);
                if (eResult != XRB_OK || usLength != data.size() ||
                    std::memcmp(reply.data(), data.data(), data.size()) != 0) {
                    // Failures are counted and checked after the join, since an ASSERT in a worker
                    // would only leave its lambda and not stop the test.
                    ++failures;
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(0u, m_sim.BadFramesReceived());
    EXPECT_EQ(static_cast<size_t>(kThreads * kEach), RequestsOf(kRequest).size());
}

// ---------------------------------------------------------------------------
// Events

TEST_F(XrbSimTest, EventsWholeAndSegmentedReachTheCallbackOnce)
{
    ASSERT_TRUE(m_sim.SendEvent(0x05, {0x01, 0x00, 0x10, 0x03}));
    Delivery d;
    ASSERT_TRUE(m_log.WaitFor(0xEF, &d));
    EXPECT_EQ(0x05, d.ucSource);
    EXPECT_EQ((Bytes{0x01, 0x00, 0x10, 0x03}), d.data);

    m_sim.SetSegmentSize(1000);
    Bytes big(10000);
    for (size_t i = 0; i < big.size(); ++i) {
        // The pattern shifts between blocks: 1000 bytes further on, the values differ by 7000 mod
        // 256 = 88. Segments of that size that are swapped or repeated would therefore not compare
        // equal.
        big[i] = static_cast<uint8_t>(i * 7);
    }
    ASSERT_TRUE(m_sim.SendSegmentedEvent(0x06, 0x11, big));
    ASSERT_TRUE(m_log.WaitFor(0xEF, &d, 3000, 1));
    EXPECT_EQ(0x06, d.ucSource);
    EXPECT_EQ(big, d.data);
    RoundTrip();
    // Exactly two deliveries means that the segments themselves were not handed on, only the
    // assembled event.
    EXPECT_EQ(2u, m_log.Count(0xEF));
    EXPECT_EQ(0u, m_log.Count(0xFF));
}

TEST_F(XrbSimTest, SegmentErrorsAreReportedAsFirmwareErrors)
{
    struct Case {
        const char* name;
        std::vector<Bytes> records;
        std::string text;
    };
    // A record starting with 2 opens a transfer: its id, then a four-byte total. One starting with
    // 3 carries the id, a two-byte segment number counted from 0, and data. In the overrun case
    // the total is 4 and the segments bring 3 + 2 = 5 bytes. The total refused as too large is 00
    // 01 00 00 = 65536. Each case uses its own id, so what one leaves behind does not affect the
    // next.
    const Case cases[] = {
        {"wrong segment number", {{2, 1, 0, 0, 0, 4}, {3, 1, 0, 1, 9, 9}}, XRB_TEXT_SEGMENT_MISMATCH},
        {"no opening record", {{3, 2, 0, 0, 9, 9}}, XRB_TEXT_NO_MEMORY},
        {"segments overrun the total",
         {{2, 3, 0, 0, 0, 4}, {3, 3, 0, 0, 1, 2, 3}, {3, 3, 0, 1, 4, 5}},
         XRB_TEXT_SEGMENT_OVERRUN},
        {"total too large", {{2, 4, 0, 1, 0, 0}}, XRB_TEXT_TOTAL_TOO_LARGE},
    };
    size_t nErrors = 0;
    for (const Case& c : cases) {
        for (const Bytes& record : c.records) {
            ASSERT_TRUE(m_sim.SendMessage(0xEF, 0, 0x05, m_ucClientId, record));
        }
        Delivery d;
        ASSERT_TRUE(m_log.WaitFor(0xFF, &d, 3000, nErrors)) << c.name;
        ++nErrors;
        // The reported size includes the terminating zero, which is why the data can be read as a
        // C string.
        EXPECT_EQ(c.text.size() + 1, d.data.size()) << c.name;
        EXPECT_EQ(c.text, std::string(reinterpret_cast<const char*>(d.data.data()))) << c.name;
    }
    RoundTrip();
    EXPECT_EQ(0u, m_log.Count(0xEF));
    EXPECT_EQ(nErrors, m_log.Count(0xFF));
}

TEST_F(XrbSimTest, EventsFromTheSystemIdsAreDropped)
{
    for (uint8_t src : {uint8_t(0), uint8_t(0xFE), uint8_t(0xFF)}) {
        ASSERT_TRUE(m_sim.SendMessage(0xEF, 0, src, m_ucClientId, {1, 0xAA}));
    }
    // Proving that nothing arrives needs a barrier: after the round trip the three events have
    // passed through the receive thread, so a count of 0 is final.
    RoundTrip();
    EXPECT_EQ(0u, m_log.Count(0xEF));
}

TEST_F(XrbSimTest, FramesSplitAcrossReadsAreReassembled)
{
    EchoEveryRequest();
    m_sim.SetSplitWrites(1, 1);
    Bytes event(300);
    for (size_t i = 0; i < event.size(); ++i) {
        // The payload starts with 0x14, the frame's own start byte, and holds it again at index
        // 256. The receiver has to go by the length and must not take a 0x14 inside a message for
        // a new frame.
        event[i] = static_cast<uint8_t>(0x14 + i);
    }
    ASSERT_TRUE(m_sim.SendEvent(0x05, event));
    RoundTrip();
    Delivery d;
    ASSERT_TRUE(m_log.WaitFor(0xEF, &d));
    EXPECT_EQ(event, d.data);
}

TEST_F(XrbSimTest, MalformedFramesAreDroppedWithoutHarm)
{
    EchoEveryRequest();
    // The bytes add up to 0x284, so the right sum would be 0x84 and not 0x00. The next frame has a
    // correct sum and fails only on its start byte, 0x02 in place of 0x14.
    const Bytes badSum = {0x14, 0x00, 0x07, 0xF1, 0x00, 0xFE, 0x01, 0x00, 0x01, 'x', 0x00};
    const Bytes wrongStart = {0x02, 0x00, 0x06, 0xF1, 0x00, 0xFE, 0x01, 0x00, 0x00, 0xF8};
    const Bytes shortFrame = {0x14, 0x00, 0x02, 0xF1, 0x00, 0x09};
    // Announces 65535 bytes and brings four. A receiver that waited for the rest would swallow the
    // frames that follow, and "still here" would not arrive.
    const Bytes absurdLength = {0x14, 0xFF, 0xFF, 0xF1, 0x00, 0xFE, 0x01};
    for (const Bytes& raw : {badSum, wrongStart, shortFrame, absurdLength}) {
        ASSERT_TRUE(m_sim.SendRaw(raw));
    }
    // Size field larger than the message: reported as a firmware error.
    {
        // The frame is sound, with a length of 8 and a correct sum, but the header's size field
        // says 9 while only two data bytes follow its six bytes. This passes the frame check and
        // is caught one layer up, where it is reported instead of dropped.
        Bytes message = {0xF1, 0x00, 0xFE, m_ucClientId, 0x00, 0x09, 'a', 'b'};
        Bytes frame = {0x14, 0x00, static_cast<uint8_t>(message.size())};
        frame.insert(frame.end(), message.begin(), message.end());
        unsigned sum = 0;
        for (uint8_t b : frame) {
            sum += b;
        }
        frame.push_back(static_cast<uint8_t>(sum));
        ASSERT_TRUE(m_sim.SendRaw(frame));
    }
    ASSERT_TRUE(m_sim.SendFirmwareEvent("still here"));
    Delivery d;
    ASSERT_TRUE(m_log.WaitFor(0xF1, &d));
    EXPECT_EQ("still here", Text(d.data));
    // The rejected frames carry 0xF1 as well, so a count of 1 shows that none of them was
    // delivered as an event.
    EXPECT_EQ(1u, m_log.Count(0xF1));
    ASSERT_TRUE(m_log.WaitFor(0xFF, &d));
    EXPECT_EQ("Packet Size and Data Size don't match", std::string(reinterpret_cast<const char*>(d.data.data())));
    EXPECT_EQ(38u, d.data.size());
    RoundTrip();
}

// ---------------------------------------------------------------------------
// The adapter's own requests

TEST_F(XrbSimTest, AdapterRequestsAreAnsweredOrRefused)
{
    EchoEveryRequest();
    // The answer goes out under a command derived from the request: one higher below 0xE0 (0x41
    // gives 0x42), one lower above it (0xFC gives 0xFB), and none for 0xE0 itself. The refusal
    // fills in a byte and a length on purpose, to show that they are discarded.
    m_log.fnAnswer = [](uint8_t ucCommand, const Bytes&, uint8_t* pAnswer, uint16_t* pusLength) {
        if (ucCommand == 0x43) {
            pAnswer[0] = 0x99;
            *pusLength = 1;
            return false;
        }
        pAnswer[0] = 1;
        pAnswer[1] = 2;
        *pusLength = 2;
        return true;
    };
    const size_t nFrom = m_sim.Requests().size();
    ASSERT_TRUE(m_sim.SendMessage(0x41, 7, 0x05, m_ucClientId, {0x10}));  // served: 0x42
    ASSERT_TRUE(m_sim.SendMessage(0x43, 8, 0x05, m_ucClientId, {}));      // refused: 0xFF
    ASSERT_TRUE(m_sim.SendMessage(0x41, 0, 0x05, m_ucClientId, {}));      // served, sequence 0: nothing
    ASSERT_TRUE(m_sim.SendMessage(0xE0, 9, 0x05, m_ucClientId, {}));      // no response command: nothing
    ASSERT_TRUE(m_sim.SendMessage(0xFC, 10, 0x06, m_ucClientId, {}));     // above 0xE0: 0xFB
    // Answers go out in order: once 0xFB is in, anything the earlier ones
    // caused is in too.
    ASSERT_TRUE(m_sim.WaitForRequest(SRequestFilter(0xFB), 3000, nullptr, nFrom));
    const std::vector<kvxsim::SRequest> sent = SentSince(nFrom);
    ASSERT_EQ(3u, sent.size());
    EXPECT_EQ(0x42, sent[0].ucCommand);
    EXPECT_EQ(7, sent[0].ucSequence);
    EXPECT_EQ(m_ucClientId, sent[0].ucSource);
    EXPECT_EQ(0x05, sent[0].ucDest);
    EXPECT_EQ((Bytes{1, 2}), sent[0].vData);
    EXPECT_EQ(0xFF, sent[1].ucCommand);
    EXPECT_EQ(8, sent[1].ucSequence);
    EXPECT_TRUE(sent[1].vData.empty()) << "a refusal carries none of the callback's answer";
    EXPECT_EQ(0xFB, sent[2].ucCommand);
    EXPECT_EQ(10, sent[2].ucSequence);
    EXPECT_EQ(0x06, sent[2].ucDest);
}

TEST_F(XrbSimTest, AdapterTransfersGetSlotsAndBadSizeRecordsAreRefused)
{
    EchoEveryRequest();
    m_log.fnAnswer = [](uint8_t, const Bytes&, uint8_t*, uint16_t* pusLength) {
        *pusLength = 0;
        return true;
    };
    const size_t nFrom = m_sim.Requests().size();
    // {2} asks for a slot and is answered with its number. The record starting with 3 names slot
    // 0, a four-byte total of 5 and a two-byte segment size. With segment size 0 it is refused and
    // the slot is given back, so the next {2} gets 0 again; with size 2 it is accepted.
    ASSERT_TRUE(m_sim.SendMessage(0xEE, 4, 0x05, m_ucClientId, {2}));
    ASSERT_TRUE(m_sim.SendMessage(0xEE, 5, 0x05, m_ucClientId, {3, 0, 0, 0, 0, 5, 0, 0}));  // segment size 0
    ASSERT_TRUE(m_sim.SendMessage(0xEE, 6, 0x05, m_ucClientId, {2}));
    ASSERT_TRUE(m_sim.SendMessage(0xEE, 7, 0x05, m_ucClientId, {3, 0, 0, 0, 0, 5, 0, 2}));
    // Sequence 7 belongs to the last request. Since answers go out in order, the other three are
    // recorded by then.
    ASSERT_TRUE(m_sim.WaitForRequest(SRequestFilter(0xED, 0x05, -1, 7), 3000, nullptr, nFrom));
    const std::vector<kvxsim::SRequest> sent = SentSince(nFrom);
    ASSERT_EQ(4u, sent.size());
    EXPECT_EQ(0xED, sent[0].ucCommand);
    EXPECT_EQ((Bytes{2, 0}), sent[0].vData);
    EXPECT_EQ(0xFF, sent[1].ucCommand);
    EXPECT_EQ((Bytes{0xEE, 0x05, 0, 0, 0xFF}), sent[1].vData);
    EXPECT_EQ(0xED, sent[2].ucCommand);
    EXPECT_EQ((Bytes{2, 0}), sent[2].vData);  // the refusal freed slot 0
    EXPECT_EQ(0xED, sent[3].ucCommand);
    EXPECT_EQ(7, sent[3].ucSequence);
}

TEST_F(XrbSimTest, RequestsFromTheReceiveCallbackDoNotBlockTheReceiveThread)
{
    EchoEveryRequest();
    std::promise<std::pair<XRB_RESULT, uint16_t>> waited;
    std::promise<std::pair<XRB_RESULT, Bytes>> notified;
    const Bytes filter = {0x01, 0x01, 0x05, 0, 0, 0, 0, 0x33, 0, 0, 0, 0, 0xFF};
    // The callback runs on the receive thread, the same thread that takes in replies. Waiting here
    // would block until the 8000 ms ran out, whereas the test allows only 5 s for the result.
    m_log.fnOnMessage = [&](const Delivery& d) {
        if (d.ucCommand != 0xF1) {
            return;
        }
        // A waited request cannot get its reply here: sent, answered at once.
        uint8_t aucReply[8] = {};
        uint16_t usLength = sizeof(aucReply);
        const XRB_RESULT eResult =
            m_driver.SendAndWait(13, 14, kServer, filter.data(), 1, aucReply, &usLength, 8000, true);
        waited.set_value({eResult, usLength});
        // With a handler the reply is told when it comes.
        EXPECT_EQ(XRB_OK, m_driver.XRB_Server_Request_Notify(
                              XRB_REQ_J1939_Start_Filter, kServer, filter.data(), static_cast<uint16_t>(filter.size()),
                              [&](XRB_RESULT eDone, const uint8_t* pReply, uint16_t usReply) {
                                  notified.set_value({eDone, Bytes(pReply, pReply + usReply)});
                              }));
    };
    ASSERT_TRUE(m_sim.SendFirmwareEvent("claimed"));
    std::future<std::pair<XRB_RESULT, uint16_t>> w = waited.get_future();
    ASSERT_EQ(std::future_status::ready, w.wait_for(std::chrono::seconds(5)));
    EXPECT_EQ(XRB_OK, w.get().first);
    std::future<std::pair<XRB_RESULT, Bytes>> n = notified.get_future();
    ASSERT_EQ(std::future_status::ready, n.wait_for(std::chrono::seconds(5)));
    const std::pair<XRB_RESULT, Bytes> outcome = n.get();
    EXPECT_EQ(XRB_OK, outcome.first);
    EXPECT_EQ(filter, outcome.second);
    RoundTrip();
    // The callback refers to promises and a filter local to this test, while m_log belongs to the
    // fixture and lives on. It is removed after the round trip, when the receive thread has
    // finished with the event.
    m_log.fnOnMessage = nullptr;
}

TEST_F(XrbSimTest, NotifiedRequestsLearnErrorRepliesAndDisconnects)
{
    EchoEveryRequest();
    m_sim.AddFault(SFault(SRequestFilter(15), EFault::ErrorReply));
    m_sim.AddFault(SFault(SRequestFilter(17), EFault::HoldReply));
    std::promise<XRB_RESULT> refused;
    std::promise<XRB_RESULT> disconnected;
    const uint8_t ucId = 3;
    ASSERT_EQ(XRB_OK, m_driver.XRB_Server_Request_Notify(
                          XRB_REQ_J1939_Stop_Filter, kServer, &ucId, 1,
                          [&](XRB_RESULT e, const uint8_t*, uint16_t) { refused.set_value(e); }));
    ASSERT_EQ(XRB_OK, m_driver.XRB_Server_Request_Notify(
                          XRB_REQ_J1939_Stop_All_Filter, kServer, nullptr, 0,
                          [&](XRB_RESULT e, const uint8_t*, uint16_t) { disconnected.set_value(e); }));
    EXPECT_EQ(XRB_ERR_ARGUMENT, m_driver.XRB_Server_Request_Notify(XRB_REQ_J1939_Stop_Filter, 0, &ucId, 1, nullptr));
    std::future<XRB_RESULT> f1 = refused.get_future();
    ASSERT_EQ(std::future_status::ready, f1.wait_for(std::chrono::seconds(5)));
    EXPECT_EQ(XRB_ERR_DEVICE, f1.get());
    // The request has to be pending at the adapter when the disconnect comes, so that its handler
    // is told by the disconnect and not by a refused send.
    ASSERT_TRUE(WaitHeld(1));
    ASSERT_TRUE(m_sim.SendDisconnect());
    std::future<XRB_RESULT> f2 = disconnected.get_future();
    ASSERT_EQ(std::future_status::ready, f2.wait_for(std::chrono::seconds(5)));
    EXPECT_EQ(XRB_ERR_DISCONNECTED, f2.get());
}

TEST_F(XrbSimTest, UnregisterIsSentWithSequenceZeroAndItsReplyIsUnsolicited)
{
    uint8_t aucReply[8] = {};
    uint16_t usLength = sizeof(aucReply);
    // With sequence 0 no slot waits for the answer, so the call succeeds once the message is sent
    // and the reply buffer plays no part. The test then sends 0xFB itself, and it arrives through
    // the callback.
    ASSERT_EQ(XRB_OK, m_driver.XRB_Server_Unregister(aucReply, &usLength));
    kvxsim::SRequest r;
    ASSERT_TRUE(m_sim.WaitForRequest(SRequestFilter(0xFC), 3000, &r));
    EXPECT_EQ(0, r.ucSequence);
    EXPECT_EQ(0xFE, r.ucDest);
    ASSERT_TRUE(m_sim.SendMessage(0xFB, 0, 0xFE, m_ucClientId, {}));
    ASSERT_TRUE(m_log.WaitFor(0xFB));
}

TEST(XrbDriverOpen, SendUnsolicitedIsHandedOutByOpen)
{
    kvxsim::CAdapterSim sim;
    const uint16_t usPort = sim.OpenCommandChannel();
    ASSERT_NE(0, usPort);
    XRB_Driver driver;
    XRB_SEND_UNSOLICITED pfnSend = nullptr;
    CCallbackLog log;
    ASSERT_EQ(XRB_OK, driver.Open(&CCallbackLog::Callback, &log, usPort, 64, 64, &pfnSend));
    ASSERT_NE(nullptr, pfnSend);
    const uint8_t aucData[] = {7, 7};
    EXPECT_TRUE(pfnSend(&driver, 0xE0, 0x05, aucData, 2));
    // One byte over the 64 given to Open, so the send function must refuse it. Being a plain
    // function pointer, it takes the driver as its first argument.
    const Bytes tooLong(65, 0);
    EXPECT_FALSE(pfnSend(&driver, 0xE0, 0x05, tooLong.data(), static_cast<uint16_t>(tooLong.size())));
    kvxsim::SRequest r;
    ASSERT_TRUE(sim.WaitForRequest(SRequestFilter(0xE0), 3000, &r));
    EXPECT_EQ(0, r.ucSequence);
    // No registration has taken place, so the source is still 0xFF and not an assigned client id.
    EXPECT_EQ(0xFF, r.ucSource);
    EXPECT_EQ((Bytes{7, 7}), r.vData);
    // log is declared after driver and is therefore destroyed first. Close has to end the receive
    // thread before that, because the thread calls back into log.
    EXPECT_EQ(XRB_OK, driver.Close());
}

// ---------------------------------------------------------------------------
// Open and close

TEST(XrbDriverOpen, ArgumentsConnectFailureAndCloseTwice)
{
    XRB_Driver driver;
    CCallbackLog log;
    EXPECT_EQ(XRB_ERR_ARGUMENT, driver.Open(nullptr, &log, 1, 4148, 4148, nullptr));
    // A refused Open leaves the driver closed, so there is nothing for Close to end.
    EXPECT_EQ(XRB_ERR_NOT_OPEN, driver.Close());

    kvxsim::CAdapterSim sim;
    const uint16_t usPort = sim.OpenCommandChannel();
    ASSERT_NE(0, usPort);
    // Opening and closing the channel yields a port number that was just valid but has no
    // listener. The failed connect is reported as a time-out, and the same driver can be opened
    // again afterwards.
    sim.CloseCommandChannel();  // nobody listens there now
    EXPECT_EQ(XRB_ERR_TIMEOUT, driver.Open(&CCallbackLog::Callback, &log, usPort, 4148, 4148, nullptr));
    EXPECT_FALSE(driver.IsOpen());
    uint8_t aucReply[8];
    uint16_t usLength = sizeof(aucReply);
    EXPECT_EQ(XRB_ERR_DISCONNECTED, driver.XRB_Server_Register(aucReply, &usLength));

    const uint16_t usPort2 = sim.OpenCommandChannel();
    ASSERT_EQ(XRB_OK, driver.Open(&CCallbackLog::Callback, &log, usPort2, 4148, 4148, nullptr));
    // A second Open is refused without disturbing the first, so the Close that follows still finds
    // an open driver and succeeds exactly once.
    EXPECT_EQ(XRB_ERR_THREAD, driver.Open(&CCallbackLog::Callback, &log, usPort2, 4148, 4148, nullptr));
    EXPECT_EQ(XRB_OK, driver.Close());
    EXPECT_EQ(XRB_ERR_NOT_OPEN, driver.Close());
}

TEST(XrbDriverOpen, PeerDroppingTheConnectionLeavesRequestsFailingNotHanging)
{
    kvxsim::CAdapterSim sim;
    const uint16_t usPort = sim.OpenCommandChannel();
    ASSERT_NE(0, usPort);
    XRB_Driver driver;
    CCallbackLog log;
    ASSERT_EQ(XRB_OK, driver.Open(&CCallbackLog::Callback, &log, usPort, 4148, 4148, nullptr));
    // The driver's Open can return before the simulator has taken up the connection, so the test
    // waits until there is one to drop.
    ASSERT_TRUE(sim.WaitForHostConnection(3000));
    ASSERT_TRUE(sim.DropConnection());
    uint8_t aucReply[8];
    uint16_t usLength = sizeof(aucReply);
    const XRB_RESULT eResult = driver.XRB_Server_Register_Short_Timeout(aucReply, &usLength);
    // Either result is right, depending on whether the driver notices the closed connection before
    // it sends or fails in the sending. What matters is that the call returns and that Close still
    // succeeds.
    EXPECT_THAT(eResult, ::testing::AnyOf(XRB_RESULT::ERR_SEND, XRB_RESULT::ERR_DISCONNECTED));
    EXPECT_EQ(XRB_OK, driver.Close());
}

}  // namespace
}  // namespace xrbtest
