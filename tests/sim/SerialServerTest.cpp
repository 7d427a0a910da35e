// The simulator's serial servers on their lines, seen from the wire: a raw
// host client opens the servers, and a scripted node on the line sees what
// they send and answers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/AdapterSim.h"
#include "sim/CanHost.h"
#include "sim/RawWire.h"
#include "sim/SerialBus.h"
#include "sim/SerialServer.h"

using kvxsim::CAdapterSim;
using kvxsim::ESerialIndication;
using kvxsim::ESerialKind;
using kvxsim::ISerialNode;
using kvxsim::SFiveBaudAnswer;
using kvxsim::SSerialLine;
using kvxsim::SSerialMessage;

namespace {

using namespace simtest;

constexpr uint8_t kTypeIso14230 = 2;
constexpr uint8_t kTypeJ1850Vpw = 11;
constexpr uint8_t kTypeJ1850Pwm = 12;
constexpr uint8_t kTypeSciAEngine = 18;
constexpr uint8_t kTypeUeb = 24;
constexpr uint8_t kTypeGmUart = 26;
constexpr uint8_t kTypeJ1708 = 27;
constexpr uint8_t kFiveBaudInit = 23;
constexpr uint8_t kFastInit = 25;
constexpr uint8_t kUebIoControl = 13;
constexpr uint8_t kUebFiveBaudInit = 17;
constexpr uint8_t kReasonNoAnswer = 7;

// A node that keeps what it hears and answers as scripted.
class CScriptNode : public ISerialNode {
public:
    bool Serves(ESerialKind) const override { return true; }
    std::vector<SSerialMessage> OnMessage(const SSerialMessage& message) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vHeard.push_back(message.vBytes);
        return m_vAnswers;
    }
    bool OnFiveBaudInit(const SSerialLine&, uint8_t ucAddress, SFiveBaudAnswer& answer) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (ucAddress != m_ucAddress) {
            return false;
        }
        answer = m_fiveBaud;
        return true;
    }
    void OnFiveBaudConfirm(const SSerialLine&, uint8_t ucInverted) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vConfirms.push_back(ucInverted);
    }
    bool OnFastInit(const SSerialLine&, const Bytes& vRequest, Bytes& vAnswer) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vHeard.push_back(vRequest);
        vAnswer = m_vFastAnswer;
        return !vAnswer.empty();
    }

    std::mutex m_mutex;
    std::vector<Bytes> m_vHeard;
    std::vector<SSerialMessage> m_vAnswers;
    uint8_t m_ucAddress = 0x33;
    SFiveBaudAnswer m_fiveBaud;
    std::vector<uint8_t> m_vConfirms;
    Bytes m_vFastAnswer;
};

SSerialMessage Answer(const Bytes& vBytes, ESerialIndication eIndication = ESerialIndication::None)
{
    SSerialMessage message;
    message.vBytes = vBytes;
    message.eIndication = eIndication;
    return message;
}

// [0][flags][time 4][message] of a serial receive event.
struct SSerialEvent {
    uint8_t ucFlags = 0;
    Bytes vMessage;
};

SSerialEvent Decode(const Bytes& vEvent)
{
    SSerialEvent event;
    EXPECT_GE(vEvent.size(), 6u);
    if (vEvent.size() >= 6) {
        event.ucFlags = vEvent[1];
        event.vMessage.assign(vEvent.begin() + 6, vEvent.end());
    }
    return event;
}

class SerialServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_sim.AddSerialNode(m_pNode);
        m_host.Connect();
    }

    uint8_t OpenInitialized(uint8_t ucType, uint8_t ucChannel, uint8_t ucFlags, uint32_t ulRate)
    {
        const uint8_t ucId = m_host.Open(ucType, ucChannel);
        m_host.Ok(kInitialize, ucId, ucType == kTypeUeb ? Be32(ulRate) : InitData(ucFlags, ulRate));
        return ucId;
    }

    // The next message of a server on the line from index nFrom on.
    Bytes NextOnLine(uint8_t ucServer, size_t nFrom = 0)
    {
        SSerialMessage found;
        EXPECT_TRUE(m_sim.WaitForSerialMessage(
            [ucServer](const SSerialMessage& message) { return message.ucServerId == ucServer; }, kWaitMs, &found,
            nFrom));
        return found.vBytes;
    }

    // Waits for the next event of a server and decodes it.
    SSerialEvent NextEvent(uint8_t ucServer)
    {
        Bytes vEvent;
        EXPECT_TRUE(m_host.WaitEvent(ucServer, vEvent)) << "no event of server " << int(ucServer);
        return Decode(vEvent);
    }

    CAdapterSim m_sim;
    CCanHost m_host{m_sim, 0};
    std::shared_ptr<CScriptNode> m_pNode = std::make_shared<CScriptNode>();
};

}  // namespace

// What goes on the wire for a write: the message with the checksum or CRC
// of the line's kind, none where the no-checksum flag of Initialize or the
// ISO 14230 write option asks for none.
TEST_F(SerialServerTest, WriteAddsTheChecksumOfItsKind)
{
    struct SCase {
        const char* pszName;
        uint8_t ucType;
        uint8_t ucInitFlags;
        uint8_t ucOption;
        Bytes vMessage;
        Bytes vWire;
    };
    const SCase kCases[] = {
        {"ISO 9141 byte sum", kTypeIso9141, 0, 0, {0x68, 0x6A, 0xF1, 0x01, 0x00}, {0x68, 0x6A, 0xF1, 0x01, 0x00, 0xC4}},
        {"ISO 14230 sum wraps",
         kTypeIso14230,
         0,
         0,
         {0xC2, 0x33, 0xF1, 0x01, 0x00},
         {0xC2, 0x33, 0xF1, 0x01, 0x00, 0xE7}},
        {"ISO 14230 no-checksum write", kTypeIso14230, 0, 1, {0xC2, 0x33, 0xF1}, {0xC2, 0x33, 0xF1}},
        {"K-line no-checksum connect", kTypeIso9141, 2, 0, {0x68, 0x6A, 0xF1}, {0x68, 0x6A, 0xF1}},
        {"J1850 VPW CRC", kTypeJ1850Vpw, 0, 0, {0x68, 0x6A, 0xF1, 0x01, 0x00}, {0x68, 0x6A, 0xF1, 0x01, 0x00, 0x17}},
        {"J1850 PWM CRC", kTypeJ1850Pwm, 0, 0, {0x61, 0x6A, 0xF1, 0x01, 0x00}, {0x61, 0x6A, 0xF1, 0x01, 0x00, 0x0A}},
        {"J1708 two's complement", kTypeJ1708, 0, 0, {0x80, 0xF0, 0x01}, {0x80, 0xF0, 0x01, 0x8F}},
        {"SCI as given", kTypeSciAEngine, 0, 0, {0x10, 0x20}, {0x10, 0x20}},
        {"GM UART as given", kTypeGmUart, 0, 0, {0xF4, 0x56, 0x01}, {0xF4, 0x56, 0x01}},
    };
    uint8_t ucChannel = 1;
    for (const SCase& c : kCases) {
        SCOPED_TRACE(c.pszName);
        // Each on a line of its own.
        const uint8_t ucId = OpenInitialized(c.ucType, ucChannel++, c.ucInitFlags, 10400);
        const size_t nFrom = m_sim.SerialTraffic().size();
        m_host.Ok(kWrite, ucId, Cat({c.ucOption}, c.vMessage));
        EXPECT_EQ(NextOnLine(ucId, nFrom), c.vWire);
        const SSerialEvent confirmation = NextEvent(ucId);
        EXPECT_EQ(confirmation.ucFlags, 0x01) << "confirmation, no echo";
        EXPECT_EQ(confirmation.vMessage, c.vMessage) << "confirmed without the checksum";
    }
}

// What a node sends is checked and reported without the checksum; a wrong
// checksum drops the message; with the no-checksum flag everything passes
// as it came.
TEST_F(SerialServerTest, ReceiveChecksAndRemovesTheChecksum)
{
    struct SCase {
        const char* pszName;
        uint8_t ucType;
        uint8_t ucInitFlags;
        Bytes vWire;
        Bytes vReported;  // empty: dropped
    };
    const SCase kCases[] = {
        {"K-line good sum",
         kTypeIso14230,
         0,
         {0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F, 0xC3},
         {0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F}},
        {"K-line bad sum", kTypeIso14230, 0, {0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F, 0xC4}, {}},
        {"K-line no checksum",
         kTypeIso14230,
         2,
         {0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F, 0xC5},
         {0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F, 0xC5}},
        {"VPW good CRC", kTypeJ1850Vpw, 0, {0x68, 0x6A, 0xF1, 0x01, 0x00, 0x17}, {0x68, 0x6A, 0xF1, 0x01, 0x00}},
        {"VPW bad CRC", kTypeJ1850Vpw, 0, {0x68, 0x6A, 0xF1, 0x01, 0x00, 0x18}, {}},
        {"J1708 good", kTypeJ1708, 0, {0x80, 0xF0, 0x01, 0x8F}, {0x80, 0xF0, 0x01}},
        {"J1708 bad", kTypeJ1708, 0, {0x80, 0xF0, 0x01, 0x8E}, {}},
    };
    uint8_t ucChannel = 1;
    for (const SCase& c : kCases) {
        SCOPED_TRACE(c.pszName);
        const uint8_t ucChannelOfCase = ucChannel++;
        const uint8_t ucId = OpenInitialized(c.ucType, ucChannelOfCase, c.ucInitFlags, 10400);
        m_host.Ok(kStartFilter, ucId, {1, 1, 0x00, 0x00});  // passes all
        ESerialKind eKind = ESerialKind::KLine;
        ASSERT_TRUE(kvxsim::CSerialBus::KindOfServer(c.ucType, eKind));
        SSerialMessage message = Answer(c.vWire);
        message.line = SSerialLine(0, eKind, ucChannelOfCase);
        m_sim.InjectSerialMessage(message);
        // A good message after it shows that the first was dropped, not late.
        message.vBytes = {0x01, 0x02, 0x03};
        message.vBytes.push_back(
            kvxsim::CSerialServer::AddCheck(kvxsim::CSerialServer::CheckOf(eKind), {1, 2, 3}).back());
        if (c.ucInitFlags == 2) {
            message.vBytes.pop_back();
        }
        m_sim.InjectSerialMessage(message);
        if (!c.vReported.empty()) {
            EXPECT_EQ(NextEvent(ucId).vMessage, c.vReported);
        }
        EXPECT_EQ(NextEvent(ucId).vMessage, (Bytes{0x01, 0x02, 0x03}));
    }
}

// An indication goes to the host first, flag bit 2 and no message, whatever
// the filters say; an indication alone (a break) brings nothing more.
TEST_F(SerialServerTest, IndicationComesBeforeItsMessageAndPassesEveryFilter)
{
    const uint8_t ucKLine = OpenInitialized(kTypeIso14230, 1, 0, 10400);
    const uint8_t ucVpw = OpenInitialized(kTypeJ1850Vpw, 0, 0, 10416);
    m_host.Ok(kStartFilter, ucKLine, {1, 1, 0x83, 0xFF});
    m_host.Ok(kStartFilter, ucVpw, {1, 1, 0x48, 0xFF});

    SSerialMessage start = Answer({0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F, 0xC3}, ESerialIndication::StartOfMessage);
    start.line = SSerialLine(0, ESerialKind::KLine, 1);
    m_sim.InjectSerialMessage(start);
    const SSerialEvent first = NextEvent(ucKLine);
    EXPECT_EQ(first.ucFlags, 0x04);
    EXPECT_TRUE(first.vMessage.empty());
    EXPECT_EQ(NextEvent(ucKLine).vMessage, (Bytes{0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F}));

    SSerialMessage brk = Answer({}, ESerialIndication::Break);
    brk.bIndicationOnly = true;
    brk.line = SSerialLine(0, ESerialKind::J1850Vpw, 0);
    m_sim.InjectSerialMessage(brk);
    SSerialMessage blocked = Answer({0x68, 0x6A, 0xF1, 0x01, 0x00, 0x17});  // not 0x48: the filter drops it
    blocked.line = brk.line;
    m_sim.InjectSerialMessage(blocked);
    const SSerialEvent indication = NextEvent(ucVpw);
    EXPECT_EQ(indication.ucFlags, 0x04) << "the break passes the filter";
    m_host.Sync();
    EXPECT_TRUE(m_host.Take(ucVpw).empty()) << "the filtered message and nothing else";
}

// A node answers a request after its delay; with loopback the confirmation
// carries the echo bit.
TEST_F(SerialServerTest, NodeAnswersOnTheSameLineAndLoopbackMarksTheEcho)
{
    {
        std::lock_guard<std::mutex> lock(m_pNode->m_mutex);
        SSerialMessage answer = Answer({0x48, 0x6B, 0x10, 0x41, 0x00, 0xBE, 0x3E, 0xB8, 0x11, 0xC9});
        answer.ulDelayMs = 20;
        m_pNode->m_vAnswers = {answer};
    }
    const uint8_t ucKLine = OpenInitialized(kTypeIso9141, 1, 0, 10400);
    const uint8_t ucOther = OpenInitialized(kTypeIso9141, 2, 0, 10400);
    m_host.Ok(kStartFilter, ucKLine, {1, 1, 0x48, 0xFF});
    m_host.Ok(kStartFilter, ucOther, {1, 1, 0x00, 0x00});
    m_host.Ok(kIoControl, ucKLine, {4, 1});
    m_host.Ok(kWrite, ucKLine, {0, 0x68, 0x6A, 0xF1, 0x01, 0x00});
    const SSerialEvent echo = NextEvent(ucKLine);
    EXPECT_EQ(echo.ucFlags, 0x03) << "confirmation and echo";
    EXPECT_EQ(echo.vMessage, (Bytes{0x68, 0x6A, 0xF1, 0x01, 0x00}));
    const SSerialEvent answer = NextEvent(ucKLine);
    EXPECT_EQ(answer.ucFlags, 0x00);
    EXPECT_EQ(answer.vMessage, (Bytes{0x48, 0x6B, 0x10, 0x41, 0x00, 0xBE, 0x3E, 0xB8, 0x11}));
    m_host.Sync();
    EXPECT_TRUE(m_host.Take(ucOther).empty()) << "channel 2 is another line";
}

// A node that takes its time over every message before it has heard it.
class CSlowNode : public CScriptNode {
public:
    std::vector<SSerialMessage> OnMessage(const SSerialMessage& message) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return CScriptNode::OnMessage(message);
    }
};

// A write is confirmed once the nodes on the line have it: a request the
// host sends after the confirmation (an initialisation that wakes a node)
// cannot reach a node before the write does.
TEST(SerialServerConfirmation, WriteIsConfirmedOnceTheNodesHaveIt)
{
    CAdapterSim sim;
    auto pNode = std::make_shared<CSlowNode>();
    sim.AddSerialNode(pNode);
    CCanHost host(sim, 0);
    host.Connect();
    const uint8_t ucKLine = host.Open(kTypeIso14230, 1);
    host.Ok(kInitialize, ucKLine, InitData(0, 10400));
    host.Ok(kWrite, ucKLine, {0, 0x81, 0x10, 0xF1, 0x3E});
    Bytes vEvent;
    ASSERT_TRUE(host.WaitEvent(ucKLine, vEvent));
    EXPECT_EQ(Decode(vEvent).ucFlags, 0x01) << "the confirmation";
    std::lock_guard<std::mutex> lock(pNode->m_mutex);
    EXPECT_EQ(pNode->m_vHeard, (std::vector<Bytes>{{0x81, 0x10, 0xF1, 0x3E, 0xC0}}))
        << "the node has the write by the time it is confirmed";
}

// J1850 PWM receives what is addressed to its node address or to an address
// of its functional table; the table holds 32 addresses.
TEST_F(SerialServerTest, PwmReceivesItsNodeAndFunctionalAddresses)
{
    const uint8_t ucPwm = OpenInitialized(kTypeJ1850Pwm, 0, 0, 41666);
    m_host.Ok(kStartFilter, ucPwm, {1, 1, 0x00, 0x00});
    m_host.Ok(kIoControl, ucPwm, {3, 0xF1});
    m_host.Ok(kIoControl, ucPwm, {6, 0x6B, 0x0A});
    m_host.Ok(kIoControl, ucPwm, {7, 0x0A});
    const SSerialLine line(0, ESerialKind::J1850Pwm, 0);
    for (const Bytes& vMessage : {Bytes{0x41, 0x6B, 0x10, 0x41}, Bytes{0x41, 0x0A, 0x10, 0x42},
                                  Bytes{0x41, 0xF2, 0x10, 0x43}, Bytes{0x41, 0xF1, 0x10, 0x44}}) {
        SSerialMessage message = Answer(vMessage);
        message.vBytes.push_back(kvxsim::CSerialServer::J1850Crc(vMessage.data(), vMessage.size()));
        message.line = line;
        m_sim.InjectSerialMessage(message);
    }
    EXPECT_EQ(NextEvent(ucPwm).vMessage, (Bytes{0x41, 0x6B, 0x10, 0x41})) << "functional 6B";
    EXPECT_EQ(NextEvent(ucPwm).vMessage, (Bytes{0x41, 0xF1, 0x10, 0x44})) << "the node address";
    m_host.Sync();
    EXPECT_TRUE(m_host.Take(ucPwm).empty()) << "0A was deleted, F2 is no address of the node";

    Bytes vThirtyOne{6};
    for (uint8_t uc = 0; uc < 31; ++uc) {
        vThirtyOne.push_back(static_cast<uint8_t>(0x80 + uc));
    }
    m_host.Ok(kIoControl, ucPwm, vThirtyOne);  // 32 with 6B
    const SMessage full = m_host.Request(kIoControl, ucPwm, {6, 0x20});
    EXPECT_EQ(full.ucCmd, kErrorReply) << "a 33rd address";
    m_host.Ok(kIoControl, ucPwm, {6, 0x80});  // one it holds already
    m_host.Ok(kIoControl, ucPwm, {5});
    m_host.Ok(kIoControl, ucPwm, {6, 0x20});
}

// Five-baud initialisation: the reply is the node's key bytes; the tester's
// inverted key byte 2 and the node's inverted address as the mode says; a
// wrong exchange or no node at that address is refused.
TEST_F(SerialServerTest, FiveBaudInitFollowsTheMode)
{
    {
        std::lock_guard<std::mutex> lock(m_pNode->m_mutex);
        m_pNode->m_fiveBaud.ucKeyByte1 = 0x08;
        m_pNode->m_fiveBaud.ucKeyByte2 = 0x08;
        m_pNode->m_fiveBaud.ucInvertedAddress = 0xCC;
    }
    const uint8_t ucKLine = OpenInitialized(kTypeIso9141, 1, 0, 10400);
    struct SCase {
        const char* pszName;
        uint8_t ucMode;
        uint8_t ucInvertedAddress;
        bool bAnswered;
        bool bTesterInverts;
    };
    const SCase kCases[] = {
        {"mode 0", 0, 0xCC, true, true},
        {"mode 0 wrong address", 0, 0xCD, false, true},
        {"mode 1 ignores the address", 1, 0xCD, true, true},
        {"mode 2", 2, 0xCC, true, false},
        {"mode 3", 3, 0x00, true, false},
    };
    for (const SCase& c : kCases) {
        SCOPED_TRACE(c.pszName);
        {
            std::lock_guard<std::mutex> lock(m_pNode->m_mutex);
            m_pNode->m_fiveBaud.ucInvertedAddress = c.ucInvertedAddress;
            m_pNode->m_vConfirms.clear();
        }
        m_host.Ok(kIoControl, ucKLine, {7, c.ucMode});
        const SMessage reply = m_host.Request(kFiveBaudInit, ucKLine, {0x33});
        if (c.bAnswered) {
            EXPECT_EQ(reply.ucCmd, kFiveBaudInit + 1);
            EXPECT_EQ(reply.vData, (Bytes{0x08, 0x08}));
        } else {
            EXPECT_EQ(reply.vData, (Bytes{kFiveBaudInit, kReasonNoAnswer}));
        }
        std::lock_guard<std::mutex> lock(m_pNode->m_mutex);
        EXPECT_EQ(m_pNode->m_vConfirms, c.bTesterInverts ? std::vector<uint8_t>{0xF7} : std::vector<uint8_t>{});
    }
    EXPECT_EQ(m_host.Request(kFiveBaudInit, ucKLine, {0x34}).vData, (Bytes{kFiveBaudInit, kReasonNoAnswer}))
        << "no node at that address";
    EXPECT_EQ(m_host.Request(kFiveBaudInit, ucKLine, {}).vData, (Bytes{kFiveBaudInit, kReasonBadData}));

    {
        std::lock_guard<std::mutex> lock(m_pNode->m_mutex);
        m_pNode->m_fiveBaud.ucInvertedAddress = 0xCC;
    }
    const uint8_t ucUeb = OpenInitialized(kTypeUeb, 0, 0, 9600);
    EXPECT_EQ(m_host.Ok(kUebFiveBaudInit, ucUeb, {0x33}), (Bytes{0x08, 0x08})) << "the echo-byte server's number";
    m_host.Ok(kUebIoControl, ucUeb, Cat({2}, Bytes(20, 0)));
}

// Fast initialisation: the node gets the request with its checksum; the
// reply is the time stamp and the answer without it; a bad or missing
// answer is refused; without a request the reply is the time stamp alone.
TEST_F(SerialServerTest, FastInitRepliesTimeStampAndCheckedAnswer)
{
    const uint8_t ucKLine = OpenInitialized(kTypeIso14230, 1, 0, 10400);
    const uint8_t ucRaw = OpenInitialized(kTypeIso14230, 2, 2, 10400);
    struct SCase {
        const char* pszName;
        uint8_t ucServer;
        Bytes vAnswer;
        Bytes vHeard;
        Bytes vReplied;  // empty: refused
    };
    const Bytes vRequest{0xC1, 0x33, 0xF1, 0x81};
    const SCase kCases[] = {
        {"checksum",
         ucKLine,
         {0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F, 0xC3},
         {0xC1, 0x33, 0xF1, 0x81, 0x66},
         {0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F}},
        {"bad checksum", ucKLine, {0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F, 0xC2}, {0xC1, 0x33, 0xF1, 0x81, 0x66}, {}},
        {"no answer", ucKLine, {}, {0xC1, 0x33, 0xF1, 0x81, 0x66}, {}},
        {"no checksum",
         ucRaw,
         {0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F, 0xC2},
         {0xC1, 0x33, 0xF1, 0x81},
         {0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F, 0xC2}},
    };
    for (const SCase& c : kCases) {
        SCOPED_TRACE(c.pszName);
        {
            std::lock_guard<std::mutex> lock(m_pNode->m_mutex);
            m_pNode->m_vFastAnswer = c.vAnswer;
            m_pNode->m_vHeard.clear();
        }
        const SMessage reply = m_host.Request(kFastInit, c.ucServer, vRequest);
        if (c.vReplied.empty()) {
            EXPECT_EQ(reply.vData, (Bytes{kFastInit, kReasonNoAnswer}));
        } else {
            ASSERT_EQ(reply.ucCmd, kFastInit + 1);
            ASSERT_EQ(reply.vData.size(), 4 + c.vReplied.size());
            EXPECT_EQ(Bytes(reply.vData.begin() + 4, reply.vData.end()), c.vReplied) << "after the time stamp";
        }
        std::lock_guard<std::mutex> lock(m_pNode->m_mutex);
        EXPECT_EQ(m_pNode->m_vHeard, std::vector<Bytes>{c.vHeard});
    }
    // Without a request only the wake-up pattern goes out: the time stamp
    // comes back and no node is asked.
    {
        std::lock_guard<std::mutex> lock(m_pNode->m_mutex);
        m_pNode->m_vHeard.clear();
    }
    EXPECT_EQ(m_host.Ok(kFastInit, ucKLine, {}).size(), 4u);
    {
        std::lock_guard<std::mutex> lock(m_pNode->m_mutex);
        EXPECT_TRUE(m_pNode->m_vHeard.empty());
    }
    const uint8_t ucVpw = OpenInitialized(kTypeJ1850Vpw, 0, 0, 10416);
    EXPECT_EQ(m_host.Request(kFastInit, ucVpw, vRequest).vData, (Bytes{kFastInit, kReasonUnknown})) << "K-line only";
}

// Requests before Initialize and after Uninitialize: writes and the
// initialisations wait for Initialize; Uninitialize stops the periodic
// messages and the filters.
TEST_F(SerialServerTest, UninitializeStopsPeriodicMessagesAndFilters)
{
    const uint8_t ucKLine = m_host.Open(kTypeIso14230, 1);
    EXPECT_EQ(m_host.Request(kWrite, ucKLine, {0, 0xC1}).vData, (Bytes{kWrite, kReasonNotInitialized}));
    EXPECT_EQ(m_host.Request(kFastInit, ucKLine, {0xC1}).vData, (Bytes{kFastInit, kReasonNotInitialized}));
    EXPECT_EQ(m_host.Ok(kInitialize, ucKLine, InitData(0, 0xFFFFFFFF)), Be32(10400)) << "the line's rate";
    const Bytes vPeriodicId = m_host.Ok(kStartPeriodic, ucKLine, Cat(Be32(20), {0, 0xC1, 0x33, 0xF1, 0x3E}));
    ASSERT_EQ(vPeriodicId.size(), 1u);
    EXPECT_EQ(NextOnLine(ucKLine), (Bytes{0xC1, 0x33, 0xF1, 0x3E, 0x23}));
    m_host.Ok(kUninitialize, ucKLine, {});
    const size_t nAfter = m_sim.SerialTraffic().empty() ? 0 : m_sim.SerialTraffic().back().nIndex + 1;
    EXPECT_FALSE(m_sim.WaitForSerialMessage(
        [ucKLine](const SSerialMessage& message) { return message.ucServerId == ucKLine; }, 200, nullptr, nAfter))
        << "no periodic message after Uninitialize";
    EXPECT_EQ(m_host.Request(kStopPeriodic, ucKLine, vPeriodicId).vData, (Bytes{kStopPeriodic, kReasonBadData}));
}

// K-line timing: a write goes on the line only P3_MIN after the last
// message the server received, and its bytes take P4_MIN between them, as
// the timing record says; the confirmation comes once it is out.
TEST_F(SerialServerTest, KLineWriteWaitsForP3MinAndTakesP4MinPerByte)
{
    {
        std::lock_guard<std::mutex> lock(m_pNode->m_mutex);
        m_pNode->m_vAnswers = {Answer({0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F, 0xC3})};
    }
    const uint8_t ucKLine = OpenInitialized(kTypeIso14230, 1, 0, 10400);
    m_host.Ok(kStartFilter, ucKLine, {1, 1, 0x00, 0x00});
    // P3_MIN 300 ms (600), P4_MIN 20 ms (40), the other values as at connect.
    Bytes vRecord{0x02, 0x00, 0x28, 0x02, 0x58, 0x00, 0x28, 0x01, 0x2C, 0x01, 0x2C, 0x00, 0x14,
                  0x00, 0x14, 0x00, 0x2D, 0x01, 0x2C, 0x01, 0x2C, 0x00, 0x19, 0x00, 0x32};
    m_host.Ok(kIoControl, ucKLine, vRecord);
    m_host.Ok(kWrite, ucKLine, {0, 0xC1, 0x33, 0xF1, 0x81});
    EXPECT_EQ(NextEvent(ucKLine).ucFlags, 0x01);
    SSerialMessage answer;
    ASSERT_TRUE(
        m_sim.WaitForSerialMessage([](const SSerialMessage& m) { return m.ucServerId == 0; }, kWaitMs, &answer));
    EXPECT_EQ(NextEvent(ucKLine).ucFlags, 0x00) << "the answer";
    m_host.Ok(kWrite, ucKLine, {0, 0xC1, 0x33, 0xF1, 0x3E});
    EXPECT_EQ(NextEvent(ucKLine).ucFlags, 0x01);
    SSerialMessage second;
    ASSERT_TRUE(m_sim.WaitForSerialMessage([ucKLine](const SSerialMessage& m) { return m.ucServerId == ucKLine; },
                                           kWaitMs, &second, answer.nIndex));
    // Five bytes: four gaps of P4_MIN after P3_MIN.
    EXPECT_GE(second.ulTimeStamp - answer.ulTimeStamp, 300000u + 4 * 20000u);
}
