// The request table: every operation against the simulator, with the
// command numbers, destination and data it must put on the wire.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "XrbSimFixture.h"

namespace xrbtest {
namespace {

using kvxsim::EFault;
using kvxsim::SFault;
using kvxsim::SRequestFilter;

constexpr uint8_t kServer = 0x2A;
const Bytes kData = {0x11, 0x22, 0x33};

struct Operation {
    uint32_t ulRow;
    std::function<uint32_t(XRB_Driver&, uint8_t ucServer, const uint8_t* pData, uint16_t usLength, uint8_t* pReply,
                           uint16_t* pusLength)>
        fnCall;
};

// One entry per row of the table, each calling its own member operation.
std::vector<Operation> AllOperations()
{
    std::vector<Operation> ops;
#define XRB_CALL_SD(name)                                                                                  \
    [](XRB_Driver& d, uint8_t s, const uint8_t* p, uint16_t n, uint8_t* r, uint16_t* rn) {                 \
        return d.XRB_Server_##name(s, p, n, r, rn);                                                        \
    }
#define XRB_CALL_SN(name) \
    [](XRB_Driver& d, uint8_t s, const uint8_t*, uint16_t, uint8_t* r, uint16_t* rn) { return d.XRB_Server_##name(s, r, rn); }
#define XRB_CALL_MD(name) \
    [](XRB_Driver& d, uint8_t, const uint8_t* p, uint16_t n, uint8_t* r, uint16_t* rn) { return d.XRB_Server_##name(p, n, r, rn); }
#define XRB_CALL_MN(name) \
    [](XRB_Driver& d, uint8_t, const uint8_t*, uint16_t, uint8_t* r, uint16_t* rn) { return d.XRB_Server_##name(r, rn); }
#define XRB_OPERATION(name, shape, req, resp, timeout, rule) ops.push_back({XRB_REQ_##name, XRB_CALL_##shape(name)});
    XRB_REQUEST_TABLE(XRB_OPERATION)
#undef XRB_OPERATION
#undef XRB_CALL_SD
#undef XRB_CALL_SN
#undef XRB_CALL_MD
#undef XRB_CALL_MN
    return ops;
}

bool HasData(const XRB_REQUEST_INFO& info)
{
    return info.eShape == XRB_Shape::SD || info.eShape == XRB_Shape::MD;
}

bool IsServer(const XRB_REQUEST_INFO& info)
{
    return info.eShape == XRB_Shape::SD || info.eShape == XRB_Shape::SN;
}

TEST_F(XrbSimTest, EveryOperationSendsItsCommandToItsServer)
{
    // The reply carries the request's command so that each call can be told
    // apart from the others.
    m_sim.SetRequestHook([](const kvxsim::SRequest& request, kvxsim::SReply& reply) {
        reply.vData = {request.ucCommand, request.ucDest};
        return true;
    });
    const std::vector<Operation> ops = AllOperations();
    ASSERT_EQ(static_cast<size_t>(XRB_REQ_COUNT), ops.size());
    for (const Operation& op : ops) {
        const XRB_REQUEST_INFO& info = *XRB_GetRequestInfo(op.ulRow);
        SCOPED_TRACE(info.pszName);
        const size_t nFrom = m_sim.Requests().size();
        uint8_t aucReply[16] = {};
        uint16_t usLength = sizeof(aucReply);
        ASSERT_EQ(XRB_OK, op.fnCall(m_driver, kServer, kData.data(), static_cast<uint16_t>(kData.size()), aucReply,
                                    &usLength));
        kvxsim::SRequest sent;
        ASSERT_TRUE(m_sim.WaitForRequest([](const kvxsim::SRequest&) { return true; }, 3000, &sent, nFrom));
        EXPECT_EQ(info.ucRequest, sent.ucCommand);
        EXPECT_EQ(IsServer(info) ? kServer : XRB_SYSTEM_MANAGER_ID, sent.ucDest);
        EXPECT_EQ(HasData(info) ? kData : Bytes{}, sent.vData);
        EXPECT_EQ(m_ucClientId, sent.ucSource);
        if (info.eRule == XRB_TimeoutRule::UNWAITED) {
            EXPECT_EQ(0, sent.ucSequence);
        } else {
            EXPECT_NE(0, sent.ucSequence);
            ASSERT_EQ(2, usLength);
            EXPECT_EQ(info.ucRequest, aucReply[0]);
        }
        // Responses are the request's class partner.
        uint8_t ucResponse = 0;
        ASSERT_TRUE(XRB_ResponseOf(info.ucRequest, ucResponse));
        EXPECT_EQ(ucResponse, info.ucResponse);
    }
}

TEST_F(XrbSimTest, ArgumentChecksAnswerOneAndSendNothing)
{
    EchoEveryRequest();
    const size_t nBefore = m_sim.Requests().size();
    for (const Operation& op : AllOperations()) {
        const XRB_REQUEST_INFO& info = *XRB_GetRequestInfo(op.ulRow);
        SCOPED_TRACE(info.pszName);
        uint8_t aucReply[16];
        uint16_t usLength = sizeof(aucReply);
        EXPECT_EQ(XRB_ERR_ARGUMENT, op.fnCall(m_driver, kServer, kData.data(), 3, nullptr, &usLength));
        EXPECT_EQ(XRB_ERR_ARGUMENT, op.fnCall(m_driver, kServer, kData.data(), 3, aucReply, nullptr));
        if (HasData(info)) {
            EXPECT_EQ(XRB_ERR_ARGUMENT, op.fnCall(m_driver, kServer, nullptr, 3, aucReply, &usLength));
        }
        if (IsServer(info)) {
            EXPECT_EQ(XRB_ERR_ARGUMENT, op.fnCall(m_driver, 0, kData.data(), 3, aucReply, &usLength));
        }
    }
    RoundTrip();
    EXPECT_EQ(nBefore + 1, m_sim.Requests().size());  // the round trip alone
}

TEST_F(XrbSimTest, ServerOpenGivesTheNewIdAndAnErrorReplyGivesSeven)
{
    // The simulator's own firmware serves these.
    const uint8_t aucOpen[] = {4, 1, 1};
    uint8_t aucReply[16] = {};
    uint16_t usLength = sizeof(aucReply);
    ASSERT_EQ(XRB_OK, m_driver.XRB_Server_Open(aucOpen, 3, aucReply, &usLength));
    ASSERT_GE(usLength, 1);
    const uint8_t ucId = aucReply[0];
    EXPECT_NE(0, ucId);
    bool bListed = false;
    for (const kvxsim::SServerInfo& s : m_sim.OpenServers()) {
        bListed = bListed || (s.ucId == ucId && s.ucType == 4);
    }
    EXPECT_TRUE(bListed);

    m_sim.AddFault(SFault(SRequestFilter(0xFA), EFault::ErrorReply));
    usLength = sizeof(aucReply);
    EXPECT_EQ(XRB_ERR_DEVICE, m_driver.XRB_Server_Open(aucOpen, 3, aucReply, &usLength));
    usLength = sizeof(aucReply);
    EXPECT_EQ(XRB_OK, m_driver.XRB_Server_Close(&ucId, 1, aucReply, &usLength));
}

TEST_F(XrbSimTest, CanWriteWithTheNoWaitBitReturnsBeforeItsReply)
{
    EchoEveryRequest();
    m_sim.AddFault(SFault(SRequestFilter(5, kServer), EFault::HoldReply, 0));
    const uint8_t aucNoWait[] = {0x85, 0x00, 0x00, 0x07, 0xDF, 0x02};
    uint8_t aucReply[16];
    std::memset(aucReply, 0xCC, sizeof(aucReply));
    uint16_t usLength = sizeof(aucReply);
    ASSERT_EQ(XRB_OK, m_driver.XRB_Server_CAN_Write(kServer, aucNoWait, sizeof(aucNoWait), aucReply, &usLength));
    EXPECT_EQ(0x85, aucNoWait[0]);  // the caller's data are left alone
    kvxsim::SRequest sent;
    ASSERT_TRUE(m_sim.WaitForRequest(SRequestFilter(5), 3000, &sent));
    EXPECT_EQ(0x05, sent.vData[0]);
    EXPECT_EQ(1u, m_driver.OutstandingNoWait());
    // Its reply, when it comes, is not written into the caller's buffer.
    ASSERT_TRUE(WaitHeld(1));
    EXPECT_EQ(1u, m_sim.ReleaseHeldReplies());
    RoundTrip();
    EXPECT_EQ(0xCC, aucReply[0]);
    EXPECT_EQ(0u, m_driver.OutstandingNoWait());

    // Without the bit it waits for the reply (here: the held one, released).
    const uint8_t aucWait[] = {0x05, 0x00, 0x00, 0x07, 0xDF, 0x02};
    m_sim.ClearFaults();
    usLength = sizeof(aucReply);
    ASSERT_EQ(XRB_OK, m_driver.XRB_Server_CAN_Write(kServer, aucWait, sizeof(aucWait), aucReply, &usLength));
    EXPECT_EQ(Bytes(aucWait, aucWait + sizeof(aucWait)), Bytes(aucReply, aucReply + usLength));
    // Write replies from a server also reach the callback, as traffic.
    Delivery d;
    ASSERT_TRUE(m_log.WaitFor(6, &d, 3000, 1));
    EXPECT_EQ(kServer, d.ucSource);
    EXPECT_FALSE(d.bRequest);
}

TEST_F(XrbSimTest, SegmentedSendSplitsIntoRecordsOfTwoThousandBytes)
{
    m_sim.SetRequestHook([](const kvxsim::SRequest& request, kvxsim::SReply& reply) {
        if (request.ucCommand == 0xEE && !request.vData.empty() && request.vData[0] == 2) {
            reply.vData = {2, 3};  // slot 3
        }
        return true;
    });
    struct Case {
        uint32_t ulLength;
        std::vector<size_t> recordSizes;  // data bytes of each record
        std::vector<uint8_t> kinds;
    };
    const Case cases[] = {
        {1999, {2000}, {1}},
        {2000, {1, 8, 2004}, {2, 3, 4}},
        {5000, {1, 8, 2004, 2004, 1004}, {2, 3, 4, 4, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ulLength);
        Bytes data(c.ulLength);
        for (size_t i = 0; i < data.size(); ++i) {
            data[i] = static_cast<uint8_t>(i);
        }
        const size_t nFrom = m_sim.Requests().size();
        uint8_t aucReply[8] = {};
        uint16_t usLength = sizeof(aucReply);
        ASSERT_EQ(XRB_OK, m_driver.XRB_Server_Send_Segmented(kServer, data.data(), c.ulLength, aucReply, &usLength));
        std::vector<kvxsim::SRequest> sent = m_sim.Requests();
        sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(nFrom));
        ASSERT_EQ(c.kinds.size(), sent.size());
        Bytes joined;
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(0xEE, sent[i].ucCommand);
            EXPECT_EQ(kServer, sent[i].ucDest);
            EXPECT_EQ(c.recordSizes[i], sent[i].vData.size()) << i;
            EXPECT_EQ(c.kinds[i], sent[i].vData[0]) << i;
            if (c.kinds[i] == 3) {
                const uint32_t ulTotal = (uint32_t(sent[i].vData[2]) << 24) | (uint32_t(sent[i].vData[3]) << 16) |
                                         (uint32_t(sent[i].vData[4]) << 8) | sent[i].vData[5];
                EXPECT_EQ(3, sent[i].vData[1]);
                EXPECT_EQ(c.ulLength, ulTotal);
                EXPECT_EQ(0x07, sent[i].vData[6]);
                EXPECT_EQ(0xD0, sent[i].vData[7]);
            }
            if (c.kinds[i] == 4) {
                EXPECT_EQ(3, sent[i].vData[1]);
                EXPECT_EQ(i - 2, static_cast<size_t>((sent[i].vData[2] << 8) | sent[i].vData[3]));
                joined.insert(joined.end(), sent[i].vData.begin() + 4, sent[i].vData.end());
            }
            if (c.kinds[i] == 1) {
                joined.insert(joined.end(), sent[i].vData.begin() + 1, sent[i].vData.end());
            }
        }
        EXPECT_EQ(data, joined);
    }
}

}  // namespace
}  // namespace xrbtest
