// The simulator's SCI, DIAG-H and GM UART peers: which requests each answers,
// with what, on which lines, and the GM UART first-byte indication.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sim/DiagHNode.h"
#include "sim/GmUartNode.h"
#include "sim/SciNode.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kvxsim::CDiagHNode;
using kvxsim::CGmUartNode;
using kvxsim::CSciNode;
using kvxsim::ESerialIndication;
using kvxsim::ESerialKind;
using kvxsim::SSerialMessage;

// Builds a message as if a host server had sent it: the id is nonzero because node answers carry
// id 0. The line keeps its default, since these tests call OnMessage directly, with no bus to
// route by line.
SSerialMessage Request(const Bytes& vBytes)
{
    SSerialMessage message;
    message.vBytes = vBytes;
    message.ucServerId = 1;
    return message;
}

TEST(SerialPeersTest, EachPeerServesItsOwnLinesOnly)
{
    // Listed by hand, so a new kind has to be added here to be checked. KLine and J1708 are in the
    // list as kinds that all three peers must turn down.
    const ESerialKind aeKinds[] = {ESerialKind::KLine,      ESerialKind::SciAEngine, ESerialKind::SciATrans,
                                   ESerialKind::SciBEngine, ESerialKind::SciBTrans,  ESerialKind::DiagH,
                                   ESerialKind::GmUart,     ESerialKind::J1708};
    CSciNode sci;
    CDiagHNode diagH;
    CGmUartNode gmUart;
    for (ESerialKind eKind : aeKinds) {
        const bool bSci = eKind == ESerialKind::SciAEngine || eKind == ESerialKind::SciATrans ||
                          eKind == ESerialKind::SciBEngine || eKind == ESerialKind::SciBTrans;
        SCOPED_TRACE(static_cast<int>(eKind));
        EXPECT_EQ(sci.Serves(eKind), bSci);
        EXPECT_EQ(diagH.Serves(eKind), eKind == ESerialKind::DiagH);
        EXPECT_EQ(gmUart.Serves(eKind), eKind == ESerialKind::GmUart);
    }
}

TEST(SerialPeersTest, SciEchoesTheModeByteAndAddsItsData)
{
    CSciNode node;
    const auto vAnswers = node.OnMessage(Request({0x14, 0x07}));
    ASSERT_EQ(vAnswers.size(), 1u);
    // Only the first request byte comes back; the 0x07 after it is not echoed.
    EXPECT_EQ(vAnswers[0].vBytes, (Bytes{0x14, 0x5A, 0xA5}));
    EXPECT_EQ(vAnswers[0].eIndication, ESerialIndication::None);
    // An empty request has no mode byte to echo, so it gets no answer.
    EXPECT_TRUE(node.OnMessage(Request({})).empty());
}

TEST(SerialPeersTest, DiagHAnswersWellFormedReadRequestsOnly)
{
    // An empty vAnswer means the node must stay silent. Each bad request except "wrong checksum"
    // carries a valid checksum, so only the named defect can cause the rejection: 0x72 + 0x06 +
    // 0x71 + 0x10 = 0xF9, which 0x07 completes to 0x100.
    struct SCase {
        const char* pszName;
        Bytes vRequest;
        Bytes vAnswer;
    };
    // 72 05 71 10 and its two's complement checksum 0x08.
    const SCase aCases[] = {
        {"read of address 0x10", {0x72, 0x05, 0x71, 0x10, 0x08}, {0x02, 0x07, 0x10, 0x11, 0x22, 0x33, 0x81}},
        {"wrong checksum", {0x72, 0x05, 0x71, 0x10, 0x09}, {}},
        {"wrong length byte", {0x72, 0x06, 0x71, 0x10, 0x07}, {}},
        {"another type", {0x73, 0x05, 0x71, 0x10, 0x07}, {}},
        {"too short", {0x72, 0x03, 0x8B}, {}},
    };
    CDiagHNode node;
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        const auto vAnswers = node.OnMessage(Request(c.vRequest));
        if (c.vAnswer.empty()) {
            EXPECT_TRUE(vAnswers.empty());
            continue;
        }
        ASSERT_EQ(vAnswers.size(), 1u);
        EXPECT_EQ(vAnswers[0].vBytes, c.vAnswer);
        // The delay is only a field of the answer here; the call returns at once and the test
        // doesn't wait.
        EXPECT_EQ(vAnswers[0].ulDelayMs, CDiagHNode::kAnswerDelayMs);
    }
}

TEST(SerialPeersTest, GmUartAnswersItsDeviceIdAfterAFirstByteIndication)
{
    // The length byte is 0x55 plus the count of bytes between it and the checksum: 0x56 for the
    // one byte 01, 0x5A for the five answer bytes 01 01 02 03 04.
    struct SCase {
        const char* pszName;
        Bytes vRequest;
        Bytes vAnswer;
    };
    // F4 56 01 and its checksum 0xB5; the answer F4 5A 01 01 02 03 04 and 0xA7.
    const SCase aCases[] = {
        {"mode 1", {0xF4, 0x56, 0x01, 0xB5}, {0xF4, 0x5A, 0x01, 0x01, 0x02, 0x03, 0x04, 0xA7}},
        {"wrong checksum", {0xF4, 0x56, 0x01, 0xB6}, {}},
        {"another device", {0xF5, 0x56, 0x01, 0xB4}, {}},
        {"wrong length byte", {0xF4, 0x57, 0x01, 0xB4}, {}},
        {"too short", {0xF4, 0x0C}, {}},
    };
    CGmUartNode node;
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        const auto vAnswers = node.OnMessage(Request(c.vRequest));
        if (c.vAnswer.empty()) {
            EXPECT_TRUE(vAnswers.empty());
            continue;
        }
        ASSERT_EQ(vAnswers.size(), 1u);
        EXPECT_EQ(vAnswers[0].vBytes, c.vAnswer);
        EXPECT_EQ(vAnswers[0].eIndication, ESerialIndication::StartOfMessage);
        // The indication and the data travel in one message; with this flag set, the indication
        // would stand alone, like a break.
        EXPECT_FALSE(vAnswers[0].bIndicationOnly);
    }
}

}  // namespace
