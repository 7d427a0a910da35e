// J2818 through the exports of the built libpassbridge.so against the
// adapter simulator: the echo-byte server on pin 7, the timing block on the
// adapter, five-baud initialisation of the simulated controller and a
// request and its answer once it is awake.
#include <gtest/gtest.h>

#include <vector>

#include "SerialBusLibFixture.h"
#include "sim/J2818Ecu.h"

namespace {

using j2534libtest::SSerialMsg;
using kvxsim::CJ2818Ecu;
using kvxsim::SSerialMessage;

constexpr uint32_t kJ2818 = 0x800A;
constexpr uint8_t kTypeUeb = 24;
constexpr uint8_t kInitialize = 1;
constexpr uint8_t kUebIoControl = 13;
constexpr uint8_t kUebFiveBaudInit = 17;
// Neither message carries a checksum byte. The first two bytes of the answer are those of the
// request swapped: receiver first, then sender.
const std::vector<uint8_t> kRequest{CJ2818Ecu::kAddress, 0xF1, 0x21, 0x05};
const std::vector<uint8_t> kAnswer{0xF1, CJ2818Ecu::kAddress, 0x61, 0x05, 0x12, 0x34};

class J2818LibTest : public j2534libtest::SerialBusLibFixture {
protected:
    // EXPECT is used because gtest's ASSERT macros need a void function. After a failed connect
    // the test goes on with the ID as the call left it, 0 if it was never written.
    uint32_t ConnectPin7(uint32_t ulBaudRate = 10400)
    {
        uint32_t ulChannelID = 0;
        EXPECT_STATUS(STATUS_NOERROR, ConnectPins(kJ2818, 1, {7}, ulBaudRate, &ulChannelID)) << LastError();
        return ulChannelID;
    }
    // FIVE_BAUD_INIT of the address; the key bytes the output got.
    int32_t FiveBaudInit(uint32_t ulChannelID, uint8_t ucAddress, size_t nOutput, std::vector<uint8_t>* pKeyBytes)
    {
        uint8_t ucInput = ucAddress;
        // The buffer is one byte longer than the count given to the ioctl, and filled with 0xEE.
        // For nOutput 2 it holds three bytes, and index 2 must still read 0xEE afterwards.
        std::vector<uint8_t> vecOutput(nOutput + 1, 0xEE);
        SBYTE_ARRAY stInput{1, &ucInput};
        SBYTE_ARRAY stOutput{static_cast<uint32_t>(nOutput), vecOutput.data()};
        const int32_t lResult = Ioctl(ulChannelID, FIVE_BAUD_INIT, &stInput, &stOutput);
        // The ioctl rewrites ulNumOfBytes with the count it filled in, so the caller gets that
        // many bytes. After a failed call they may be plain 0xEE filler; check the result first.
        pKeyBytes->assign(vecOutput.begin(), vecOutput.begin() + stOutput.ulNumOfBytes);
        EXPECT_EQ(vecOutput[nOutput], 0xEE) << "nothing written past the output";
        return lResult;
    }
};

TEST_F(J2818LibTest, TheChannelOpensTheEchoByteServerAtItsRate)
{
    struct SCase {
        const char* pszName;
        std::vector<uint32_t> vecPins;
        uint32_t ulBaudRate;
        int32_t lResult;
    };
    // 9615 lies close to the accepted 9600, which shows that a rate is not rounded to a neighbour.
    // The last case keeps a good rate, so that only the second pin can be the reason for the
    // refusal.
    const SCase aCases[] = {
        {"10400", {7}, 10400, STATUS_NOERROR},
        {"9600", {7}, 9600, STATUS_NOERROR},
        {"9615", {7}, 9615, ERR_INVALID_BAUDRATE},
        {"pins 7 and 15", {7, 15}, 10400, ERR_PIN_INVALID},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        // The request log runs on across the cases; without this the count of one initialise
        // request would fail on the second pass.
        m_sim.ClearRequests();
        uint32_t ulChannelID = 0;
        ASSERT_STATUS(c.lResult, ConnectPins(kJ2818, 1, c.vecPins, c.ulBaudRate, &ulChannelID)) << LastError();
        // A refused connect must leave no server behind. There is no channel to inspect or
        // disconnect, so the rest of the pass is skipped.
        if (c.lResult != STATUS_NOERROR) {
            EXPECT_TRUE(Servers(kTypeUeb).empty());
            continue;
        }
        EXPECT_EQ(Servers(kTypeUeb).size(), 1u);
        const auto vecInit = Sent(kInitialize);
        ASSERT_EQ(vecInit.size(), 1u);
        // The rate goes out high byte first behind two zero bytes: 10400 is 0x28A0 and gives 00 00
        // 28 A0, 9600 is 0x2580 and gives 00 00 25 80.
        EXPECT_EQ(vecInit[0].vData, (std::vector<uint8_t>{0, 0, static_cast<uint8_t>(c.ulBaudRate >> 8),
                                                          static_cast<uint8_t>(c.ulBaudRate)}))
            << "the rate alone";
        EXPECT_EQ(GetConfig(ulChannelID, 0x802D), 1000u);
        // Closed in each pass, because the next one expects exactly one server, or none at all.
        ASSERT_STATUS(STATUS_NOERROR, Disconnect(ulChannelID));
    }
}

// A timing value goes to the adapter as the whole block with the new value
// in its place; PARITY and FIVE_BAUD_MOD stay with the channel.
TEST_F(J2818LibTest, ATimingValueReachesTheAdapterInItsBlock)
{
    const uint32_t ulChannelID = ConnectPin7();
    m_sim.ClearRequests();
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(ulChannelID, 0x802D, 0x1234)) << LastError();
    const auto vecSent = Sent(kUebIoControl);
    ASSERT_EQ(vecSent.size(), 1u);
    // One leading byte and ten 16-bit values, high byte first, make 1 + 2 * 10 = 21 bytes. The
    // sixth value therefore starts at index 1 + 2 * 5 = 11.
    ASSERT_EQ(vecSent[0].vData.size(), 21u);
    EXPECT_EQ(vecSent[0].vData[0], 0x02);
    EXPECT_EQ(vecSent[0].vData[1 + 2 * 5], 0x12) << "UEB_T5_MAX, the sixth value";
    EXPECT_EQ(vecSent[0].vData[2 + 2 * 5], 0x34);
    EXPECT_EQ(GetConfig(ulChannelID, 0x802D), 0x1234u);
    EXPECT_STATUS(STATUS_NOERROR, SetConfig(ulChannelID, 0x21, 2));
    EXPECT_STATUS(ERR_INVALID_BAUDRATE, SetConfig(ulChannelID, 0x01, 19200));
    // Still the one block from the timing value: neither the parameter kept in the channel nor the
    // refused rate has sent another.
    EXPECT_EQ(Sent(kUebIoControl).size(), 1u);
    EXPECT_EQ(GetConfig(ulChannelID, 0x21), 2u);
}

TEST_F(J2818LibTest, FiveBaudInitWakesTheControllerWhichThenAnswers)
{
    const uint32_t ulChannelID = ConnectPin7();
    ASSERT_STATUS(STATUS_NOERROR, PassAll(ulChannelID, kJ2818)) << LastError();

    // Asleep: the request goes unanswered.
    ASSERT_STATUS(STATUS_NOERROR, Send(ulChannelID, kJ2818, kRequest)) << LastError();
    // The request must have left the adapter before the silence counts; otherwise the empty read
    // could just mean that nothing had been sent yet.
    ASSERT_TRUE(m_sim.WaitForSerialMessage([](const SSerialMessage& m) { return m.ucServerId != 0; }, 2000));
    EXPECT_TRUE(ReadUntil(ulChannelID, 1, nullptr, 300).empty()) << "no echo, no answer";

    std::vector<uint8_t> vecKeyBytes;
    ASSERT_STATUS(STATUS_NOERROR, FiveBaudInit(ulChannelID, CJ2818Ecu::kAddress, 2, &vecKeyBytes)) << LastError();
    EXPECT_EQ(vecKeyBytes, (std::vector<uint8_t>{CJ2818Ecu::kKeyByte1, CJ2818Ecu::kKeyByte2}));
    const auto vecSent = Sent(kUebFiveBaudInit);
    // One request only, so the initialisation is not repeated behind the caller's back; its
    // payload is the bare address.
    ASSERT_EQ(vecSent.size(), 1u);
    EXPECT_EQ(vecSent[0].vData, (std::vector<uint8_t>{CJ2818Ecu::kAddress}));

    ASSERT_STATUS(STATUS_NOERROR, Send(ulChannelID, kJ2818, kRequest)) << LastError();
    std::vector<std::vector<uint8_t>> vecData;
    // The pass filter set at the start is still in force, so an echo of the request would be read
    // here too and be taken for the answer.
    const auto vecRead = ReadUntil(ulChannelID, 1, &vecData);
    ASSERT_EQ(vecRead.size(), 1u);
    EXPECT_EQ(vecRead[0].ulProtocolID, kJ2818);
    EXPECT_EQ(vecData[0], kAnswer);
    EXPECT_TRUE(ReadUntil(ulChannelID, 1, nullptr, 200).empty()) << "the channel's own request never comes back";
}

TEST_F(J2818LibTest, FiveBaudInitResultsAndTheIoctlsTheChannelRefuses)
{
    const uint32_t ulChannelID = ConnectPin7();
    std::vector<uint8_t> vecKeyBytes;
    // Room for one byte while the controller has two: the guard byte in FiveBaudInit sits where
    // the second would land.
    EXPECT_STATUS(STATUS_NOERROR, FiveBaudInit(ulChannelID, CJ2818Ecu::kAddress, 1, &vecKeyBytes));
    EXPECT_EQ(vecKeyBytes, (std::vector<uint8_t>{CJ2818Ecu::kKeyByte1})) << "a short output takes what fits";
    // The exact error is left open; the test fails only if the call reports success.
    const int32_t lNoAnswer = FiveBaudInit(ulChannelID, 0x33, 2, &vecKeyBytes);
    EXPECT_NE(lNoAnswer, STATUS_NOERROR) << "no node has the address";
    uint8_t aucTwo[2] = {CJ2818Ecu::kAddress, 0};
    uint8_t aucOut[2] = {};
    // The first byte is a valid address, so the count of 2 is what gets the input refused.
    SBYTE_ARRAY stInput{2, aucTwo};
    SBYTE_ARRAY stOutput{2, aucOut};
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, Ioctl(ulChannelID, FIVE_BAUD_INIT, &stInput, &stOutput));
    EXPECT_STATUS(ERR_NOT_SUPPORTED, Ioctl(ulChannelID, FAST_INIT, &stInput, &stOutput));

    SSerialMsg msgs[2] = {SSerialMsg(kJ2818, kRequest), SSerialMsg(kJ2818, kRequest)};
    // The copies are shallow: they share the data pointers of msgs, which must stay alive until
    // the calls below are done.
    PASSTHRU_MSG astMsgs[2] = {msgs[0].stMsg, msgs[1].stMsg};
    uint32_t ulCount = 2;
    EXPECT_STATUS(ERR_EXCEEDED_LIMIT, QueueMsgs(ulChannelID, astMsgs, &ulCount));
    uint32_t ulMsgID = 0;
    EXPECT_STATUS(ERR_NOT_SUPPORTED, StartPeriodic(ulChannelID, &msgs[0].stMsg, &ulMsgID, 100));
    EXPECT_STATUS(ERR_INVALID_MSG, Send(ulChannelID, kJ2818, {0x13, 0xF1, 0x3E}));
}

}  // namespace
