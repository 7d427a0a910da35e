// The echo-byte controller of the simulator: the five-baud wake-up, the
// requests it answers once awake, and that each line wakes up on its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sim/J2818Ecu.h"

using kvxsim::CJ2818Ecu;
using kvxsim::ESerialKind;
using kvxsim::SFiveBaudAnswer;
using kvxsim::SSerialLine;
using kvxsim::SSerialMessage;

namespace {

// Calls the controller directly, with no adapter in between, so the checks rest on return values
// and output arguments. WakeUp runs OnFiveBaudInit and then OnFiveBaudConfirm, and Request wraps
// raw bytes for OnMessage, where an empty result means silence. The awake state lives in the
// CJ2818Ecu object, so a test that needs a sleeping node makes a fresh one.
const SSerialLine kLine(0, ESerialKind::Ueb, 1);
const SSerialLine kOtherLine(0, ESerialKind::Ueb, 2);

SSerialMessage Request(const SSerialLine& line, std::vector<uint8_t> vBytes)
{
    SSerialMessage message;
    message.line = line;
    message.vBytes = std::move(vBytes);
    return message;
}

// The wake-up as the adapter's server runs it: the address, then the
// inverted second key byte.
bool WakeUp(CJ2818Ecu& ecu, const SSerialLine& line, uint8_t ucAddress, bool bConfirmRight = true)
{
    SFiveBaudAnswer answer;
    if (!ecu.OnFiveBaudInit(line, ucAddress, answer)) {
        return false;
    }
    // The operator ~ widens the byte to int, so the cast cuts it back: 0x0F gives 0xF0. Sending
    // the key byte uninverted is the wrong confirmation.
    ecu.OnFiveBaudConfirm(line, static_cast<uint8_t>(bConfirmRight ? ~answer.ucKeyByte2 : answer.ucKeyByte2));
    // True means only that the address was answered; a wrong confirmation returns true as well,
    // and shows only in the silence to a later request.
    return true;
}

TEST(J2818EcuTest, FiveBaudInitAnswersItsAddressWithTheKeyBytes)
{
    CJ2818Ecu ecu;
    SFiveBaudAnswer answer;
    EXPECT_FALSE(ecu.OnFiveBaudInit(kLine, 0x33, answer));
    ASSERT_TRUE(ecu.OnFiveBaudInit(kLine, CJ2818Ecu::kAddress, answer));
    EXPECT_EQ(answer.ucSync, 0x55);
    EXPECT_EQ(answer.ucKeyByte1, CJ2818Ecu::kKeyByte1);
    EXPECT_EQ(answer.ucKeyByte2, CJ2818Ecu::kKeyByte2);
    EXPECT_EQ(answer.ucInvertedAddress, static_cast<uint8_t>(~CJ2818Ecu::kAddress));
}

TEST(J2818EcuTest, OnlyAWokenNodeAnswersAndOnlyOnItsLine)
{
    struct SCase {
        const char* pszName;
        bool bWake;
        uint8_t ucAddress;
        bool bConfirmRight;
        bool bAnswered;
    };
    const SCase aCases[] = {
        {"asleep", false, CJ2818Ecu::kAddress, true, false},
        {"woken", true, CJ2818Ecu::kAddress, true, true},
        {"a wrong confirmation", true, CJ2818Ecu::kAddress, false, false},
        {"another address asked", true, 0x33, true, false},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        CJ2818Ecu ecu;
        if (c.bWake) {
            // The result is dropped because the row with address 0x33 makes WakeUp return false on
            // purpose.
            WakeUp(ecu, kLine, c.ucAddress, c.bConfirmRight);
        }
        const auto vOut = ecu.OnMessage(Request(kLine, {CJ2818Ecu::kAddress, 0xF1, 0x3E, 0x00}));
        ASSERT_EQ(vOut.size(), c.bAnswered ? 1u : 0u);
        EXPECT_TRUE(ecu.OnMessage(Request(kOtherLine, {CJ2818Ecu::kAddress, 0xF1, 0x3E, 0x00})).empty())
            << "the other line was never woken";
    }
    // A five-baud initialisation to another address puts the node to sleep.
    CJ2818Ecu ecu;
    ASSERT_TRUE(WakeUp(ecu, kLine, CJ2818Ecu::kAddress));
    // WakeUp returns before the confirmation here, so the refused initialisation alone must end
    // the awake state.
    EXPECT_FALSE(WakeUp(ecu, kLine, 0x33));
    EXPECT_TRUE(ecu.OnMessage(Request(kLine, {CJ2818Ecu::kAddress, 0xF1, 0x3E, 0x00})).empty());
}

TEST(J2818EcuTest, RequestsAreAnsweredByService)
{
    struct SCase {
        const char* pszName;
        std::vector<uint8_t> vRequest;
        std::vector<uint8_t> vAnswer;
    };
    // Requests carry target, source, service and data. Answers swap the first two bytes and add
    // 0x40 to the service, so 0x21 becomes 0x61; a refusal is 0x7F, the service and 0x11. An empty
    // vAnswer stands for silence.
    const SCase aCases[] = {
        {"read local identifier", {0x13, 0xF1, 0x21, 0x05}, {0xF1, 0x13, 0x61, 0x05, 0x12, 0x34}},
        {"tester present", {0x13, 0xF5, 0x3E, 0x00}, {0xF5, 0x13, 0x7E}},
        {"another service", {0x13, 0xF1, 0x10, 0x81}, {0xF1, 0x13, 0x7F, 0x10, 0x11}},
        {"read without its identifier", {0x13, 0xF1, 0x21}, {0xF1, 0x13, 0x7F, 0x21, 0x11}},
        {"another target", {0x14, 0xF1, 0x3E, 0x00}, {}},
        {"too short", {0x13, 0xF1}, {}},
    };
    // One node serves all rows, so it must also stay awake after requests it refuses or ignores.
    CJ2818Ecu ecu;
    ASSERT_TRUE(WakeUp(ecu, kLine, CJ2818Ecu::kAddress));
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        const auto vOut = ecu.OnMessage(Request(kLine, c.vRequest));
        ASSERT_EQ(vOut.size(), c.vAnswer.empty() ? 0u : 1u);
        if (!vOut.empty()) {
            EXPECT_EQ(vOut[0].vBytes, c.vAnswer) << "no checksum on this line";
            EXPECT_EQ(vOut[0].ulDelayMs, CJ2818Ecu::kAnswerDelayMs);
        }
    }
}

}  // namespace
