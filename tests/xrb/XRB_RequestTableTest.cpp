// The request table: every operation against the simulator, with the
// command numbers, destination and data it must put on the wire.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "XrbSimFixture.h"
#include "support/StatusNames.h"

namespace xrbtest {
namespace {

using kvxsim::EFault;
using kvxsim::SFault;
using kvxsim::SRequestFilter;

// Checks the driver's request table in two independent ways, then the operations with special
// behaviour. Hand-written rows are matched by name against the numbers and time-outs the driver
// holds, while a list generated from the table calls each member operation and compares what the
// simulator recorded with that row. The remaining tests cover rejected arguments, opening and
// closing a server, writes that do not wait, replies that share a command number, and long sends
// split into records. The simulator tests share the fixture's driver, simulator and delivery log,
// so they note the request count before a call and look only at what follows it.
constexpr uint8_t kServer = 0x2A;
// The first byte, 0x11, leaves bit 0x80 clear, so the CAN write called with these bytes waits for
// its reply like the other waited rows.
const Bytes kData = {0x11, 0x22, 0x33};

// Pairs a table index with a callable of one common signature, so that a single loop can drive
// operations taking different arguments. The callable drops whatever its operation does not
// accept, which is why callers check HasData and IsServer before expecting the data or the server
// to matter.
struct Operation {
    uint32_t ulRow;
    std::function<XRB_RESULT(XRB_Driver&, uint8_t ucServer, const uint8_t* pData, uint16_t usLength, uint8_t* pReply,
                             uint16_t* pusLength)>
        fnCall;
};

// One entry per row of the table, each calling its own member operation.
std::vector<Operation> AllOperations()
{
    std::vector<Operation> ops;
// The four call macros differ in which arguments they pass on. The table's shape column picks one
// by token pasting, so a row with shape SD expands to XRB_CALL_SD(name). A new shape in the table
// needs a macro here, or this function stops compiling.
#define XRB_CALL_SD(name)                                                                  \
    [](XRB_Driver& d, uint8_t s, const uint8_t* p, uint16_t n, uint8_t* r, uint16_t* rn) { \
        return d.XRB_Server_##name(s, p, n, r, rn);                                        \
    }
#define XRB_CALL_SN(name)                                                              \
    [](XRB_Driver& d, uint8_t s, const uint8_t*, uint16_t, uint8_t* r, uint16_t* rn) { \
        return d.XRB_Server_##name(s, r, rn);                                          \
    }
#define XRB_CALL_MD(name)                                                                \
    [](XRB_Driver& d, uint8_t, const uint8_t* p, uint16_t n, uint8_t* r, uint16_t* rn) { \
        return d.XRB_Server_##name(p, n, r, rn);                                         \
    }
#define XRB_CALL_MN(name)                                                            \
    [](XRB_Driver& d, uint8_t, const uint8_t*, uint16_t, uint8_t* r, uint16_t* rn) { \
        return d.XRB_Server_##name(r, rn);                                           \
    }
// Uses only the name and shape of a row; the numbers are left out on purpose, since the tests read
// them through XRB_GetRequestInfo. Each row pushes one entry, so the vector follows the table's
// order and its size must equal XRB_REQ_COUNT.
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

// Shapes outside these two take no server argument; their requests are expected at
// XRB_SYSTEM_MANAGER_ID instead.
bool IsServer(const XRB_REQUEST_INFO& info)
{
    return info.eShape == XRB_Shape::SD || info.eShape == XRB_Shape::SN;
}

// The firmware's request numbers and time-outs, written out from the
// servers' operation lists (not from the driver's table), row by row.
struct ExpectedRow {
    std::string strName;
    uint8_t ucRequest;
    uint8_t ucResponse;
    uint16_t usTimeoutMs;  // 0: sent with sequence 0, nothing awaited
    bool bData;
    bool bServer;
};

// Builds the protocol rows as servers times operations, less what a server does not offer, then
// appends the irregular rows. Two servers give 12 rows, nine give 10 and J1939_FD gives 9, which
// is 123; with the 26 listed singly the result is 149. A row added to the driver's table needs its
// counterpart here.
std::vector<ExpectedRow> ExpectedRows()
{
    struct Op {
        const char* pszOp;
        uint8_t ucRequest;
        uint16_t usTimeoutMs;
        bool bData;
    };
    // The operations every protocol server offers, with their usual time-outs.
    const Op protocolOps[] = {
        {"Initialize", 1, 1000, true},     {"Uninitialize", 3, 1000, false},   {"Write", 5, 4000, true},
        {"Start_Periodic", 7, 1000, true}, {"Stop_Periodic", 9, 1000, true},   {"Stop_All_Periodic", 11, 1000, false},
        {"Start_Filter", 13, 1000, true},  {"Stop_Filter", 15, 1000, true},    {"Stop_All_Filter", 17, 1000, false},
        {"IO_Control", 19, 1000, true},    {"Five_Baud_Init", 23, 4000, true}, {"Fast_Init", 25, 4000, true},
    };
    struct Server {
        const char* pszName;
        bool bInits;         // offers Five_Baud_Init and Fast_Init
        bool bWrite;         // offers Write
        uint16_t usInitMs;   // Initialize
        uint16_t usWriteMs;  // Write when waited
    };
    const Server servers[] = {
        {"CAN", false, true, 8000, 1000},       {"DIAG_H", false, true, 1000, 4000},
        {"GMUART", false, true, 1000, 4000},    {"ISO14230", true, true, 1000, 4000},
        {"ISO15765", false, true, 8000, 4000},  {"ISO9141", true, true, 1000, 4000},
        {"J1708", false, true, 1000, 4000},     {"J1850_PWM", false, true, 1000, 1000},
        {"J1850_VPW", false, true, 1000, 4000}, {"J1939", false, true, 8000, 4000},
        {"J1939_FD", false, false, 4000, 0},    {"SCI", false, true, 1000, 1000},
    };
    std::vector<ExpectedRow> rows;
    for (const Server& server : servers) {
        for (const Op& op : protocolOps) {
            const std::string strOp = op.pszOp;
            // Skipping comes before the time-out is chosen, so J1939_FD's write time of 0 is never
            // used. Without the skip it would become a row that claims to be unwaited.
            if ((!server.bInits && (strOp == "Five_Baud_Init" || strOp == "Fast_Init")) ||
                (!server.bWrite && strOp == "Write")) {
                continue;
            }
            // Initialize and Write take their time from the server, not from the operation list:
            // CAN_Write gets 1000 although the list says 4000, and CAN_Initialize gets 8000
            // instead of 1000.
            uint16_t usTimeout = op.usTimeoutMs;
            if (strOp == "Initialize") {
                usTimeout = server.usInitMs;
            } else if (strOp == "Write") {
                usTimeout = server.usWriteMs;
            }
            // For these servers the response number is the request plus one, so Write is 5 and 6.
            // The system manager's high numbers go the other way, for example 0xFE and 0xFD, and
            // are therefore spelled out below.
            rows.push_back({std::string(server.pszName) + "_" + strOp, op.ucRequest,
                            static_cast<uint8_t>(op.ucRequest + 1), usTimeout, op.bData, true});
        }
    }
    const ExpectedRow others[] = {
        {"Analog_IO_Control", 1, 2, 1000, true, true},
        {"Analog_Start_Periodic", 7, 8, 1000, true, true},
        {"Analog_Stop_Periodic", 9, 10, 1000, true, true},
        {"Ethernet_Initialize", 1, 2, 1000, true, true},
        {"Ethernet_Uninitialize", 3, 4, 1000, false, true},
        {"Ethernet_IO_Control", 5, 6, 1000, true, true},
        {"Ethernet_Get_Config", 7, 8, 1000, false, true},
        {"MultiPurpose_Initialize", 1, 2, 1000, true, true},
        {"MultiPurpose_Uninitialize", 3, 4, 1000, false, true},
        {"MultiPurpose_Write", 5, 6, 1000, true, true},
        {"MultiPurpose_IO_Control", 7, 8, 1000, true, true},
        {"UEB_Initialize", 1, 2, 1000, true, true},
        {"UEB_Uninitialize", 3, 4, 1000, false, true},
        {"UEB_Write", 5, 6, 4000, true, true},
        {"UEB_Start_Filter", 7, 8, 1000, true, true},
        {"UEB_Stop_Filter", 9, 10, 1000, true, true},
        {"UEB_Stop_All_Filter", 11, 12, 1000, false, true},
        {"UEB_IO_Control", 13, 14, 1000, true, true},
        {"UEB_Five_Baud_Init", 17, 18, 4000, true, true},
        {"UDP_Write", 5, 6, 5000, true, true},
        {"Register", 0xFE, 0xFD, 5000, false, false},
        {"Register_Short_Timeout", 0xFE, 0xFD, 500, false, false},
        {"Unregister", 0xFC, 0xFB, 0, false, false},
        {"Open", 0xFA, 0xF9, 1000, true, false},
        {"Close", 0xF8, 0xF7, 4000, true, false},
        {"SysMngr_IO_Control", 5, 6, 3000, true, false},
    };
    rows.insert(rows.end(), std::begin(others), std::end(others));
    return rows;
}

TEST(XrbRequestTable, EveryRowHasTheFirmwaresNumbersAndTimeout)
{
    const std::vector<ExpectedRow> expected = ExpectedRows();
    // Together with the lookup by name this covers the table in both directions: the expected
    // names are all different, so if each is found and the counts agree, no driver row is left
    // unchecked.
    EXPECT_EQ(expected.size(), static_cast<size_t>(XRB_REQ_COUNT));
    // The time-out a request is sent with, with a first data byte that
    // selects no special rule.
    const uint8_t aucPlain[] = {0x01};
    for (const ExpectedRow& row : expected) {
        SCOPED_TRACE(row.strName);
        const XRB_REQUEST_INFO* pInfo = nullptr;
        for (uint32_t i = 0; i < XRB_REQ_COUNT; ++i) {
            // The right-hand side is a std::string, so this compares the text and not pointers.
            if (XRB_GetRequestInfo(i)->pszName == "XRB_Server_" + row.strName) {
                pInfo = XRB_GetRequestInfo(i);
            }
        }
        // Must be an assertion that ends the test, because the checks after it dereference the
        // pointer.
        ASSERT_NE(nullptr, pInfo);
        EXPECT_EQ(row.ucRequest, pInfo->ucRequest);
        EXPECT_EQ(row.ucResponse, pInfo->ucResponse);
        EXPECT_EQ(row.bData, HasData(*pInfo));
        EXPECT_EQ(row.bServer, IsServer(*pInfo));
        if (row.usTimeoutMs == 0) {
            EXPECT_EQ(XRB_TimeoutRule::UNWAITED, pInfo->eRule);
        } else {
            EXPECT_NE(XRB_TimeoutRule::UNWAITED, pInfo->eRule);
            EXPECT_EQ(row.usTimeoutMs, XRB_RequestTimeout(*pInfo, aucPlain, 1));
        }
    }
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
        // Marks where this call's requests begin, so that the wait below cannot be satisfied by an
        // earlier row's request.
        const size_t nFrom = m_sim.Requests().size();
        uint8_t aucReply[16] = {};
        // The length goes in as the buffer's capacity and comes back as the reply's size, so it
        // has to be set again before each call that expects a reply.
        uint16_t usLength = sizeof(aucReply);
        ASSERT_EQ(XRB_OK,
                  op.fnCall(m_driver, kServer, kData.data(), static_cast<uint16_t>(kData.size()), aucReply, &usLength));
        kvxsim::SRequest sent;
        // Waiting is needed because an unwaited operation returns without a reply, possibly before
        // the simulator has recorded its request.
        ASSERT_TRUE(m_sim.WaitForRequest([](const kvxsim::SRequest&) { return true; }, 3000, &sent, nFrom));
        EXPECT_EQ(info.ucRequest, sent.ucCommand);
        EXPECT_EQ(IsServer(info) ? kServer : XRB_SYSTEM_MANAGER_ID, sent.ucDest);
        EXPECT_EQ(HasData(info) ? kData : Bytes{}, sent.vData);
        EXPECT_EQ(m_ucClientId, sent.ucSource);
        // Sequence 0 marks a request whose reply nobody awaits, so a waited request must never
        // carry it. Only waited rows can check the reply buffer: the hook answers two bytes, the
        // first being the command just sent.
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
        // The pointer checks apply to every row, including the unwaited one, which has no reply to
        // store.
        EXPECT_EQ(XRB_ERR_ARGUMENT, op.fnCall(m_driver, kServer, kData.data(), 3, nullptr, &usLength));
        EXPECT_EQ(XRB_ERR_ARGUMENT, op.fnCall(m_driver, kServer, kData.data(), 3, aucReply, nullptr));
        if (HasData(info)) {
            EXPECT_EQ(XRB_ERR_ARGUMENT, op.fnCall(m_driver, kServer, nullptr, 3, aucReply, &usLength));
        }
        // Server id 0 is invalid, but only shapes that accept a server can reject it; for the
        // others the callable discards the argument.
        if (IsServer(info)) {
            EXPECT_EQ(XRB_ERR_ARGUMENT, op.fnCall(m_driver, 0, kData.data(), 3, aucReply, &usLength));
        }
    }
    // An exchange made after the rejected calls gives any request sent by mistake time to be
    // recorded. One stray request would make the count nBefore + 2.
    RoundTrip();
    EXPECT_EQ(nBefore + 1, m_sim.Requests().size());  // the round trip alone
}

TEST_F(XrbSimTest, ServerOpenGivesTheNewIdAndAnErrorReplyGivesErrDevice)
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
        // The first byte of the open data is the server type, so the listed server must have type
        // 4 as well as the id returned in the reply.
        bListed = bListed || (s.ucId == ucId && s.ucType == 4);
    }
    EXPECT_TRUE(bListed);

    // The filter names command 0xFA, which is Open, so the Close below (0xF8) still succeeds and
    // removes the server opened first.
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
    // The pattern makes a late write visible: the echoed reply would start with 0x05 and overwrite
    // the first 0xCC.
    std::memset(aucReply, 0xCC, sizeof(aucReply));
    uint16_t usLength = sizeof(aucReply);
    ASSERT_EQ(XRB_OK, m_driver.XRB_Server_CAN_Write(kServer, aucNoWait, sizeof(aucNoWait), aucReply, &usLength));
    EXPECT_EQ(0x85, aucNoWait[0]);  // the caller's data are left alone
    kvxsim::SRequest sent;
    ASSERT_TRUE(m_sim.WaitForRequest(SRequestFilter(5), 3000, &sent));
    // Bit 0x80 is an instruction to the driver and does not go on the wire: 0x85 is sent as 0x05.
    EXPECT_EQ(0x05, sent.vData[0]);
    EXPECT_EQ(1u, m_driver.OutstandingNoWait());
    // Its reply, when it comes, is not written into the caller's buffer.
    ASSERT_TRUE(WaitHeld(1));
    EXPECT_EQ(1u, m_sim.ReleaseHeldReplies());
    // Completing a later exchange ensures the released reply has been handled before the buffer
    // and the outstanding count are examined.
    RoundTrip();
    EXPECT_EQ(0xCC, aucReply[0]);
    EXPECT_EQ(0u, m_driver.OutstandingNoWait());

    // Without the bit it waits for the reply (here: the held one, released).
    const uint8_t aucWait[] = {0x05, 0x00, 0x00, 0x07, 0xDF, 0x02};
    // With the hold still active, the waited write below would get no reply.
    m_sim.ClearFaults();
    usLength = sizeof(aucReply);
    ASSERT_EQ(XRB_OK, m_driver.XRB_Server_CAN_Write(kServer, aucWait, sizeof(aucWait), aucReply, &usLength));
    EXPECT_EQ(Bytes(aucWait, aucWait + sizeof(aucWait)), Bytes(aucReply, aucReply + usLength));
    // Write replies from a server also reach the callback, as traffic.
    Delivery d;
    // 6 is the response number of Write, command 5.
    ASSERT_TRUE(m_log.WaitFor(6, &d, 3000, 1));
    EXPECT_EQ(kServer, d.ucSource);
    EXPECT_FALSE(d.bRequest);
}

TEST_F(XrbSimTest, EthernetIoctlReplyIsAnAnswerNotTraffic)
{
    // The Ethernet server answers IO_Control with command 6, like a write:
    // only the write's reply may reach the callback as traffic.
    EchoEveryRequest();
    // Both calls below go to this one id, and both use request 5 and response 6. The numbers alone
    // cannot tell the replies apart, so the outcome depends on which operation was called.
    constexpr uint8_t kEthernet = 0x31;
    const uint8_t aucIoctl[] = {1, 0, 0x98, 0x96, 0x80};
    uint8_t aucReply[16] = {};
    uint16_t usLength = sizeof(aucReply);
    ASSERT_EQ(XRB_OK,
              m_driver.XRB_Server_Ethernet_IO_Control(kEthernet, aucIoctl, sizeof(aucIoctl), aucReply, &usLength));
    EXPECT_EQ(Bytes(aucIoctl, aucIoctl + sizeof(aucIoctl)), Bytes(aucReply, aucReply + usLength));
    const uint8_t aucWrite[] = {0, 1, 2, 3};
    usLength = sizeof(aucReply);
    ASSERT_EQ(XRB_OK,
              m_driver.XRB_Server_MultiPurpose_Write(kEthernet, aucWrite, sizeof(aucWrite), aucReply, &usLength));
    Delivery d;
    ASSERT_TRUE(m_log.WaitFor(6, &d, 3000));
    EXPECT_EQ(Bytes(aucWrite, aucWrite + sizeof(aucWrite)), d.data);
    // Lets a wrongly delivered reply arrive before counting. Had the IO_Control reply been passed
    // on, the count would be 2.
    RoundTrip();
    EXPECT_EQ(1u, m_log.Count(6));
}

TEST_F(XrbSimTest, SegmentedSendSplitsIntoRecordsOfTwoThousandBytes)
{
    m_sim.SetRequestHook([](const kvxsim::SRequest& request, kvxsim::SReply& reply) {
        // Only the opening record, kind 2, gets a slot number. The driver must repeat that 3 in
        // the second byte of the records that follow.
        if (request.ucCommand == 0xEE && !request.vData.empty() && request.vData[0] == 2) {
            reply.vData = {2, 3};  // slot 3
        }
        return true;
    });
    struct Case {
        uint32_t ulLength;
        std::vector<size_t> recordSizes;  // data bytes of each record
        // The first byte of each record, in step with recordSizes: 1 is a complete message, 2 asks
        // for a slot, 3 describes the transfer and 4 carries a segment.
        std::vector<uint8_t> kinds;
    };
    // The sizes include the record headers. 1999 bytes plus the kind byte make 2000 and fit one
    // record, while 2000 bytes already need segments. For 5000 the segments hold 2000, 2000 and
    // 1000 bytes, each behind a 4-byte header, giving 2004, 2004 and 1004.
    const Case cases[] = {
        {1999, {2000}, {1}},
        {2000, {1, 8, 2004}, {2, 3, 4}},
        {5000, {1, 8, 2004, 2004, 1004}, {2, 3, 4, 4, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ulLength);
        Bytes data(c.ulLength);
        for (size_t i = 0; i < data.size(); ++i) {
            // The values repeat every 256 bytes, which does not divide 2000, so the second segment
            // starts with 208 and not 0; swapped or repeated segments therefore show up in the
            // final comparison.
            data[i] = static_cast<uint8_t>(i);
        }
        const size_t nFrom = m_sim.Requests().size();
        uint8_t aucReply[8] = {};
        uint16_t usLength = sizeof(aucReply);
        ASSERT_EQ(XRB_OK, m_driver.XRB_Server_Send_Segmented(kServer, data.data(), c.ulLength, aucReply, &usLength));
        std::vector<kvxsim::SRequest> sent = m_sim.Requests();
        sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(nFrom));
        // Ends the test on a mismatch, since the loop indexes recordSizes and kinds by the
        // position of each sent record.
        ASSERT_EQ(c.kinds.size(), sent.size());
        Bytes joined;
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(0xEE, sent[i].ucCommand);
            EXPECT_EQ(kServer, sent[i].ucDest);
            EXPECT_EQ(c.recordSizes[i], sent[i].vData.size()) << i;
            EXPECT_EQ(c.kinds[i], sent[i].vData[0]) << i;
            if (c.kinds[i] == 3) {
                // The total is sent high byte first: 5000 arrives as 0x00, 0x00, 0x13, 0x88. The
                // segment size follows in the same order, 0x07 0xD0 being 2000.
                const uint32_t ulTotal = (uint32_t(sent[i].vData[2]) << 24) | (uint32_t(sent[i].vData[3]) << 16) |
                                         (uint32_t(sent[i].vData[4]) << 8) | sent[i].vData[5];
                EXPECT_EQ(3, sent[i].vData[1]);
                EXPECT_EQ(c.ulLength, ulTotal);
                EXPECT_EQ(0x07, sent[i].vData[6]);
                EXPECT_EQ(0xD0, sent[i].vData[7]);
            }
            if (c.kinds[i] == 4) {
                EXPECT_EQ(3, sent[i].vData[1]);
                // Segments are numbered from 0, and two records precede them, so the record at
                // position 2 carries number 0.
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
