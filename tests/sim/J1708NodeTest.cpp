// The J1708 engine controller of the simulator: which requests it answers,
// with what, and how its answer goes on the line.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sim/J1708Node.h"
#include "sim/SerialServer.h"

using kvxsim::CJ1708Node;
using kvxsim::CSerialServer;
using kvxsim::ESerialIndication;
using kvxsim::ESerialKind;
using kvxsim::SSerialLine;
using kvxsim::SSerialMessage;

namespace {

// A request as a server puts it on the line: with the checksum.
SSerialMessage OnLine(const std::vector<uint8_t>& vMessage)
{
    // The checksum brings the sum of the bytes to zero modulo 256. AC 00 BE adds up to 0x16A, so
    // the byte added is 0x100 - 0x6A = 0x96.
    SSerialMessage message;
    message.line = SSerialLine(0, ESerialKind::J1708, 1);
    message.vBytes = CSerialServer::AddCheck(CSerialServer::ECheck::TwosComplement, vMessage);
    return message;
}

TEST(J1708NodeTest, ParameterRequestsAreAnsweredWithTheirValues)
{
    // Both messages are without the checksum, since Answer works on the bare bytes; an empty
    // vAnswer means that the node stays silent.
    struct SCase {
        const char* pszName;
        std::vector<uint8_t> vRequest;
        std::vector<uint8_t> vAnswer;
    };
    // An answered request has exactly three bytes: a MID other than the node's own 0x80, then 0x00
    // and the PID asked for. The answer begins with 0x80 and that PID. In the identification the 8
    // counts the characters after it, so it must change with the text.
    const SCase aCases[] = {
        {"engine speed", {0xAC, 0x00, 0xBE}, {0x80, 0xBE, 0x40, 0x1F}},
        {"road speed", {0xB6, 0x00, 0x54}, {0x80, 0x54, 0x64}},
        {"component identification", {0xAC, 0x00, 0xF3}, {0x80, 0xF3, 8, 'K', 'V', 'X', '*', 'Z', 'V', '*', '1'}},
        {"a PID it does not have", {0xAC, 0x00, 0x01}, {}},
        {"not a request", {0xAC, 0x01, 0xBE}, {}},
        {"its own MID", {0x80, 0x00, 0xBE}, {}},
        {"a request with more bytes", {0xAC, 0x00, 0xBE, 0x00}, {}},
        {"the MID alone", {0xAC}, {}},
    };
    CJ1708Node node;
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(CJ1708Node::Answer(c.vRequest), c.vAnswer);
        const auto vOut = node.OnMessage(OnLine(c.vRequest));
        // A failure has to end the test here, because the checks below index vOut[0].
        ASSERT_EQ(vOut.size(), c.vAnswer.empty() ? 0u : 1u);
        if (!vOut.empty()) {
            EXPECT_EQ(vOut[0].vBytes, CSerialServer::AddCheck(CSerialServer::ECheck::TwosComplement, c.vAnswer))
                << "with the checksum";
            EXPECT_EQ(vOut[0].eIndication, ESerialIndication::StartOfMessage);
            EXPECT_FALSE(vOut[0].bIndicationOnly);
            EXPECT_EQ(vOut[0].ulDelayMs, CJ1708Node::kAnswerDelayMs);
        }
    }
}

TEST(J1708NodeTest, ARequestWithAWrongChecksumOrOnAnotherLineIsNotAnswered)
{
    CJ1708Node node;
    SSerialMessage message = OnLine({0xAC, 0x00, 0xBE});
    // This turns the right checksum 0x96 into 0x97.
    message.vBytes.back() = static_cast<uint8_t>(message.vBytes.back() + 1);
    EXPECT_TRUE(node.OnMessage(message).empty());
    SSerialMessage indication = OnLine({0xAC, 0x00, 0xBE});
    // Bytes and checksum are right here, so the flag alone must keep the node silent.
    indication.bIndicationOnly = true;
    EXPECT_TRUE(node.OnMessage(indication).empty());
    EXPECT_TRUE(node.Serves(ESerialKind::J1708));
    EXPECT_FALSE(node.Serves(ESerialKind::KLine));
    EXPECT_FALSE(node.Serves(ESerialKind::Ueb));
}

}  // namespace

// What another node sends by itself: MID, PID and data as chosen, with the
// line's checksum and a start-of-message indication before it.
TEST(J1708NodeTest, MessageCarriesTheChosenMidAndPid)
{
    struct SCase {
        uint8_t ucMid;
        uint8_t ucPid;
        std::vector<uint8_t> vData;
    };
    // The rows cover two data bytes, none and nine, with MID 0x00 and PID 0xFF as the ends of the
    // byte range.
    const SCase aCases[] = {{0x80, 0xBE, {0x40, 0x1F}}, {0xAC, 0x54, {}}, {0x00, 0xFF, {1, 2, 3, 4, 5, 6, 7, 8, 9}}};
    const SSerialLine line(1, ESerialKind::J1708, 2);
    for (const SCase& c : aCases) {
        // Without the cast the uint8_t would be traced as a character.
        SCOPED_TRACE(static_cast<int>(c.ucMid));
        const SSerialMessage message = CJ1708Node::Message(line, c.ucMid, c.ucPid, c.vData);
        EXPECT_TRUE(message.line == line);
        EXPECT_EQ(message.eIndication, kvxsim::ESerialIndication::StartOfMessage);
        EXPECT_FALSE(message.bIndicationOnly);
        std::vector<uint8_t> vExpected{c.ucMid, c.ucPid};
        vExpected.insert(vExpected.end(), c.vData.begin(), c.vData.end());
        std::vector<uint8_t> vMessage;
        // This leaves MID, PID and data to compare. The size check below then shows that the
        // checksum added one byte: 2 + 9 + 1 = 12 in the last row.
        ASSERT_TRUE(CSerialServer::RemoveCheck(CSerialServer::ECheck::TwosComplement, message.vBytes, vMessage));
        EXPECT_EQ(vMessage, vExpected);
        EXPECT_EQ(message.vBytes.size(), vExpected.size() + 1);
    }
}
