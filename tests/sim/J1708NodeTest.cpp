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
    SSerialMessage message;
    message.line = SSerialLine(0, ESerialKind::J1708, 1);
    message.vBytes = CSerialServer::AddCheck(CSerialServer::ECheck::TwosComplement, vMessage);
    return message;
}

TEST(J1708NodeTest, ParameterRequestsAreAnsweredWithTheirValues)
{
    struct SCase {
        const char* pszName;
        std::vector<uint8_t> vRequest;
        std::vector<uint8_t> vAnswer;
    };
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
    message.vBytes.back() = static_cast<uint8_t>(message.vBytes.back() + 1);
    EXPECT_TRUE(node.OnMessage(message).empty());
    SSerialMessage indication = OnLine({0xAC, 0x00, 0xBE});
    indication.bIndicationOnly = true;
    EXPECT_TRUE(node.OnMessage(indication).empty());
    EXPECT_TRUE(node.Serves(ESerialKind::J1708));
    EXPECT_FALSE(node.Serves(ESerialKind::KLine));
    EXPECT_FALSE(node.Serves(ESerialKind::Ueb));
}

}  // namespace
