// The command channel driver against what the simulated firmware sends of
// its own accord: the unsolicited reply to Unregister, and messages larger
// than the driver takes.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "XrbSimFixture.h"
#include "support/StatusNames.h"

namespace xrbtest {
namespace {

using kvxsim::EFault;
using kvxsim::SFault;
using kvxsim::SRequestFilter;

constexpr uint8_t kSysMngrRequest = 5;
constexpr uint8_t kUnregisterRequest = 0xFC;
constexpr uint8_t kUnregisterResponse = 0xFB;
constexpr uint8_t kRegisterRequest = 0xFE;
constexpr uint8_t kSubFirmwareVersion = 5;

// The firmware version request, issued on another thread so that the test
// can act while it waits.
std::future<XRB_RESULT> AskFirmwareVersion(XRB_Driver& driver, Bytes& reply)
{
    reply.assign(64, 0);
    return std::async(std::launch::async, [&driver, &reply]() {
        const uint8_t aucData[] = {kSubFirmwareVersion};
        uint16_t usLength = static_cast<uint16_t>(reply.size());
        const XRB_RESULT eResult = driver.XRB_Server_SysMngr_IO_Control(aucData, 1, reply.data(), &usLength);
        reply.resize(usLength);
        return eResult;
    });
}

// The firmware answers Unregister, which goes with sequence 0, with a reply
// of sequence 0: the driver hands it to the receive callback as an
// unsolicited message, answers nothing, and a request that waits meanwhile
// keeps its slot. A NoReply fault on sequence 0 keeps the reply back.
TEST_F(XrbSimTest, UnregisterReplyArrivesUnsolicitedAndLeavesWaitingRequestsAlone)
{
    struct SCase {
        const char* pszWhat;
        bool bKeepBack;
    };
    const SCase aCases[] = {{"the firmware's default", false}, {"reply kept back", true}};
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszWhat);
        m_sim.ClearFaults();
        if (c.bKeepBack) {
            m_sim.AddFault(SFault(SRequestFilter(kUnregisterRequest, -1, -1, 0), EFault::NoReply));
        }
        m_sim.AddFault(
            SFault(SRequestFilter(kSysMngrRequest, XRB_SYSTEM_MANAGER_ID, kSubFirmwareVersion), EFault::HoldReply));
        Bytes version;
        std::future<XRB_RESULT> waiting = AskFirmwareVersion(m_driver, version);
        ASSERT_TRUE(WaitHeld(1));

        const size_t nFrom = m_sim.Requests().size();
        const size_t nBefore = m_log.Count(kUnregisterResponse);
        uint8_t aucReply[8] = {};
        uint16_t usLength = sizeof(aucReply);
        ASSERT_EQ(XRB_OK, m_driver.XRB_Server_Unregister(aucReply, &usLength));
        ASSERT_TRUE(m_sim.WaitForRequest(SRequestFilter(kUnregisterRequest, XRB_SYSTEM_MANAGER_ID, -1, 0), 3000,
                                         nullptr, nFrom));
        if (!c.bKeepBack) {
            Delivery delivery;
            ASSERT_TRUE(m_log.WaitFor(kUnregisterResponse, &delivery, 3000, nBefore));
            EXPECT_EQ(XRB_SYSTEM_MANAGER_ID, delivery.ucSource);
            EXPECT_TRUE(delivery.data.empty());
            EXPECT_FALSE(delivery.bRequest);
        }

        // The held reply goes out behind the unsolicited one: the waiting
        // request gets its own data.
        EXPECT_EQ(std::future_status::timeout, waiting.wait_for(std::chrono::milliseconds(0)));
        ASSERT_EQ(1u, m_sim.ReleaseHeldReplies());
        ASSERT_EQ(std::future_status::ready, waiting.wait_for(std::chrono::seconds(5)));
        EXPECT_EQ(XRB_OK, waiting.get());
        EXPECT_EQ(kSubFirmwareVersion, version.at(0));
        EXPECT_EQ("5.00.12", std::string(version.begin() + 1, version.end()));
        m_driver.SetClientId(XRB_UNREGISTERED_CLIENT_ID);

        // The link goes on: registering again works. The host sent nothing
        // in between, so the reply to Unregister drew no answer.
        m_sim.ClearFaults();
        usLength = sizeof(aucReply);
        ASSERT_EQ(XRB_OK, m_driver.XRB_Server_Register(aucReply, &usLength));
        m_driver.SetClientId(aucReply[0]);
        EXPECT_TRUE(m_driver.IsConnected());
        std::vector<uint8_t> vSent;
        for (const kvxsim::SRequest& r : m_sim.Requests()) {
            if (r.nIndex >= nFrom) {
                vSent.push_back(r.ucCommand);
            }
        }
        EXPECT_EQ((std::vector<uint8_t>{kUnregisterRequest, kRegisterRequest}), vSent);
        EXPECT_EQ(c.bKeepBack ? nBefore : nBefore + 1, m_log.Count(kUnregisterResponse));
        EXPECT_EQ(0u, m_log.Count(XRB_ERROR_REPLY));
        EXPECT_EQ(0u, m_sim.BadFramesReceived());
    }
}

// A message longer than the driver's receive buffer is dropped whole: its
// request is not completed, the receive callback hears nothing of it, and
// the messages behind it come through. A reply that fills the buffer exactly
// is still taken.
TEST_F(XrbSimTest, OversizeMessagesAreDroppedAndTheLinkGoesOn)
{
    struct SCase {
        const char* pszWhat;
        size_t nDataSize;
        bool bDropped;
    };
    const SCase aCases[] = {
        {"reply at the frame's limit", kvxsim::kMaxMessageData, true},
        {"reply one byte over the receive buffer", XRB_DEFAULT_CAPACITY + 1u, true},
        {"reply that fills the receive buffer", XRB_DEFAULT_CAPACITY, false},
    };
    const uint8_t aucVersion[] = {kSubFirmwareVersion};
    const Bytes vVersion{kSubFirmwareVersion, '5', '.', '0', '0', '.', '1', '2'};
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszWhat);
        SFault oversize(SRequestFilter(kSysMngrRequest, XRB_SYSTEM_MANAGER_ID, kSubFirmwareVersion),
                        EFault::OversizeReply);
        oversize.nDataSize = c.nDataSize;
        m_sim.AddFault(oversize);
        const size_t nDeliveries = m_log.All().size();
        Bytes reply(XRB_DEFAULT_CAPACITY, 0xCC);
        uint16_t usLength = static_cast<uint16_t>(reply.size());
        const XRB_RESULT eResult = m_driver.SendAndWait(kSysMngrRequest, kSysMngrRequest + 1, XRB_SYSTEM_MANAGER_ID,
                                                        aucVersion, 1, reply.data(), &usLength, 1000, true);
        if (c.bDropped) {
            EXPECT_EQ(XRB_ERR_TIMEOUT, eResult);
        } else {
            ASSERT_EQ(XRB_OK, eResult);
            ASSERT_EQ(XRB_DEFAULT_CAPACITY, usLength);
            Bytes vExpected = vVersion;
            vExpected.resize(XRB_DEFAULT_CAPACITY, 0);
            EXPECT_EQ(vExpected, reply);
        }
        // The following request is answered, and nothing reached the
        // callback: no error reply, no size complaint.
        RoundTrip();
        EXPECT_EQ(nDeliveries, m_log.All().size());
        EXPECT_TRUE(m_driver.IsConnected());
    }

    // Unsolicited: an oversize receive event is dropped, the event behind
    // it is delivered.
    Bytes vOversize(XRB_DEFAULT_CAPACITY + 1u, 0x5A);
    vOversize[0] = 1;  // record 1: a whole event
    ASSERT_TRUE(m_sim.SendMessage(XRB_RECEIVE_EVENT, 0, 0x05, m_ucClientId, vOversize));
    ASSERT_TRUE(m_sim.SendEvent(0x05, {0x01, 0x02, 0x03}));
    Delivery event;
    ASSERT_TRUE(m_log.WaitFor(XRB_RECEIVE_EVENT, &event));
    EXPECT_EQ((Bytes{0x01, 0x02, 0x03}), event.data);
    RoundTrip();
    EXPECT_EQ(1u, m_log.Count(XRB_RECEIVE_EVENT));
    EXPECT_EQ(0u, m_log.Count(XRB_ERROR_REPLY));
}

}  // namespace
}  // namespace xrbtest
