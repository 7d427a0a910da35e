// The command channel driver at the edges of its link, against the adapter
// simulator: refused adapter requests, messages shorter than their header,
// and the adapter's connection closing under the driver.
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "XrbSimFixture.h"
#include "platform/Thread.h"
#include "support/StatusNames.h"

namespace xrbtest {
namespace {

using kvxsim::EFault;
using kvxsim::SFault;
using kvxsim::SRequestFilter;

constexpr uint8_t kServer = 0x09;
constexpr uint8_t kRequest = 0x31;
constexpr uint8_t kResponse = 0x32;

// What the receive callback does with an adapter request, by the last data byte.
constexpr uint8_t kRefuseLeavingTheLength = 0;  // scribbles over the answer, length as preset
constexpr uint8_t kServeTwoBytes = 1;
constexpr uint8_t kRefuseWithALength = 2;  // scribbles and sets a length, then refuses

// An adapter frame written out by hand: 0x14, length, message, sum.
Bytes AdapterFrame(const Bytes& message)
{
    Bytes frame;
    frame.reserve(message.size() + 4);
    frame.push_back(0x14);
    frame.push_back(static_cast<uint8_t>(message.size() >> 8));
    frame.push_back(static_cast<uint8_t>(message.size() & 0xFF));
    for (uint8_t b : message) {
        frame.push_back(b);
    }
    unsigned sum = 0;
    for (uint8_t b : frame) {
        sum += b;
    }
    frame.push_back(static_cast<uint8_t>(sum));
    return frame;
}

TEST_F(XrbSimTest, RefusedAdapterRequestsGetAnEmptyErrorReplyAndRequestsWithoutResponseNothing)
{
    m_log.fnAnswer = [](uint8_t, const Bytes& data, uint8_t* pAnswer, uint16_t* pusLength) {
        const uint8_t ucHow = data.empty() ? kRefuseLeavingTheLength : data.back();
        std::memset(pAnswer, 0xA5, *pusLength);  // stale bytes that must not go out
        if (ucHow == kServeTwoBytes) {
            pAnswer[0] = 1;
            pAnswer[1] = 2;
            *pusLength = 2;
            return true;
        }
        if (ucHow == kRefuseWithALength) {
            *pusLength = 3;
        }
        return false;
    };
    struct Case {
        const char* name;
        uint8_t ucCommand;
        uint8_t ucSequence;
        Bytes data;
        bool bAnswered;  // with an empty error reply of the same sequence
    };
    const Case cases[] = {
        {"refused, answer length left as preset", 0x41, 7, {kRefuseLeavingTheLength}, true},
        {"refused with an answer length", 0x43, 8, {kRefuseWithALength}, true},
        {"refused with sequence 0", 0x45, 0, {kRefuseWithALength}, true},
        {"transfer record refused by the callback", 0xEE, 12, {1, 0x55, kRefuseLeavingTheLength}, true},
        {"no response command, served", 0xE0, 9, {kServeTwoBytes}, false},
        {"no response command, refused", 0xE0, 11, {kRefuseLeavingTheLength}, false},
        {"no response command, refused, sequence 0", 0xE0, 0, {kRefuseWithALength}, false},
    };
    const size_t nFrom = m_sim.Requests().size();
    for (const Case& c : cases) {
        ASSERT_TRUE(m_sim.SendMessage(c.ucCommand, c.ucSequence, 0x05, m_ucClientId, c.data)) << c.name;
    }
    // Answers go out in order: once this one is in, every earlier one is too.
    ASSERT_TRUE(m_sim.SendMessage(0xFC, 10, 0x06, m_ucClientId, {kServeTwoBytes}));
    ASSERT_TRUE(m_sim.WaitForRequest(SRequestFilter(0xFB), 3000, nullptr, nFrom));

    const std::vector<kvxsim::SRequest> sent = SentSince(nFrom);
    size_t nSent = 0;
    for (const Case& c : cases) {
        if (!c.bAnswered) {
            continue;
        }
        ASSERT_LT(nSent, sent.size()) << c.name;
        const kvxsim::SRequest& r = sent[nSent++];
        EXPECT_EQ(XRB_ERROR_REPLY, r.ucCommand) << c.name;
        EXPECT_EQ(c.ucSequence, r.ucSequence) << c.name;
        EXPECT_EQ(m_ucClientId, r.ucSource) << c.name;
        EXPECT_EQ(0x05, r.ucDest) << c.name;
        EXPECT_TRUE(r.vData.empty()) << c.name << ": " << r.vData.size() << " bytes";
    }
    ASSERT_EQ(nSent + 1, sent.size()) << "a request without response command drew an answer";
    EXPECT_EQ(0xFB, sent[nSent].ucCommand);
    EXPECT_EQ((Bytes{1, 2}), sent[nSent].vData);
    // Every request reached the callback, answered or not.
    size_t nRequests = 0;
    for (const Delivery& d : m_log.All()) {
        nRequests += d.bRequest ? 1 : 0;
    }
    EXPECT_EQ(std::size(cases) + 1, nRequests);
}

TEST_F(XrbSimTest, MessageShorterThanItsHeaderIsReportedAsASizeMismatch)
{
    struct Case {
        Bytes message;
        uint8_t ucSource;  // as far as the message goes; 0 beyond it
    };
    const Case cases[] = {{{}, 0}, {{0xF1, 0x00, 0x09}, 0x09}, {{0xF1, 0x00, 0x0A, 0x01, 0x00}, 0x0A}};
    size_t nReport = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.size());
        ASSERT_TRUE(m_sim.SendRaw(AdapterFrame(c.message)));
        Delivery d;
        ASSERT_TRUE(m_log.WaitFor(XRB_ERROR_REPLY, &d, 3000, nReport++));
        EXPECT_EQ(c.ucSource, d.ucSource);
        EXPECT_FALSE(d.bRequest);
        ASSERT_EQ(38u, d.data.size());
        EXPECT_EQ("Packet Size and Data Size don't match", std::string(reinterpret_cast<const char*>(d.data.data())));
    }
    RoundTrip();
    EXPECT_EQ(std::size(cases), m_log.Count(XRB_ERROR_REPLY));
    EXPECT_EQ(0u, m_log.Count(XRB_FIRMWARE_EVENT));
}

// The adapter's connection closing is its disconnect: waiting and later
// requests fail at once with XRB_ERR_DISCONNECTED, the receive callback is
// told once, and Close still works.
class XrbClosedLinkTest : public XrbSimTest, public ::testing::WithParamInterface<bool> {};

TEST_P(XrbClosedLinkTest, ClosedConnectionIsTheAdaptersDisconnect)
{
    const bool bReportFirst = GetParam();  // the adapter sends its own 0xF5 before it closes
    EchoEveryRequest();
    m_sim.AddFault(SFault(SRequestFilter(kRequest), EFault::HoldReply));
    std::future<XRB_RESULT> waiting = std::async(std::launch::async, [this] {
        uint8_t aucReply[8] = {};
        uint16_t usLength = sizeof(aucReply);
        return m_driver.SendAndWait(kRequest, kResponse, kServer, nullptr, 0, aucReply, &usLength, 30000, true);
    });
    ASSERT_TRUE(WaitHeld(1));
    if (bReportFirst) {
        ASSERT_TRUE(m_sim.SendDisconnect("unplugged"));
        ASSERT_TRUE(m_log.WaitFor(XRB_DEVICE_DISCONNECTED));
    }
    ASSERT_TRUE(m_sim.DropConnection());
    // Far less than the request's own time-out.
    ASSERT_EQ(std::future_status::ready, waiting.wait_for(std::chrono::seconds(10)));
    EXPECT_EQ(XRB_ERR_DISCONNECTED, waiting.get());
    Delivery d;
    ASSERT_TRUE(m_log.WaitFor(XRB_DEVICE_DISCONNECTED, &d));
    if (!bReportFirst) {
        EXPECT_EQ(XRB_SYSTEM_MANAGER_ID, d.ucSource);
        EXPECT_TRUE(d.data.empty());
    }
    EXPECT_FALSE(m_driver.IsConnected());
    const uint8_t ucSub = 5;
    uint8_t aucReply[8] = {};
    uint16_t usLength = sizeof(aucReply);
    EXPECT_EQ(XRB_ERR_DISCONNECTED, m_driver.XRB_Server_SysMngr_IO_Control(&ucSub, 1, aucReply, &usLength));
    EXPECT_EQ(0u, m_driver.OutstandingNoWait());
    EXPECT_EQ(XRB_OK, m_driver.Close());
    EXPECT_EQ(1u, m_log.Count(XRB_DEVICE_DISCONNECTED)) << "told exactly once";
}

INSTANTIATE_TEST_SUITE_P(XrbDriverLink, XrbClosedLinkTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& paramInfo) {
                             return paramInfo.param ? std::string("DisconnectReportedThenClosed")
                                                    : std::string("ClosedWithoutAWord");
                         });

// The adapter closing the connection instead of answering: the request
// learns it from the closed connection, not from its time-out.
TEST_F(XrbSimTest, RequestAnsweredByAClosedConnectionFailsAsDisconnected)
{
    m_sim.AddFault(SFault(SRequestFilter(kRequest), EFault::DropConnection));
    std::future<XRB_RESULT> request = std::async(std::launch::async, [this] {
        uint8_t aucReply[8] = {};
        uint16_t usLength = sizeof(aucReply);
        return m_driver.SendAndWait(kRequest, kResponse, kServer, nullptr, 0, aucReply, &usLength, 30000, true);
    });
    ASSERT_EQ(std::future_status::ready, request.wait_for(std::chrono::seconds(10)));
    EXPECT_EQ(XRB_ERR_DISCONNECTED, request.get());
    EXPECT_FALSE(m_driver.IsConnected());
    ASSERT_TRUE(m_log.WaitFor(XRB_DEVICE_DISCONNECTED));
    EXPECT_EQ(XRB_OK, m_driver.Close());
    EXPECT_EQ(1u, m_log.Count(XRB_DEVICE_DISCONNECTED));
}

// A receive callback that does not return keeps the receive thread from
// ending: Close answers XRB_ERR_CLOSE_THREAD after its bounded wait, the
// destructor returns without waiting for the thread, and the thread, once
// released, finishes on the state it was left with.
TEST(XrbDriverClose, ReceiveThreadStuckInTheCallbackIsAbandonedNotWaitedFor)
{
    kvxsim::CAdapterSim sim;
    const uint16_t usPort = sim.OpenCommandChannel();
    ASSERT_NE(0, usPort);
    // The callback's log outlives the thread, which may still write to it
    // after the test body has returned.
    static CCallbackLog* const s_pLog = new CCallbackLog();
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> returned;
    s_pLog->fnOnMessage = [&entered, released, &returned](const Delivery& d) {
        if (d.ucCommand == XRB_FIRMWARE_EVENT) {
            entered.set_value();
            released.wait();
            returned.set_value();
        }
    };
    auto pDriver = std::make_unique<XRB_Driver>();
    ASSERT_EQ(XRB_OK, pDriver->Open(&CCallbackLog::Callback, s_pLog, usPort, 64, 64, nullptr));
    ASSERT_TRUE(sim.WaitForHostConnection(3000));
    ASSERT_TRUE(sim.SendFirmwareEvent("hold"));
    ASSERT_EQ(std::future_status::ready, entered.get_future().wait_for(std::chrono::seconds(5)));

    const uint32_t ulAbandoned = plat::CThread::AbandonedCount();
    EXPECT_EQ(XRB_ERR_CLOSE_THREAD, pDriver->Close());
    EXPECT_EQ(ulAbandoned + 1, plat::CThread::AbandonedCount());
    std::future<void> destroyed = std::async(std::launch::async, [&pDriver] { pDriver.reset(); });
    // Bounded by the close wait, far below this.
    const bool bDestroyed = destroyed.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    release.set_value();  // lets an unbounded destructor end too, so the test cannot hang
    EXPECT_TRUE(bDestroyed) << "the destructor waited for the receive thread";
    destroyed.wait();
    // The thread goes on after its callback returns, on memory that is
    // still its own (the sanitizer build checks that).
    ASSERT_EQ(std::future_status::ready, returned.get_future().wait_for(std::chrono::seconds(5)));
    ASSERT_TRUE(s_pLog->WaitFor(XRB_FIRMWARE_EVENT));
}

}  // namespace
}  // namespace xrbtest
