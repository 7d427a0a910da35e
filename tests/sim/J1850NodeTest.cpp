// The J1850 vehicle nodes of the simulator on their own: the frame codec
// (its CRC checked against known frames), and which requests each node
// answers, with which header, and the VPW node's break on demand.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sim/J1850Frame.h"
#include "sim/J1850PwmNode.h"
#include "sim/J1850VpwNode.h"
#include "sim/SerialServer.h"

using kvxsim::CJ1850Frame;
using kvxsim::CJ1850PwmNode;
using kvxsim::CJ1850VpwNode;
using kvxsim::ESerialIndication;
using kvxsim::ESerialKind;
using kvxsim::SJ1850Frame;
using kvxsim::SSerialLine;
using kvxsim::SSerialMessage;

namespace {

using Bytes = std::vector<uint8_t>;

// Puts the bytes on the line as given: the caller supplies the CRC, which lets a test send a wrong
// one.
SSerialMessage OnLine(ESerialKind eKind, const Bytes& vWire)
{
    SSerialMessage message;
    message.line = SSerialLine(0, eKind, 0);
    message.vBytes = vWire;
    message.ucServerId = 1;
    return message;
}

TEST(J1850Frame, TheCrcOfKnownFramesAndTheirParse)
{
    struct SCase {
        Bytes vFrame;
        uint8_t ucCrc;
    };
    const SCase aCases[] = {
        {{0x68, 0x6A, 0xF1, 0x01, 0x00}, 0x17},  // the OBD request on VPW
        {{0x61, 0x6A, 0xF1, 0x01, 0x00}, 0x0A},  // and on PWM
    };
    for (const auto& c : aCases) {
        EXPECT_EQ(CJ1850Frame::Crc(c.vFrame.data(), c.vFrame.size()), c.ucCrc);
        // Parse followed by Build has to give back the same wire bytes, CRC included, so the two
        // are checked against each other as well as against the table.
        Bytes vWire = c.vFrame;
        vWire.push_back(c.ucCrc);
        SJ1850Frame frame;
        ASSERT_TRUE(CJ1850Frame::Parse(vWire, frame));
        EXPECT_EQ(CJ1850Frame::Build(frame), vWire);
        // Flipping the lowest bit turns 0x17 into 0x16, a single wrong bit that Parse has to
        // notice.
        vWire.back() ^= 0x01;
        EXPECT_FALSE(CJ1850Frame::Parse(vWire, frame)) << "a wrong CRC";
    }
    // The adapter's servers compute it in their own way; both must agree.
    for (const Bytes& vFrame : {Bytes{0x48, 0x6B, 0x10, 0x41, 0x00, 0xBE, 0x1F, 0xB8, 0x10}, Bytes{0x00},
                                Bytes{0xFF, 0xFF, 0xFF, 0xFF}, Bytes(4128, 0x5A)}) {
        // The frames run from 1 to 4128 bytes, so the two must agree on long input as well as on
        // short frames.
        EXPECT_EQ(CJ1850Frame::Crc(vFrame.data(), vFrame.size()),
                  kvxsim::CSerialServer::J1850Crc(vFrame.data(), vFrame.size()))
            << vFrame.size() << " bytes";
    }
    SJ1850Frame frame;
    EXPECT_FALSE(CJ1850Frame::Parse({0x68, 0x6A, 0xF1, 0x6C}, frame)) << "a header without data";
    EXPECT_FALSE(CJ1850Frame::Parse({}, frame));
}

// What a node puts on the line for a request (the wire bytes of its
// answers, a break as an empty entry).
template <class TNode>
std::vector<Bytes> Answers(TNode& node, ESerialKind eKind, const Bytes& vRequest)
{
    std::vector<Bytes> vAnswers;
    // vRequest comes without CRC and needs at least its three header bytes; Build adds the CRC. No
    // answer gives an empty list, whereas a break gives a list with an empty entry.
    for (const SSerialMessage& answer :
         node.OnMessage(OnLine(eKind, CJ1850Frame::Build({vRequest[0], vRequest[1], vRequest[2],
                                                          Bytes(vRequest.begin() + 3, vRequest.end())})))) {
        if (answer.eIndication == ESerialIndication::Break) {
            EXPECT_TRUE(answer.bIndicationOnly);
            vAnswers.push_back({});
            continue;
        }
        SJ1850Frame frame;
        // EXPECT is needed here, because ASSERT returns without a value and would not compile in
        // this function.
        EXPECT_TRUE(CJ1850Frame::Parse(answer.vBytes, frame));
        vAnswers.push_back(Bytes(answer.vBytes.begin(), answer.vBytes.end() - 1));
    }
    return vAnswers;
}

struct SNodeCase {
    const char* pszName;
    Bytes vRequest;
    std::vector<Bytes> vAnswers;  // without their CRC
};

TEST(J1850VpwNode, AnswersItsFunctionalAndItsOwnAddress)
{
    CJ1850VpwNode node;
    // The node's address is 0x10. A physical answer swaps target and source, 10 F1 becoming F1 10.
    // A known mode comes back plus 0x40, 0x01 as 0x41; the unknown one gives 0x7F, then the mode
    // and data asked for.
    const SNodeCase aCases[] = {
        {"functional OBD request",
         {0x68, 0x6A, 0xF1, 0x01, 0x00},
         {{0x48, 0x6B, 0x10, 0x41, 0x00, 0xBE, 0x1F, 0xB8, 0x10}}},
        {"physical request", {0x6C, 0x10, 0xF1, 0x01, 0x0C}, {{0x6C, 0xF1, 0x10, 0x41, 0x0C, 0x1A, 0xF8}}},
        {"unknown mode", {0x68, 0x6A, 0xF1, 0x22, 0x11}, {{0x48, 0x6B, 0x10, 0x7F, 0x22, 0x11}}},
        {"another node", {0x6C, 0x18, 0xF1, 0x01, 0x00}, {}},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(Answers(node, ESerialKind::J1850Vpw, c.vRequest), c.vAnswers);
    }
    // Answers would build the right CRC, 0x17, so the wrong one goes to OnMessage directly.
    EXPECT_TRUE(node.OnMessage(OnLine(ESerialKind::J1850Vpw, {0x68, 0x6A, 0xF1, 0x01, 0x00, 0x18})).empty())
        << "a wrong CRC is not answered";
    EXPECT_TRUE(node.Serves(ESerialKind::J1850Vpw));
    EXPECT_FALSE(node.Serves(ESerialKind::J1850Pwm));
}

TEST(J1850VpwNode, ABreakOnDemandGoesBeforeTheNextAnswerOnly)
{
    CJ1850VpwNode node;
    node.BreakBeforeNextAnswer();
    const Bytes vRequest{0x68, 0x6A, 0xF1, 0x01, 0x0C};
    const Bytes vAnswer{0x48, 0x6B, 0x10, 0x41, 0x0C, 0x1A, 0xF8};
    // The empty entry is the break, ahead of the answer. The same request again, on the next line,
    // shows that the first answer used up the demand. The outer parentheses keep the commas in the
    // braces from splitting the macro's arguments.
    EXPECT_EQ(Answers(node, ESerialKind::J1850Vpw, vRequest), (std::vector<Bytes>{{}, vAnswer}));
    EXPECT_EQ(Answers(node, ESerialKind::J1850Vpw, vRequest), (std::vector<Bytes>{vAnswer}));

    const SSerialMessage brk = CJ1850VpwNode::Break(SSerialLine(2, ESerialKind::J1850Vpw, 0));
    EXPECT_EQ(brk.line.nAdapter, 2u);
    EXPECT_EQ(brk.eIndication, ESerialIndication::Break);
    EXPECT_TRUE(brk.bIndicationOnly);
}

TEST(J1850PwmNode, AnswersItsNodeAddressAndEachOfItsFunctionalAddresses)
{
    CJ1850PwmNode node;
    // The physical request comes from 0xF0 and its answer goes back to 0xF0, so the target has to
    // follow the request.
    const SNodeCase aCases[] = {
        {"functional OBD request",
         {0x61, 0x6A, 0xF1, 0x01, 0x00},
         {{0x41, 0x6B, 0x10, 0x41, 0x00, 0xBE, 0x1F, 0xB8, 0x10}}},
        {"physical request", {0xC4, 0x10, 0xF0, 0x01, 0x0C}, {{0xC4, 0xF0, 0x10, 0x41, 0x0C, 0x1A, 0xF8}}},
        {"a functional address it does not have", {0x61, 0x0A, 0xF1, 0x01, 0x00}, {}},
        {"another node", {0xC4, 0x18, 0xF0, 0x01, 0x00}, {}},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(Answers(node, ESerialKind::J1850Pwm, c.vRequest), c.vAnswers);
    }
    // The same request stayed unanswered in the table, so the address must be added after the
    // loop. The answer keeps the header 41 6B 10, without 0x0A in it.
    node.AddFunctionalAddress(0x0A);
    EXPECT_EQ(Answers(node, ESerialKind::J1850Pwm, {0x61, 0x0A, 0xF1, 0x01, 0x00}),
              (std::vector<Bytes>{{0x41, 0x6B, 0x10, 0x41, 0x00, 0xBE, 0x1F, 0xB8, 0x10}}));
}

}  // namespace
