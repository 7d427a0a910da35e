// GM UART through the exports of the built libpassbridge.so against the
// adapter simulator: the channel's connect on pin 9 or pin 1, the checks of
// its messages and filters before the adapter, and a request to the
// simulated controller with its answer, once and as a periodic message.
#include <gtest/gtest.h>

#include <vector>

#include "SciDiagHGmUartLibFixture.h"
#include "sim/GmUartNode.h"

namespace {

using kvxsim::CGmUartNode;
using kvxsim::ESerialKind;

// Serves for the connect and for the messages; a message under another id, such as 0x9581 below,
// is refused with ERR_MSG_PROTOCOL_ID.
constexpr uint32_t kGmUartPs = 0x8009;
constexpr uint8_t kTypeGmUart = 26;

class GmUartLibTest : public j2534libtest::SerialLineLibFixture {
protected:
    // Frames a mode byte for the simulated controller's own device id. The tests pass the result
    // to CGmUartNode::Respond too, so request and expected answer cannot drift apart.
    static std::vector<uint8_t> Request(uint8_t ucMode) { return CGmUartNode::Frame(CGmUartNode::kDeviceId, {ucMode}); }
};

TEST_F(GmUartLibTest, ThePinChoosesTheAdaptersLineAndTheRateGoesWithTheInitialize)
{
    struct SCase {
        const char* pszName;
        std::vector<uint32_t> vecPins;
        uint32_t ulBaudRate;
        uint32_t ulFlags;
        int32_t lResult;
        uint8_t ucChannel;  // of the GM UART server on success
    };
    // Pin 9 gives server channel 1 and pin 1 gives channel 2, whatever the rate. Each refused row
    // departs from the first one in a single value: the pin, the rate or the flag. Flag 0x200,
    // which DIAG-H accepts, is refused here.
    const SCase aCases[] = {
        {"pin 9 at 8192", {9}, 8192, 0, STATUS_NOERROR, 1},
        {"pin 1 at 4096", {1}, 4096, 0, STATUS_NOERROR, 2},
        {"pin 9 at 9600", {9}, 9600, 0, STATUS_NOERROR, 1},
        {"pin 14", {14}, 8192, 0, ERR_PIN_INVALID, 0},
        {"10400", {9}, 10400, 0, ERR_INVALID_BAUDRATE, 0},
        {"no-checksum flag", {9}, 8192, 0x200, ERR_INVALID_FLAGS, 0},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        // Without this the initialize of an earlier row would still be in the log when this row's
        // is checked.
        m_sim.ClearRequests();
        uint32_t ulChannel = 0;
        // A failed assertion leaves the whole test and not just this row, so the rows after it are
        // not tried.
        ASSERT_STATUS(c.lResult, ConnectLine(kGmUartPs, c.vecPins, c.ulBaudRate, &ulChannel, c.ulFlags)) << LastError();
        if (c.lResult != STATUS_NOERROR) {
            EXPECT_TRUE(ProtocolServers().empty());
            continue;
        }
        EXPECT_EQ(ProtocolServers(), (std::vector<std::pair<uint8_t, uint8_t>>{{kTypeGmUart, c.ucChannel}}));
        // The flags are 0 in each accepted row, as the one row that asks for a flag is refused.
        ExpectInitialize(0, c.ulBaudRate);
        EXPECT_EQ(GetConfig(ulChannel, 0x01), c.ulBaudRate);
        EXPECT_EQ(GetConfig(ulChannel, 0x31), 0u);
        ExpectDisconnectCloses(ulChannel);
    }
}

TEST_F(GmUartLibTest, ARequestToTheControllerIsAnsweredAndReadAsGmUart)
{
    uint32_t ulChannel = 0;
    ASSERT_STATUS(STATUS_NOERROR, ConnectLine(kGmUartPs, {9}, 8192, &ulChannel)) << LastError();
    PassAll(ulChannel, kGmUartPs);
    const std::vector<uint8_t> vecRequest = Request(0x01);
    // Respond works out the answer from the same request bytes, so the test stays right if the
    // simulated data changes.
    ExpectAnswered(ulChannel, kGmUartPs, kGmUartPs, ESerialKind::GmUart, vecRequest, CGmUartNode::Respond(vecRequest));
}

TEST_F(GmUartLibTest, MessagesAndFiltersAreCheckedBeforeTheAdapter)
{
    uint32_t ulChannel = 0;
    ASSERT_STATUS(STATUS_NOERROR, ConnectLine(kGmUartPs, {1}, 8192, &ulChannel)) << LastError();
    // Connecting sends requests of its own, and the check below wants the log entirely empty.
    m_sim.ClearRequests();
    struct SCase {
        uint32_t ulProtocolID;
        size_t nSize;
        int32_t lResult;
    };
    // 0 and 259 are the sizes just outside what is taken, 258 being accepted at the end of the
    // test. The 4 bytes of the last row are a valid size, which leaves the protocol id as the only
    // reason to refuse it.
    const SCase aCases[] = {
        {kGmUartPs, 0, ERR_INVALID_MSG},
        {kGmUartPs, 259, ERR_INVALID_MSG},
        {0x9581, 4, ERR_MSG_PROTOCOL_ID},
    };
    for (const auto& c : aCases) {
        EXPECT_STATUS(c.lResult, Send(ulChannel, c.ulProtocolID, std::vector<uint8_t>(c.nSize, 0xF4)))
            << c.nSize << " bytes";
    }
    fw1test::CMsg zero(kGmUartPs, {0});
    uint32_t ulFilter = 0;
    // The exports refuse a flow-control filter outside ISO 15765 before the channel sees it.
    EXPECT_STATUS(ERR_FILTER_TYPE_NOT_SUPPORTED,
                  StartFilter(ulChannel, FLOW_CONTROL_FILTER, zero.Get(), zero.Get(), &ulFilter));
    // Looks at requests of every kind and not only writes, so it covers the refused filter as well
    // as the messages. It must come before the accepted message, which is meant to go out.
    EXPECT_TRUE(m_sim.Requests().empty());
    EXPECT_STATUS(STATUS_NOERROR, Send(ulChannel, kGmUartPs, std::vector<uint8_t>(258, 0x00))) << LastError();
}

TEST_F(GmUartLibTest, APeriodicRequestIsAnsweredEachTimeUntilStopped)
{
    uint32_t ulChannel = 0;
    ASSERT_STATUS(STATUS_NOERROR, ConnectLine(kGmUartPs, {9}, 8192, &ulChannel)) << LastError();
    PassAll(ulChannel, kGmUartPs);
    const std::vector<uint8_t> vecRequest = Request(0x02);
    ExpectPeriodicAnswered(ulChannel, kGmUartPs, vecRequest, CGmUartNode::Respond(vecRequest));
}

TEST_F(GmUartLibTest, DataRateAndLoopbackGoToTheAdapterAndOnlyWhatItTookIsKept)
{
    uint32_t ulChannel = 0;
    ASSERT_STATUS(STATUS_NOERROR, ConnectLine(kGmUartPs, {9}, 8192, &ulChannel)) << LastError();
    // 4096 is 0x1000 and goes out as 0x01 and four bytes, high byte first. The refusals differ:
    // 10400 gives ERR_NOT_SUPPORTED here, though the connect answers ERR_INVALID_BAUDRATE for it,
    // while 3 gives ERR_INVALID_IOCTL_VALUE. 0x07, a timing value on DIAG-H, is not supported on
    // this channel.
    ExpectParameters(ulChannel, {
                                    {0x01, 4096, STATUS_NOERROR, {0x01, 0x00, 0x00, 0x10, 0x00}},
                                    {0x01, 10400, ERR_NOT_SUPPORTED, {}},
                                    {0x01, 3, ERR_INVALID_IOCTL_VALUE, {}},
                                    {0x31, 1, STATUS_NOERROR, {0x03, 0x01}},
                                    {0x07, 40, ERR_NOT_SUPPORTED, {}},
                                });
    // Both values differ from what the table left, rate 4096 and loopback 1, so a refused value
    // that was stored all the same would be noticed. Moving these calls above the table would lose
    // that for loopback, which starts at 0.
    ExpectRefusedValueNotKept(ulChannel, 0x01, 9600);
    ExpectRefusedValueNotKept(ulChannel, 0x31, 0);
}

TEST_F(GmUartLibTest, OwnMessagesComeBackOnlyWithLoopback)
{
    uint32_t ulChannel = 0;
    ASSERT_STATUS(STATUS_NOERROR, ConnectLine(kGmUartPs, {9}, 8192, &ulChannel)) << LastError();
    // The messages differ in their first and last bytes, enough to tell which of them was read.
    ExpectEchoOnlyWithLoopback(ulChannel, kGmUartPs, kGmUartPs, ESerialKind::GmUart, {0x40, 0x56, 0x01},
                               {0x41, 0x56, 0x02});
}

}  // namespace
