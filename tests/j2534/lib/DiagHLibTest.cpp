// DIAG-H through the exports of the built libpassbridge.so against the
// adapter simulator: the channel's connect on pin 1 or pin 14 with its
// checksum flag, the timing values it keeps, the size rule of its messages,
// and a read request to the simulated controller with its answer.
#include <gtest/gtest.h>

#include <vector>

#include "SciDiagHGmUartLibFixture.h"
#include "sim/DiagHNode.h"

namespace {

using kvxsim::CDiagHNode;
using kvxsim::ESerialKind;

// The id is given to the connect and again in each message, and the two must agree: the size test
// below has ISO9141 and 0x9680 messages refused on this channel.
constexpr uint32_t kDiagHPs = 0x800B;
constexpr uint8_t kTypeDiagH = 25;

class DiagHLibTest : public j2534libtest::SerialLineLibFixture {
protected:
    // Builds the request with the simulated controller's own framing, so a test can hand the same
    // bytes to CDiagHNode::Respond for the answer to expect and needs no literal answer of its
    // own.
    static std::vector<uint8_t> ReadRequest(uint8_t ucAddress)
    {
        return CDiagHNode::Frame({CDiagHNode::kRequestType, 0, CDiagHNode::kReadCommand, ucAddress});
    }
};

TEST_F(DiagHLibTest, ThePinChoosesTheAdaptersLineAndTheChecksumFlagGoesWithTheInitialize)
{
    struct SCase {
        const char* pszName;
        std::vector<uint32_t> vecPins;
        uint32_t ulBaudRate;
        uint32_t ulFlags;
        int32_t lResult;
        uint8_t ucChannel;  // of the DIAG-H server on success
        uint8_t ucInitFlags;
    };
    // The expected server channel follows from the pin (14 gives 2, 1 gives 1) and flag 0x200
    // arrives as 2 in the initialize. Refused rows leave both fields at 0 because they are not
    // looked at. 9615 is only 15 away from the accepted 9600, which shows that a near rate is
    // refused and not rounded.
    const SCase aCases[] = {
        {"pin 14, no checksum", {14}, 10400, 0x200, STATUS_NOERROR, 2, 2},
        {"pin 1 at 9600", {1}, 9600, 0, STATUS_NOERROR, 1, 0},
        {"pin 7", {7}, 10400, 0, ERR_PIN_INVALID, 0, 0},
        {"pins 1 and 14", {1, 14}, 10400, 0, ERR_PIN_INVALID, 0, 0},
        {"9615", {14}, 9615, 0, ERR_INVALID_BAUDRATE, 0, 0},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        // The simulator's log would otherwise still hold the requests of the row before, and its
        // initialize could be taken for this row's.
        m_sim.ClearRequests();
        uint32_t ulChannel = 0;
        ASSERT_STATUS(c.lResult, ConnectLine(kDiagHPs, c.vecPins, c.ulBaudRate, &ulChannel, c.ulFlags)) << LastError();
        if (c.lResult != STATUS_NOERROR) {
            // Holds only if the row before closed its server too, so this also depends on
            // ExpectDisconnectCloses at the end of each accepted row.
            EXPECT_TRUE(ProtocolServers().empty());
            continue;
        }
        EXPECT_EQ(ProtocolServers(), (std::vector<std::pair<uint8_t, uint8_t>>{{kTypeDiagH, c.ucChannel}}));
        ExpectInitialize(c.ucInitFlags, c.ulBaudRate);
        // The timing values the adapter's server opens with, kept in the channel.
        EXPECT_EQ(GetConfig(ulChannel, 0x07), 40u);
        // 110 and the 10 below are the defaults that come back as 0x006E and 0x000A in the first
        // timing record of the parameter test.
        EXPECT_EQ(GetConfig(ulChannel, 0x0A), 110u);
        EXPECT_EQ(GetConfig(ulChannel, 0x0C), 10u);
        EXPECT_EQ(GetConfig(ulChannel, 0x01), c.ulBaudRate);
        ExpectDisconnectCloses(ulChannel);
    }
}

TEST_F(DiagHLibTest, AReadRequestIsAnsweredAndReadAsDiagH)
{
    uint32_t ulChannel = 0;
    ASSERT_STATUS(STATUS_NOERROR, ConnectLine(kDiagHPs, {14}, 10400, &ulChannel)) << LastError();
    PassAll(ulChannel, kDiagHPs);
    const std::vector<uint8_t> vecRequest = ReadRequest(0x10);
    // The expected answer is computed from the request, so what is checked is the way through the
    // channel and not the controller's data.
    ExpectAnswered(ulChannel, kDiagHPs, kDiagHPs, ESerialKind::DiagH, vecRequest, CDiagHNode::Respond(vecRequest));
}

TEST_F(DiagHLibTest, MessagesToSendHoldThreeTo255BytesOfDiagH)
{
    uint32_t ulChannel = 0;
    ASSERT_STATUS(STATUS_NOERROR, ConnectLine(kDiagHPs, {1}, 9600, &ulChannel)) << LastError();
    // The connect has already sent requests; clearing them lets the check after the loop speak for
    // the refused messages alone.
    m_sim.ClearRequests();
    struct SCase {
        uint32_t ulProtocolID;
        size_t nSize;
        int32_t lResult;
    };
    // 2 and 256 lie just outside the accepted 3 to 255. The last two rows use a valid size, so
    // their status can come only from the protocol id.
    const SCase aCases[] = {
        {kDiagHPs, 2, ERR_INVALID_MSG},
        {kDiagHPs, 256, ERR_INVALID_MSG},
        {ISO9141, 5, ERR_MSG_PROTOCOL_ID},
        {0x9680, 5, ERR_MSG_PROTOCOL_ID},
    };
    for (const auto& c : aCases) {
        EXPECT_STATUS(c.lResult, Send(ulChannel, c.ulProtocolID, std::vector<uint8_t>(c.nSize, 0x72)))
            << c.nSize << " bytes of protocol " << c.ulProtocolID;
    }
    // Has to stand before the two accepted messages below, which are meant to go out.
    EXPECT_TRUE(Sent(kWrite).empty());
    // This and the next message are the two ends of the size range, both accepted. Each adds up to
    // zero in its low byte: 0x72 + 0x03 + 0x8B is 0x100.
    EXPECT_STATUS(STATUS_NOERROR, Send(ulChannel, kDiagHPs, std::vector<uint8_t>(255, 0x00))) << LastError();
    EXPECT_STATUS(STATUS_NOERROR, Send(ulChannel, kDiagHPs, {0x72, 0x03, 0x8B})) << LastError();
}

TEST_F(DiagHLibTest, APeriodicReadRequestIsAnsweredEachTimeUntilStopped)
{
    uint32_t ulChannel = 0;
    ASSERT_STATUS(STATUS_NOERROR, ConnectLine(kDiagHPs, {14}, 10400, &ulChannel)) << LastError();
    PassAll(ulChannel, kDiagHPs);
    const std::vector<uint8_t> vecRequest = ReadRequest(0x20);
    ExpectPeriodicAnswered(ulChannel, kDiagHPs, vecRequest, CDiagHNode::Respond(vecRequest));
}

// The three timing values go to the adapter as one record (P1_MAX, P3_MIN,
// P4_MIN), the rate and loopback as values of their own.
TEST_F(DiagHLibTest, ParametersGoToTheAdapterAndOnlyWhatItTookIsKept)
{
    uint32_t ulChannel = 0;
    ASSERT_STATUS(STATUS_NOERROR, ConnectLine(kDiagHPs, {14}, 10400, &ulChannel)) << LastError();
    // The rows build on each other, so their order matters. A timing record is 0x02 and three
    // 16-bit values, high byte first: the first row changes only P1_MAX to 30 (0x001E) and repeats
    // the defaults, the second keeps that 30 while P3_MIN becomes 0. The rate goes as 0x01 and 32
    // bits, 9600 being 0x2580. Refused rows list no bytes.
    ExpectParameters(ulChannel, {
                                    {0x07, 30, STATUS_NOERROR, {0x02, 0x00, 0x1E, 0x00, 0x6E, 0x00, 0x0A}},
                                    {0x0A, 0, STATUS_NOERROR, {0x02, 0x00, 0x1E, 0x00, 0x00, 0x00, 0x0A}},
                                    {0x0C, 0xFFFF, STATUS_NOERROR, {0x02, 0x00, 0x1E, 0x00, 0x00, 0xFF, 0xFF}},
                                    {0x07, 0, ERR_INVALID_IOCTL_VALUE, {}},
                                    {0x01, 9600, STATUS_NOERROR, {0x01, 0x00, 0x00, 0x25, 0x80}},
                                    {0x01, 19200, ERR_INVALID_BAUDRATE, {}},
                                    {0x31, 1, STATUS_NOERROR, {0x03, 0x01}},
                                    {0x06, 1, ERR_NOT_SUPPORTED, {}},
                                });
    ExpectRefusedValueNotKept(ulChannel, 0x07, 55);
    // The table left the rate at 9600, so 10400 differs from the kept value and would show if it
    // were stored, although the channel was connected with it.
    ExpectRefusedValueNotKept(ulChannel, 0x01, 10400);
}

TEST_F(DiagHLibTest, OwnMessagesComeBackOnlyWithLoopback)
{
    uint32_t ulChannel = 0;
    ASSERT_STATUS(STATUS_NOERROR, ConnectLine(kDiagHPs, {1}, 9600, &ulChannel)) << LastError();
    // The two messages differ in every byte, so one cannot pass for the other.
    ExpectEchoOnlyWithLoopback(ulChannel, kDiagHPs, kDiagHPs, ESerialKind::DiagH, {0x10, 0x20, 0x30},
                               {0x11, 0x21, 0x31});
}

}  // namespace
