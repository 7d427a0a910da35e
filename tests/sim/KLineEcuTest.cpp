// The K-line engine controller of the simulator behind the firmware's
// K-line servers, seen from the wire.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/AdapterSim.h"
#include "sim/CanHost.h"
#include "sim/KLineEcu.h"
#include "sim/RawWire.h"

using kvxsim::CAdapterSim;
using kvxsim::CKLineEcu;

namespace {

using namespace simtest;

constexpr uint8_t kTypeIso14230 = 2;
constexpr uint8_t kFiveBaudInit = 23;
constexpr uint8_t kFastInit = 25;
constexpr uint8_t kReasonNoAnswer = 7;
constexpr uint8_t kNoChecksum = 0x02;  // Initialize flag

class KLineEcuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_sim.SetSerialNodes();
        m_host.Connect();
    }

    uint8_t OpenKLine(uint8_t ucType, uint8_t ucFlags)
    {
        const uint8_t ucId = m_host.Open(ucType, 1);
        m_host.Ok(kInitialize, ucId, InitData(ucFlags, 10400));
        m_host.Ok(kStartFilter, ucId, {1, 1, 0x00, 0x00});
        return ucId;
    }

    // The message of the server's next receive event ([0][flags][time 4][message]).
    Bytes NextMessage(uint8_t ucServer)
    {
        Bytes vEvent;
        EXPECT_TRUE(m_host.WaitEvent(ucServer, vEvent));
        return vEvent.size() >= 6 ? Bytes(vEvent.begin() + 6, vEvent.end()) : Bytes{};
    }

    // Writes and answers the message that comes back after its
    // start-of-message indication, the confirmation skipped.
    Bytes Exchange(uint8_t ucServer, const Bytes& vWrite)
    {
        m_host.Ok(kWrite, ucServer, vWrite);
        Bytes vEvent;
        EXPECT_TRUE(m_host.WaitEvent(ucServer, vEvent));
        EXPECT_EQ(vEvent.size() >= 2 ? vEvent[1] : 0xFF, 0x01) << "the confirmation first";
        EXPECT_TRUE(m_host.WaitEvent(ucServer, vEvent));
        EXPECT_EQ(vEvent, (Bytes{0, 0x04, vEvent.at(2), vEvent.at(3), vEvent.at(4), vEvent.at(5)}))
            << "the start-of-message indication, no message";
        return NextMessage(ucServer);
    }

    CAdapterSim m_sim;
    CCanHost m_host{m_sim, 0};
};

}  // namespace

// Fast initialisation wakes the node: the reply is the time stamp and the
// StartCommunication answer; then ReadDataByLocalIdentifier is answered with
// its fixed data, StopCommunication puts it to sleep again.
TEST_F(KLineEcuTest, FastInitThenKwpRequestsUntilStopCommunication)
{
    const uint8_t ucKLine = OpenKLine(kTypeIso14230, 0);
    // Asleep: a request goes unanswered (an answer would come before the
    // answers below).
    m_host.Ok(kWrite, ucKLine, {0, 0x82, 0x10, 0xF1, 0x21, 0x01});
    Bytes vConfirmation;
    ASSERT_TRUE(m_host.WaitEvent(ucKLine, vConfirmation));
    EXPECT_EQ(vConfirmation.at(1), 0x01);
    const Bytes vReply = m_host.Ok(kFastInit, ucKLine, {0xC1, 0x33, 0xF1, 0x81});
    ASSERT_EQ(vReply.size(), 10u);
    EXPECT_EQ(Bytes(vReply.begin() + 4, vReply.end()), (Bytes{0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F}));

    EXPECT_EQ(Exchange(ucKLine, {0, 0x82, 0x10, 0xF1, 0x21, 0x01}),
              (Bytes{0x86, 0xF1, 0x10, 0x61, 0x01, 0x12, 0x34, 0x56, 0x78}));
    EXPECT_EQ(Exchange(ucKLine, {0, 0x81, 0x10, 0xF1, 0x3B}), (Bytes{0x83, 0xF1, 0x10, 0x7F, 0x3B, 0x11}))
        << "a service it does not know";
    EXPECT_EQ(Exchange(ucKLine, {0, 0x81, 0x10, 0xF1, 0x82}), (Bytes{0x81, 0xF1, 0x10, 0xC2}));
    m_host.Ok(kWrite, ucKLine, {0, 0x82, 0x10, 0xF1, 0x21, 0x01});
    Bytes vEvent;
    ASSERT_TRUE(m_host.WaitEvent(ucKLine, vEvent));  // the confirmation
    EXPECT_FALSE(m_host.WaitEvent(ucKLine, vEvent, 300)) << "asleep after StopCommunication";
}

// The node answers only a StartCommunication to its addresses with a right
// checksum; otherwise the fast initialisation is refused.
TEST_F(KLineEcuTest, FastInitRefusedForOtherRequests)
{
    const uint8_t ucKLine = OpenKLine(kTypeIso14230, 0);
    const uint8_t ucRaw = m_host.Open(kTypeIso14230, 2);
    m_host.Ok(kInitialize, ucRaw, InitData(kNoChecksum, 10400));
    struct SCase {
        const char* pszName;
        uint8_t ucServer;
        Bytes vRequest;
    };
    const SCase kCases[] = {
        {"another address", ucKLine, {0xC1, 0x11, 0xF1, 0x81}},
        {"another service", ucKLine, {0xC1, 0x33, 0xF1, 0x3E}},
        {"no checksum given with the no-checksum flag", ucRaw, {0xC1, 0x33, 0xF1, 0x81}},
        {"wrong checksum given", ucRaw, {0xC1, 0x33, 0xF1, 0x81, 0x67}},
    };
    for (const SCase& c : kCases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(m_host.Request(kFastInit, c.ucServer, c.vRequest).vData, (Bytes{kFastInit, kReasonNoAnswer}));
    }
    // With the flag the host gives the checksum and gets the node's.
    const Bytes vReply = m_host.Ok(kFastInit, ucRaw, {0xC1, 0x33, 0xF1, 0x81, 0x66});
    EXPECT_EQ(Bytes(vReply.begin() + 4, vReply.end()), (Bytes{0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F, 0xC3}));
}

// The no-checksum flag: the host's bytes go on the line as they are, and
// the node's answer comes with its checksum; a request without one is not
// answered.
TEST_F(KLineEcuTest, NoChecksumFlagPassesTheChecksumThrough)
{
    const uint8_t ucKLine = OpenKLine(kTypeIso14230, kNoChecksum);
    ASSERT_EQ(m_host.Ok(kFastInit, ucKLine, {0xC1, 0x33, 0xF1, 0x81, 0x66}).size(), 11u);
    EXPECT_EQ(Exchange(ucKLine, {0, 0x82, 0x10, 0xF1, 0x21, 0x05, 0xA9}),
              (Bytes{0x86, 0xF1, 0x10, 0x61, 0x05, 0x12, 0x34, 0x56, 0x78, 0x01}));
    m_host.Ok(kWrite, ucKLine, {0, 0x82, 0x10, 0xF1, 0x21, 0x05});
    Bytes vEvent;
    ASSERT_TRUE(m_host.WaitEvent(ucKLine, vEvent));  // the confirmation
    EXPECT_FALSE(m_host.WaitEvent(ucKLine, vEvent, 300)) << "no checksum: not a message for the node";
}

// Five-baud initialisation: the OBD address gives the key bytes 08 08 and
// the ISO 9141-2 header form; the node's own address EF 8F; any other
// address nothing.
TEST_F(KLineEcuTest, FiveBaudInitByAddress)
{
    const uint8_t ucKLine = OpenKLine(kTypeIso9141, 0);
    EXPECT_EQ(m_host.Request(kFiveBaudInit, ucKLine, {0x44}).vData, (Bytes{kFiveBaudInit, kReasonNoAnswer}));
    EXPECT_EQ(m_host.Ok(kFiveBaudInit, ucKLine, {0x10}), (Bytes{CKLineEcu::kKeyByte1, CKLineEcu::kKeyByte2}));
    EXPECT_EQ(m_host.Ok(kFiveBaudInit, ucKLine, {0x33}), (Bytes{0x08, 0x08}));
    EXPECT_EQ(Exchange(ucKLine, {0, 0x68, 0x6A, 0xF1, 0x01, 0x00}),
              (Bytes{0x48, 0x6B, 0x10, 0x41, 0x00, 0xBE, 0x3E, 0xB8, 0x11}));
}

// The KWP 2000 header forms that the node reads, and the answers' headers.
TEST_F(KLineEcuTest, ParsesEveryHeaderForm)
{
    struct SCase {
        const char* pszName;
        Bytes vWire;
        bool bValid;
        Bytes vData;
        Bytes vAnswerHead;
    };
    const SCase kCases[] = {
        {"physical with length", {0x82, 0x10, 0xF1, 0x21, 0x01, 0xA5}, true, {0x21, 0x01}, {0x86, 0xF1, 0x10}},
        {"functional", {0xC2, 0x33, 0xF1, 0x21, 0x01, 0x08}, true, {0x21, 0x01}, {0x86, 0xF1, 0x10}},
        {"length byte", {0x80, 0x10, 0xF1, 0x02, 0x21, 0x01, 0xA5}, true, {0x21, 0x01}, {0x86, 0xF1, 0x10}},
        {"no addresses", {0x02, 0x21, 0x01, 0x24}, true, {0x21, 0x01}, {0x06, 0x61, 0x01}},
        {"ISO 9141-2", {0x68, 0x6A, 0xF1, 0x21, 0x01, 0xE5}, true, {0x21, 0x01}, {0x48, 0x6B, 0x10}},
        {"length too long", {0x83, 0x10, 0xF1, 0x21, 0x01, 0xA6}, false, {}, {}},
        {"bad checksum", {0x82, 0x10, 0xF1, 0x21, 0x01, 0xA6}, false, {}, {}},
        {"length byte 0", {0x80, 0x10, 0xF1, 0x00, 0x81}, false, {}, {}},
    };
    for (const SCase& c : kCases) {
        SCOPED_TRACE(c.pszName);
        CKLineEcu::SRequest request;
        ASSERT_EQ(CKLineEcu::Parse(c.vWire, request), c.bValid);
        if (!c.bValid) {
            continue;
        }
        EXPECT_EQ(request.vData, c.vData);
        const Bytes vAnswer = CKLineEcu::Build(request, CKLineEcu::Respond(request.vData));
        EXPECT_EQ(Bytes(vAnswer.begin(), vAnswer.begin() + 3), c.vAnswerHead);
    }
}

// A node made without start-of-message indications answers with the message alone.
TEST(KLineEcuIndications, NodeWithoutIndicationsSendsTheAnswerAlone)
{
    CAdapterSim sim;
    sim.AddSerialNode(std::make_shared<CKLineEcu>(false));
    CCanHost host(sim, 0);
    host.Connect();
    const uint8_t ucKLine = host.Open(kTypeIso14230, 1);
    host.Ok(kInitialize, ucKLine, InitData(0, 10400));
    host.Ok(kStartFilter, ucKLine, {1, 1, 0x00, 0x00});
    host.Ok(kFastInit, ucKLine, {0xC1, 0x33, 0xF1, 0x81});
    host.Ok(kWrite, ucKLine, {0, 0x81, 0x10, 0xF1, 0x3E});
    Bytes vEvent;
    ASSERT_TRUE(host.WaitEvent(ucKLine, vEvent));
    EXPECT_EQ(vEvent.at(1), 0x01) << "the confirmation";
    ASSERT_TRUE(host.WaitEvent(ucKLine, vEvent));
    EXPECT_EQ(vEvent.at(1), 0x00);
    EXPECT_EQ(Bytes(vEvent.begin() + 6, vEvent.end()), (Bytes{0x81, 0xF1, 0x10, 0x7E}));
}

// A first byte alone on the line reaches both K-line servers of the channel
// as a start-of-message indication without a message, and nothing follows it.
TEST_F(KLineEcuTest, FirstByteAloneIsReportedAsAnIndication)
{
    const uint8_t ucIso14230 = OpenKLine(kTypeIso14230, 0);
    const uint8_t ucIso9141 = OpenKLine(kTypeIso9141, 0);
    m_sim.InjectSerialMessage(CKLineEcu::FirstByte(kvxsim::SSerialLine(0, kvxsim::ESerialKind::KLine, 1)));
    for (const uint8_t ucServer : {ucIso14230, ucIso9141}) {
        Bytes vEvent;
        ASSERT_TRUE(m_host.WaitEvent(ucServer, vEvent));
        ASSERT_EQ(vEvent.size(), 6u) << "[0][flags][time 4], no message";
        EXPECT_EQ(vEvent[1], 0x04);
        EXPECT_FALSE(m_host.WaitEvent(ucServer, vEvent, 300)) << "no message after the first byte";
    }
}
